// The shell's file functions: icons of files.
#pragma once

#include <win32/shell_icons.h>
#include <windows.h>
