// The registry API as this platform layer provides it.
#pragma once

#include <win32/registry/registry.h>
