// The shell's light-weight path helpers and association queries.
#pragma once

#include <win32/files/shell_paths.h>
#include <win32/registry/shell_assoc.h>
#include <windows.h>
