// The pre-scan on a machine of the test's own: a manager of the test's own (its session
// monitor and block-mode lock), the reputation stand-in in the test's process, programs
// written under the machine root, and the post-scan file read back.
#pragma once

#include "alert/prescan/auto_prescan.h"
#include "alert/tests/alerts/alert_program_fixture.h"
#include "reputation/qxapi_helper.h"
#include "shared/crypto/file_digest.h"
#include "shared/settings/ptx_settings.h"

#include <qxapi/stand_in.h>
#include <win32/files/path.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace prescantest {

// What the post-scan file keeps of a rule.
struct SavedRule {
  std::u16string path;
  DWORD permission = 0;
  DWORD qxperm = 0;
  DWORD enablesq = 0;
  LONG system = 0;
  LONG forcedecider = 0;
  std::u16string md5;
  bool operator==(const SavedRule&) const = default;
};

inline void PrintTo(const SavedRule& rule, std::ostream* out) {
  *out << plat::Utf16ToUtf8(rule.path) << " perm " << rule.permission << " qx " << rule.qxperm << " sq "
       << rule.enablesq << " sys " << rule.system << " fd " << rule.forcedecider << " md5 "
       << plat::Utf16ToUtf8(rule.md5);
}

class PreScanTest : public alertprogram::AlertProgramTest {
 protected:
  PreScanTest() : AlertProgramTest(false) {}
  ~PreScanTest() override { CQXAPIHelper::Release(TRUE); }

  // A file at the Windows path, its folder made.
  static void WriteFile(const std::u16string& path, const std::string& content = "MZ program") {
    const auto host = plat::HostPathOf(path).value();
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary) << content;
  }
  // A program the reputation service answers `flags` for.
  void Program(const std::u16string& path, DWORD flags = HVQX_APP_ALLOW, const std::string& content = "MZ program") {
    WriteFile(path, content);
    qx_.SetVerdict(path, {flags});
  }
  // `terminated`: stored with its terminating zero.
  static void SetText(HKEY root, const std::u16string& key, const std::u16string& name, const std::u16string& value,
                      DWORD type = REG_SZ, bool terminated = true) {
    HKEY opened = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &opened, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(opened, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + (terminated ? 1 : 0)) * sizeof(WCHAR))),
              ERROR_SUCCESS);
    RegCloseKey(opened);
  }
  static void RunEntry(const std::u16string& name, const std::u16string& command) {
    SetText(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows\\CurrentVersion\\Run", name, command);
  }
  // The runtime settings file with rules for the paths, each with the hash of `hashOf`.
  static std::u16string SettingsWith(const std::vector<std::pair<std::u16string, std::u16string>>& rules) {
    CPTXSettings settings(FALSE, 0, TRUE);
    for (const auto& [path, hashOf] : rules) {
      auto rule = CPTXAppRule::CreateForPath(hashOf, 0, 0);
      rule->path = path;
      settings.appRules.push_back(std::move(rule));
    }
    EXPECT_GE(settings.Save(PTX_SETTINGS_DIRTY_APPLICATION, 0, FALSE), 0);
    EXPECT_GE(settings.UpdateSettingsXml(), 0);
    return settings.GetXml() != nullptr ? std::u16string(settings.GetXml()) : std::u16string();
  }

  // Runs the scan with the exit hook recording.
  DWORD Scan() {
    CAutoPreScan scan(*manager_, [this](UINT code) { exits_.push_back(code); });
    return scan.PreScanApplications();
  }

  static bool PostScanFileExists() {
    return std::filesystem::exists(plat::HostPathOf(u"C:\\ProgramData\\Halvex\\PTX\\postscan.dat").value());
  }
  static std::vector<SavedRule> PostScanRules() {
    CPTXSettings settings(FALSE, 2, TRUE);
    std::vector<SavedRule> rules;
    for (const auto& rule : settings.appRules)
      rules.push_back({rule->path, rule->permission, rule->communityPermission, rule->enableSq, rule->system,
                       rule->forceDecider, rule->md5Text});
    return rules;
  }
  // A new rule as the scan makes it for the program at `path`.
  static SavedRule NewRule(const std::u16string& path, DWORD flags = HVQX_APP_ALLOW, DWORD enablesq = 1) {
    std::u16string lower = path;
    CharLowerBuffW(lower.data(), static_cast<DWORD>(lower.size()));
    return {lower, 2, flags, enablesq, 0, 0, GetFileMd5Hex(path.c_str())};
  }
  // The programs the reputation service was asked about.
  std::vector<std::u16string> Asked() const {
    std::vector<std::u16string> paths;
    for (const auto& call : qx_.Calls())
      if (call.name == "GetApplicationDetails" && call.local == 1) paths.push_back(call.path);
    return paths;
  }

  qxapi_stand_in::ScopedQxService qx_;
  std::vector<UINT> exits_;
};

// A simulated process for the scope of a test.
class RunningProgram {
 public:
  RunningProgram(DWORD id, const std::u16string& image) : id_(id) { EXPECT_TRUE(plat::SetSimulatedProcess(id, image)); }
  ~RunningProgram() { plat::RemoveSimulatedProcess(id_); }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

 private:
  DWORD id_;
};

}  // namespace prescantest
