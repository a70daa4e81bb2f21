#include "shared/install_folder_library.h"

#include "shared/dll_wrapper.h"
#include "shared/ptx_data_path.h"
#include "shared/rt_mui.h"

#include <string>

HMODULE LoadInstallFolderLibrary(LPCWSTR name, WCHAR (&path)[MAX_PATH]) {
  GetPtxDataFilePath(path, name, kPtxInstallFolder);
  // A path that fills the buffer may have been cut.
  if (!IsFullLibraryPath(path) || std::char_traits<char16_t>::length(path) >= MAX_PATH - 1) return nullptr;
  return RtMuiImpl::LoadLibrary(path);
}
