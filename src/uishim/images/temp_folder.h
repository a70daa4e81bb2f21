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

// Deletes every file and, recursively, every sub-folder of `folder`, then the folder;
// whether the folder was removed. A link (`folder` itself or one found inside) is removed
// itself, never followed.
bool DeleteFolderTree(const std::u16string& folder);

}  // namespace uishim
