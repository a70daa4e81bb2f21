// The shell's light-weight path helpers.
#pragma once

#include <win32/shell_paths.h>
#include <windows.h>
