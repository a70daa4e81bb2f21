// The shell's file functions: icons of files.
#pragma once

#include <win32/modules/shell_icons.h>
#include <windows.h>
