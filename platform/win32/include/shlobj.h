// The shell's folder functions.
#pragma once

#include <knownfolders.h>
#include <shellapi.h>
#include <win32/files/shell_folders.h>
#include <win32/kernel/taskmem.h>
#include <windows.h>
