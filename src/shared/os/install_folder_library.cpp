/*
 * Copies an install-folder library path into a fixed buffer and loads it only when the full path
 * fits and is absolute.
 */
#include "shared/os/install_folder_library.h"

#include "shared/os/dll_wrapper.h"
#include "shared/util/ptx_data_path.h"
#include "shared/os/rt_mui.h"

#include <algorithm>
#include <string>

HMODULE LoadInstallFolderLibrary(LPCWSTR name, WCHAR (&path)[MAX_PATH]) {
  const std::u16string full = PtxDataFilePath(name, kPtxInstallFolder);
  // The buffer always ends in a terminator, even when the load is refused.
  const std::size_t length = std::min<std::size_t>(full.size(), MAX_PATH - 1);
  std::copy_n(full.begin(), length, path);
  path[length] = u'\0';
  if (full.size() >= MAX_PATH || !IsFullLibraryPath(path)) return nullptr;
  return RtMuiImpl::LoadLibrary(path);
}
