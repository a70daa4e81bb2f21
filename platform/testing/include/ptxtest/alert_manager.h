// The suite's alert manager stand-in in tests: installed beside the bus and listed for it
// to host (in-process mode or the broker), its user scripted per machine root and what it
// recorded read back. See <alertmanager/alert_manager.h> for the script and the record.
#pragma once

#include <alertmanager/alert_manager.h>
#include <messagebus/participant.h>
#include <ptxtest/install_library.h>
#include <ptxtest/message_bus.h>
#include <win32/files/machine.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ptxtest {

// Puts the built stand-in into the maker's shared folder and lists it as the installer
// does; its Windows path.
inline std::u16string InstallAlertManager(const std::filesystem::path& built) {
  std::u16string path = InstallLibrary(built, kMessageBusFolder, alertmanager::kLibraryName);
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, msgbus::kParticipantsKey, 0, nullptr, 0,
                            KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(key, alertmanager::kParticipantName, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                           static_cast<DWORD>((path.size() + 1) * 2)),
            ERROR_SUCCESS);
  RegCloseKey(key);
  return path;
}

// The user of this machine root's alert manager, as script lines.
inline void ScriptAlertUser(const std::string& lines) {
  const std::filesystem::path file = plat::MachineRoot() / alertmanager::kScriptFile;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::trunc) << lines;
}

struct AlertRecordLine {
  std::string instance;
  std::string what;
  std::string text;
  bool operator==(const AlertRecordLine&) const = default;
};

// What the manager has recorded so far.
inline std::vector<AlertRecordLine> AlertRecords() {
  std::vector<AlertRecordLine> lines;
  std::ifstream in(plat::MachineRoot() / alertmanager::kRecordFile);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t first = line.find('\t');
    const std::size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
    if (second == std::string::npos) continue;
    lines.push_back({line.substr(0, first), line.substr(first + 1, second - first - 1), line.substr(second + 1)});
  }
  return lines;
}

}  // namespace ptxtest
