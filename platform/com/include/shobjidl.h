// The shell's object interfaces: the link object.
#pragma once

#include <com/shell_link.h>
#include <objbase.h>
