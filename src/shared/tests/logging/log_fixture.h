// A machine for logging tests: the engine library's module installed and loaded, the
// machine's clock at a known local time, and the log files and "log.ini" files read
// and written the way the file logger keeps them.
#pragma once

#include "shared/logging/obfuscated_ini_reader.h"

#include "shared/tests/install_folder.h"

#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>
#include <ptxtest/machine_test.h>
#include <win32/files/machine.h>
#include <win32/files/path.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace ptxtest {

inline constexpr char16_t kLogRoot[] = u"C:\\ProgramData\\Halvex\\HVLOGS\\";
inline constexpr char16_t kEngineLogFolder[] = u"C:\\ProgramData\\Halvex\\HVLOGS\\PTX\\PtxEvt\\";

class LogMachineTest : public MachineTest {
 protected:
  LogMachineTest()
      : engine_(LoadLibraryW(
            InstallLibrary(ptxtest::BuildFile(PTX_NOTCOM_PROBE), kInstallFolder, u"PtxEvt.dll")
                .c_str())) {
    EXPECT_NE(engine_.get(), nullptr);
    plat::SetMachineSetting("timezone_bias_minutes", "0");
    SetLocalTime({2026, 11, 1, 2, 21, 5, 7, 0});
  }

  // The module of the engine library, "PtxEvt.dll".
  HMODULE Engine() const { return engine_.get(); }

  void SetLocalTime(SYSTEMTIME time) {
    FILETIME ticks;
    ASSERT_TRUE(SystemTimeToFileTime(&time, &ticks));
    clock().SetSystemTimeTicks((std::uint64_t{ticks.dwHighDateTime} << 32) | ticks.dwLowDateTime);
  }

  static std::filesystem::path Host(std::u16string_view path) { return plat::HostPathOf(path).value(); }
  static bool Exists(std::u16string_view path) { return std::filesystem::exists(Host(path)); }
  static std::string Bytes(std::u16string_view path) {
    std::ifstream in(Host(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // The text of a log file after its byte-order mark; nothing when the file is missing
  // or does not begin with FF FE.
  static std::optional<std::u16string> LogText(std::u16string_view path) {
    if (!Exists(path)) return std::nullopt;
    const std::string bytes = Bytes(path);
    if (bytes.size() < 2 || bytes[0] != '\xFF' || bytes[1] != '\xFE' || bytes.size() % 2 != 0) return std::nullopt;
    std::u16string text;
    for (std::size_t i = 2; i < bytes.size(); i += 2)
      text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                           (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    return text;
  }

  // Writes a scrambled integer into section "Config" of a "log.ini" (its folder made).
  static void WriteConfig(std::u16string_view iniPath, const char16_t* key, int value) {
    std::filesystem::create_directories(Host(iniPath).parent_path());
    Fennrock::CObfuscatedIniReader ini(true);
    ini.Load(std::u16string(iniPath));
    ASSERT_TRUE(ini.WriteInt(u"Config", key, value));
  }
  // The scrambled integer of a key; nothing when it is absent or not scrambled.
  static std::optional<int> ReadConfig(std::u16string_view iniPath, const char16_t* key) {
    Fennrock::CObfuscatedIniReader ini(true);
    ini.Load(std::u16string(iniPath));
    int value = 0;
    if (!ini.GetInt(u"Config", key, value)) return std::nullopt;
    return value;
  }

 private:
  UniqueLibrary engine_;
};

}  // namespace ptxtest
