// Any machine record: the values that name folders or keys are single names, every
// folder the machine is prepared with lies below its root, and the machine's facts are
// read from any text without harm.
#include <knownfolders.h>
#include <windows.h>
#include <win32/files/env.h>
#include <win32/files/known_folders.h>
#include <win32/files/machine.h>
#include <win32/files/machine_layout.h>
#include <win32/system/osversion.h>
#include <win32/files/path.h>
#include <win32/system/sysinfo.h>
#include <win32/threads/time.h>

#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using ptxfuzz::Check;

bool Below(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const auto relative = path.lexically_normal().lexically_relative(folder);
  return !relative.empty() && *relative.begin() != ".." && !relative.is_absolute();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One machine root for the run, its record written anew for every input.
  const auto& root = ptxfuzz::MachineRootForRun("ptx-machine-fuzz");
  std::filesystem::create_directories(root / "platform");
  std::ofstream(root / "platform" / "machine.conf", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  plat::SetMachineRoot(root);

  for (const char* key : {"user_name", "user_sid"}) {
    const std::string name = plat::MachineSettingName(key, "fallback");
    Check(name == "fallback" || plat::IsSinglePathComponent(name));
  }
  for (const auto& folder : plat::detail::MachineLayoutFolders(root)) Check(Below(folder, root / "C"));

  const auto profile = plat::KnownFolderPath(FOLDERID_Profile);
  Check(profile.has_value() && profile->starts_with(u"C:\\Users\\"));
  const auto full = plat::FullWindowsPath(*profile);
  Check(full.has_value() && *full == *profile && full->find(u'\\', 9) == std::u16string::npos);
  static_cast<void>(plat::ExpandEnvironment(u"%USERPROFILE%;%COMPUTERNAME%;%USERNAME%;%APPDATA%"));

  WCHAR computer[64];
  DWORD length = 64;
  static_cast<void>(GetComputerNameW(computer, &length));
  static_cast<void>(plat::CurrentOsFacts());
  TIME_ZONE_INFORMATION zone{};
  static_cast<void>(GetTimeZoneInformation(&zone));
  static_cast<void>(plat::MachineSettingNumber("os.build", 0));
  return 0;
}
