#include "shared/util/ptx_data_path.h"

#include "shared/os/file_system.h"
#include "shared/registry/ptx_product_key.h"

#include <shlobj.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace {

constexpr char16_t kProductFolder[] = u"\\Halvex\\PTX";

// The install folder recorded by the installer; nothing when it cannot be read or is
// empty (an empty folder would put the product's files at the root of the drive).
std::u16string RecordedInstallFolder() {
  WCHAR folder[MAX_PATH] = {};
  DWORD size = sizeof(folder);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kPtxProductKey, u"Install Dir", RRF_RT_REG_SZ, nullptr, folder, &size) !=
      ERROR_SUCCESS)
    return {};
  return folder;
}

// The shell folder `csidl` (made when missing) followed by the product's folder; empty
// when the shell cannot give it.
std::u16string ProductFolderIn(int csidl) {
  WCHAR folder[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, folder))) return {};
  return std::u16string(folder) + kProductFolder;
}

std::u16string BaseFolder(int kind) {
  switch (kind) {
    case kPtxInstallFolder: {
      std::u16string folder = RecordedInstallFolder();
      return folder.empty() ? ProductFolderIn(CSIDL_PROGRAM_FILES) : folder;
    }
    case kPtxCommonDataFolder:
      return ProductFolderIn(CSIDL_COMMON_APPDATA);
    default:
      return ProductFolderIn(CSIDL_APPDATA);
  }
}

// Copies at most MAX_PATH - 1 characters and a terminator.
LPWSTR CopyOut(std::u16string_view text, LPWSTR path) {
  const std::size_t length = std::min<std::size_t>(text.size(), MAX_PATH - 1);
  std::copy_n(text.begin(), length, path);
  path[length] = u'\0';
  return path;
}

}  // namespace

std::u16string PtxDataFilePath(LPCWSTR relativeName, int kind) {
  const std::u16string_view name = relativeName != nullptr ? relativeName : u"";
  const std::u16string base = BaseFolder(kind);
  if (base.empty()) return std::u16string(name);

  std::u16string full = base;
  if (!name.empty()) full.append(u"\\").append(name);
  // The folder that holds the file (for no name the base folder itself), as far as it
  // fits a path.
  std::u16string folder = full.substr(0, MAX_PATH - 1);
  if (!name.empty()) folder.resize(std::min(folder.size(), folder.rfind(u'\\')));
  Fennrock::CreateDirectoryTree(folder.c_str(), nullptr);
  return full;
}

LPWSTR GetPtxDataFilePath(LPWSTR path, LPCWSTR relativeName, int kind) {
  return CopyOut(PtxDataFilePath(relativeName, kind), path);
}
