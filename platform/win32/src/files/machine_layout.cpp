#include <win32/files/machine.h>
#include <win32/files/machine_layout.h>
#include <win32/system/osversion.h>
#include <win32/modules/version_resource.h>
#include <winver.h>

#include <fstream>
#include <system_error>

namespace plat::detail {
namespace {

// The system's kernel32.dll: a small stand-in file whose version resource carries the
// kernel32 version of the machine's record (rewritten on every preparation, so that a
// changed record shows).
void WriteKernel32(const std::filesystem::path& system32) {
  const auto file = system32 / "kernel32.dll";
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) std::ofstream(file, std::ios::binary) << "kernel32 stand-in\n";
  resources::VersionDescription version;
  version.fileVersion = CurrentOsFacts().kernel32Version;
  version.fileType = VFT_DLL;
  version.strings = {{u"CompanyName", u"Microsoft Corporation"},
                     {u"FileDescription", u"Windows NT BASE API Client DLL"},
                     {u"OriginalFilename", u"kernel32"}};
  resources::WriteVersionResource(file, version);
}

}  // namespace

std::vector<std::filesystem::path> MachineLayoutFolders(const std::filesystem::path& root) {
  // A single name (see MachineSettingName), so the profile stays below "Users".
  const std::string user = MachineSettingName("user_name", "User");
  const std::filesystem::path c = root / "C";
  const std::filesystem::path profile = c / "Users" / user;
  return {
      c / "Windows" / "System32",
      c / "Windows" / "SysWOW64",
      c / "Windows" / "Temp",
      c / "Program Files" / "Common Files",
      c / "Program Files (x86)" / "Common Files",
      c / "ProgramData" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "StartUp",
      c / "Users" / "Public" / "Documents",
      c / "Users" / "Public" / "Desktop",
      profile / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Startup",
      profile / "AppData" / "Local" / "Temp",
      profile / "AppData" / "LocalLow",
      profile / "Documents",
      profile / "Desktop",
  };
}

void PrepareMachineLayout(const std::filesystem::path& root) {
  for (const auto& folder : MachineLayoutFolders(root)) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
  }
  WriteKernel32(root / "C" / "Windows" / "System32");
}

}  // namespace plat::detail
