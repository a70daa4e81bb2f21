// The temporary folder of the pictures drawn for the interface: "Temp" in the product's
// folder under the common application-data folder.
#pragma once

#include <windows.h>

#include <string>

namespace uishim {

// The folder's path (its parent made when missing); the relative name "Temp" when the
// common application-data folder cannot be found. At most 259 characters.
std::u16string GetTempImageFolder();

// Deletes every file and, recursively, every sub-folder of `folder`, then the folder;
// whether the folder was removed.
bool DeleteFolderTree(const std::u16string& folder);

}  // namespace uishim
