// The shell's folder functions.
#pragma once

#include <knownfolders.h>
#include <shellapi.h>
#include <win32/shell_folders.h>
#include <win32/taskmem.h>
#include <windows.h>
