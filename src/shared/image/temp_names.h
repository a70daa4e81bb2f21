// Numbered names of temporary picture files, reserved so that no two callers (objects,
// threads or processes) get the same one.
#pragma once

#include <string>

// "<folder>\<prefix>_<n>.bmp" for the first free n counting from the milliseconds since
// the system started (modulo 10000) plus 1, taken by making its (empty) file: a name
// another caller made first makes the next number tried. Empty when no number is free
// (last error ERROR_FILE_EXISTS) or the file cannot be made for another reason, such as a
// folder the process may not write (the last error is that reason).
std::u16string ReserveNumberedImageName(const std::u16string& folder, const std::u16string& prefix);
