// Any file's resource trailer, and any version resource in it: the trailer is read within
// the file's length and its limits, nothing is thrown out of the version calls, and the
// version strings the product reads stay within their nodes.
#include "shared/logging/etw_record.h"
#include "shared/os/file_version_info.h"
#include "shared/os/module_version.h"
#include "shared/os/version_string.h"

#include <win32/files/machine.h>
#include <win32/files/path.h>
#include <win32/modules/resources.h>
#include <win32/modules/version_resource.h>
#include <windows.h>

#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

constexpr char16_t kFile[] = u"C:\\fuzz.dll";

using ptxfuzz::Check;

const std::filesystem::path& File() {
  static const std::filesystem::path file =
      (ptxfuzz::MachineRootForRun("ptx-version-fuzz"), plat::HostPathOf(kFile).value());
  return file;
}

void Put(const std::uint8_t* data, std::size_t size) {
  std::ofstream(File(), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// What every reader of version information makes of the file.
void ReadVersions() {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(kFile, &handle);
  if (size != 0) {
    std::vector<BYTE> block(size);
    if (GetFileVersionInfoW(kFile, 0, size, block.data())) {
      LPVOID value = nullptr;
      UINT length = 0;
      for (const char16_t* path : {u"\\", u"\\VarFileInfo\\Translation", u"\\StringFileInfo"})
        VerQueryValueW(block.data(), path, &value, &length);
      for (const char16_t* name : {u"\\StringFileInfo\\040904b0\\FileVersion", u"\\StringFileInfo\\040904b0\\A"})
        static_cast<void>(Fennrock::QueryVersionString(block, name));
    }
    // A copy cut short says so in its own length, and is read within it.
    std::vector<BYTE> cut(size / 2 + 2);
    if (GetFileVersionInfoW(kFile, 0, static_cast<DWORD>(cut.size()), cut.data()))
      static_cast<void>(Fennrock::QueryVersionString(cut, u"\\StringFileInfo\\040904b0\\FileVersion"));
  }
  Fennrock::FileVersionInfo info;
  if (info.Load(kFile)) {
    static_cast<void>(info.GetStringValue(u"ProductName"));
    static_cast<void>(info.GetStringValue(u"FileVersion"));
  }
  CModuleVersion module;
  module.Load(kFile);
  static_cast<void>(module.GetString(u"CompanyName"));
  static_cast<void>(ETWLogging::ReadFileVersion(kFile));
}

}  // namespace

// The first byte chooses: the rest as the whole file (trailer and all), or as the bytes of
// the version resource of a file with a well-formed trailer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool whole = (data[0] & 1) == 0;
  ++data, --size;
  if (whole) {
    Put(data, size);
    DWORD error = 0;
    const auto read = plat::resources::ReadResources(File(), &error);
    Check(read.has_value() || error != 0);
  } else {
    const std::uint8_t program[] = {'E', 'L', 'F'};
    Put(program, sizeof program);
    plat::resources::ResourceSet resources;
    resources.Put({plat::resources::kVersionResourceType, plat::resources::kVersionResourceId, 0x0409,
                   std::vector<BYTE>(data, data + size)});
    Check(plat::resources::WriteResources(File(), resources));
  }
  ReadVersions();
  return 0;
}
