// The shell's file functions: icons of files, opening files and links.
#pragma once

#include <win32/desktop/shell_calls.h>
#include <win32/modules/shell_icons.h>
#include <windows.h>
