/*
 * Creates the folder tree of a C drive under the machine root: system, program and shared folders,
 * plus a profile named by the "user_name" machine setting, which defaults to "User".
 */
#include <win32/machine.h>
#include <win32/machine_layout.h>

#include <system_error>

namespace plat::detail {

void PrepareMachineLayout(const std::filesystem::path& root) {
  const std::string user = MachineSetting("user_name", "User");
  const std::filesystem::path c = root / "C";
  const std::filesystem::path profile = c / "Users" / user;
  const std::filesystem::path folders[] = {
      c / "Windows" / "System32",
      c / "Windows" / "SysWOW64",
      c / "Windows" / "Temp",
      c / "Program Files" / "Common Files",
      c / "Program Files (x86)" / "Common Files",
      c / "ProgramData",
      c / "Users" / "Public" / "Documents",
      c / "Users" / "Public" / "Desktop",
      profile / "AppData" / "Roaming",
      profile / "AppData" / "Local" / "Temp",
      profile / "AppData" / "LocalLow",
      profile / "Documents",
      profile / "Desktop",
  };
  for (const auto& folder : folders) {
    // Errors go into ec and are ignored, so a folder that exists or cannot be made does not stop
    // the rest; missing parents are made too.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
  }
}

}  // namespace plat::detail
