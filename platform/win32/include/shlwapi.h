// The shell's light-weight path helpers.
#pragma once

#include <win32/files/shell_paths.h>
#include <windows.h>
