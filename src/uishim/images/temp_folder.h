// The temporary folder of the pictures drawn for the interface: "Temp" in the product's
// folder under the common application-data folder.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace uishim {

// The folder's path (its parent made when missing); the relative name "Temp" when the
// common application-data folder cannot be found. At most 259 characters.
std::u16string GetTempImageFolder();
// The same folder, but nothing when the common application-data folder cannot be found.
std::optional<std::u16string> ProductTempImageFolder();

// A file path in the folder (made, with its parents, when missing): "<prefix>_<key>.bmp",
// or with no key "<prefix>_<n>.bmp" where n counts up from the milliseconds since the
// system started (modulo 10000) plus 1 to the first free name. A numbered name is
// reserved: its file is made (empty) when the name is chosen, so two callers never get
// the same one; a caller that draws nothing into it gives it back (ReleaseTempImagePath).
// Empty when no free number is left or the file cannot be made. A key that is empty or holds anything but letters,
// digits, "-" and "_" counts as none, so no key names a file outside the folder. A null
// prefix counts as empty.
std::u16string MakeTempImagePath(LPCWSTR prefix, LPCWSTR key);
// Deletes the file of a numbered name that nothing was drawn into.
void ReleaseTempImagePath(const std::u16string& path);

// "file:///" and the path with its backslashes turned into forward slashes; an empty
// path stays empty.
std::u16string PathToFileUrl(const std::u16string& path);

// Deletes every file and, recursively, every sub-folder of `folder`, then the folder;
// whether the folder was removed. A link (`folder` itself or one found inside) is removed
// itself, never followed.
bool DeleteFolderTree(const std::u16string& folder);

}  // namespace uishim
