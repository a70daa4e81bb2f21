// Full paths of the files the product keeps in its own folders.
#pragma once

#include <windows.h>

#include <string>

// The base folders of GetPtxDataFilePath.
inline constexpr int kPtxInstallFolder = 0;  // "Install Dir", else Program Files + "\Halvex\PTX"
inline constexpr int kPtxCommonDataFolder = 1;  // the common application-data folder + "\Halvex\PTX"
// Any other kind: the user's application-data folder + "\Halvex\PTX".

// Builds into `path` (a buffer of MAX_PATH characters) the base folder of `kind`,
// followed by "\" and `relativeName` when that is not empty, and makes the folder that
// holds the named file (for no name the base folder itself) with every missing parent.
// When no base folder can be had, `path` gets the name alone. Results longer than the
// buffer are cut to MAX_PATH - 1 characters. Returns `path`.
LPWSTR GetPtxDataFilePath(LPWSTR path, LPCWSTR relativeName, int kind);
// The same path whole, never cut (the folder made alike).
std::u16string PtxDataFilePath(LPCWSTR relativeName, int kind);
