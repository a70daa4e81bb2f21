// IUnknown and IClassFactory.
#pragma once

#include <com/unknown.h>
