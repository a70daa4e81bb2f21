// The save of a root's settings copy: the service's current settings with only the parts
// changed through the root replaced, so that what changed elsewhere since the root was
// made survives.
#include "ptxapi/categories/general_categories.h"
#include "ptxapi/categories/security_settings.h"
#include "ptxapi/collections/rule_collections.h"
#include "ptxapi/tests/api_fixture.h"
#include "shared/settings/enciphered_xml_file.h"
#include "shared/settings/settings_file_path.h"

namespace {

using namespace api_test;

// The service starts with security level 2, one program rule and one IP rule. The root reads those
// settings, and the recorded calls are then cleared so each test sees only its own calls.
class SettingsPush : public ApiTest {
 protected:
  SettingsPush() {
    service().PutSettings(SettingsXml(u"securitylevel=\"2\"", AppXml(u"C:\\a.exe"), IpXml(u"10.0.0.1")));
    root_ = NewRoot();
    service().ForgetCalls();
  }

  // Asks for the path of the runtime settings file in a MAX_PATH buffer.
  static std::u16string RuntimeFile() {
    WCHAR path[MAX_PATH] = {};
    GetSettingsFilePath(path, PTX_SETTINGS_RUNTIME);
    return path;
  }
  // Writes the file from the given XML with that XML's own dirty mask, as the engine would when it
  // saves.
  static HRESULT SaveRuntimeFile(const std::u16string& xml) {
    CPTXSettings settings(xml.c_str(), PTX_SETTINGS_RUNTIME);
    return settings.Save(settings.dirtyMask, 0, FALSE);
  }
  // Returns the file's raw image so a backup can be compared byte for byte.
  static std::vector<BYTE> FileBytes(const std::u16string& path) {
    std::vector<BYTE> bytes;
    EXPECT_EQ(ReadXmlFileImage(path.c_str(), bytes), static_cast<DWORD>(ERROR_SUCCESS));
    return bytes;
  }

  CPtxRefPtr<CPtxApiSettings> root_;
};

TEST_F(SettingsPush, ARuleTheServiceGainedAfterTheRootWasMadeSurvivesAnApplyOfTheSecuritySettings) {
  // The engine adds a rule after an alert, and turns logging of banned addresses off.
  service().PutSettings(SettingsXml(u"securitylevel=\"2\" logbannedip=\"0\"",
                                    AppXml(u"C:\\a.exe") + AppXml(u"C:\\alerted.exe"), IpXml(u"10.0.0.1")));
  // The service gained alerted.exe and logbannedip="0" after the root read its copy.
  const auto security = Config<CHvFWSecuritySettings>(*root_);
  EXPECT_EQ(Set(security, HVFW_SECURITY_SETTING_LEVEL, ATL::CComVariant(3)), HVERROR_SUCCESS);
  EXPECT_EQ(Applied(security), HVERROR_SUCCESS);

  const auto pushed = ServiceSettings();
  // The root's new level replaces the service's level.
  EXPECT_EQ(pushed->securityLevel, 3u);
  // The program list was not changed through the root, so the service's own list, including
  // alerted.exe, survives.
  EXPECT_EQ(AppPaths(*pushed), (std::vector<std::u16string>{u"C:\\a.exe", u"C:\\alerted.exe"}));
  EXPECT_EQ(IpRanges(*pushed), std::vector<std::u16string>{u"10.0.0.1"});
  // The pushed mask names the general and logging parts, the groups that the security settings
  // carry.
  EXPECT_EQ(pushed->dirtyMask, PTX_SETTINGS_DIRTY_GENERAL | PTX_SETTINGS_DIRTY_LOGGING);
  // The security settings carry the logging group: the copy's value replaces the engine's.
  EXPECT_EQ(pushed->logBannedIp, 1u);
  // The root's copy stays what it read.
  Fennrock::CSectionLock guard(ApiSettingsLock());
  // The push leaves the root's copy as it was; the copy does not take in the service's newer list.
  EXPECT_EQ(AppPaths(*root_), std::vector<std::u16string>{u"C:\\a.exe"});
}

TEST_F(SettingsPush, APushReplacesOnlyThePartsChangedThroughTheRootSinceItsLastPush) {
  const auto apps = Collection<CHvFWApplicationRuleCollection>(*root_);
  const auto made = NewItem(apps);
  Set(made, HVFW_APPRULE_PATH, ATL::CComVariant(u"C:\\new.exe"));
  AddItem(apps, made);
  // This first push sends the changed program list.
  EXPECT_EQ(Applied(apps), HVERROR_SUCCESS);
  EXPECT_EQ(AppPaths(*ServiceSettings()), (std::vector<std::u16string>{u"C:\\a.exe", u"C:\\new.exe"}));

  // Meanwhile the engine changes the level, an IP rule and the programs.
  service().PutSettings(SettingsXml(u"securitylevel=\"5\" dirty=\"4\"", AppXml(u"C:\\engine.exe"),
                                    IpXml(u"10.0.0.1") + IpXml(u"10.0.0.9")));
  // Only the logging part changes through the root after its first push.
  const auto log = Config<CHvFWLogSettings>(*root_);
  EXPECT_EQ(Set(log, HVFW_LOG_SETTING_ICMP, ATL::CComVariant(false)), HVERROR_SUCCESS);
  EXPECT_EQ(Applied(log), HVERROR_SUCCESS);

  const auto pushed = ServiceSettings();
  EXPECT_EQ(pushed->logIcmp, 0u);
  // The level stays 5 because the root never changed the general part.
  EXPECT_EQ(pushed->securityLevel, 5u) << "the general part was not changed through the root";
  // The program list was sent in the earlier push, so this push no longer replaces the engine's
  // newer list.
  EXPECT_EQ(AppPaths(*pushed), std::vector<std::u16string>{u"C:\\engine.exe"}) << "pushed before already";
  EXPECT_EQ(IpRanges(*pushed), (std::vector<std::u16string>{u"10.0.0.1", u"10.0.0.9"}));
  // The mask is the engine's own mask joined by the logging bit of this push.
  EXPECT_EQ(pushed->dirtyMask, PTX_SETTINGS_DIRTY_IP | PTX_SETTINGS_DIRTY_LOGGING) << "the engine's own mask stays";
}

TEST_F(SettingsPush, WithoutTheServicesSettingsNothingIsPushedAndTheChangeWaitsForTheNextSave) {
  const auto security = Config<CHvFWSecuritySettings>(*root_);
  // The level is set but not applied, so it is still pending when the failed saves below run.
  EXPECT_EQ(Set(security, HVFW_SECURITY_SETTING_LEVEL, ATL::CComVariant(4)), HVERROR_SUCCESS);
  const struct {
    const char* what;
    HRESULT read;
    std::u16string answer;
  } failures[] = {
      {"the read fails", E_ACCESSDENIED, SettingsXml()},
      {"an answer without settings", S_OK, u""},
      {"an answer that is no document", S_OK, u"<ptx>"},
  };
  // For each way the read can fail, Apply returns HVERROR_FAILED after the single read, and no
  // SetSettings call follows.
  for (const auto& f : failures) {
    SCOPED_TRACE(f.what);
    service().FailReads(f.read);
    service().PutSettings(f.answer);
    service().ForgetCalls();
    EXPECT_EQ(Applied(security), HVERROR_FAILED);
    EXPECT_EQ(service().Calls(), std::vector<std::string>{"GetSettings 0"}) << "no push";
  }
  // The service did answer in every case, so the runtime file is not written.
  EXPECT_EQ(GetFileAttributesW(RuntimeFile().c_str()), INVALID_FILE_ATTRIBUTES)
      << "a failure the service answered is no reason to write the file";

  // Back: the next save of another part carries the level too.
  service().FailReads(S_OK);
  // Once the service answers again, the pending level of 4 is still held by the root.
  service().PutSettings(SettingsXml(u"", AppXml(u"C:\\a.exe"), IpXml(u"10.0.0.1")));
  const auto log = Config<CHvFWLogSettings>(*root_);
  EXPECT_EQ(Set(log, HVFW_LOG_SETTING_ICMP, ATL::CComVariant(false)), HVERROR_SUCCESS);
  // Applying only the log settings also pushes the level that the failed saves kept.
  EXPECT_EQ(Applied(log), HVERROR_SUCCESS);
  const auto pushed = ServiceSettings();
  EXPECT_EQ(pushed->securityLevel, 4u);
  EXPECT_EQ(pushed->logIcmp, 0u);
}

TEST_F(SettingsPush, WithoutAServiceToReachTheChangedPartsGoIntoTheSettingsFileWithItsBackup) {
  const struct {
    const char* what;
    DWORD state;
    HRESULT read;
    HRESULT push;
    std::vector<std::string> calls;
  } unreachable[] = {
      {"the service is stopped: it is not asked", SERVICE_STOPPED, S_OK, S_OK, {}},
      {"it runs without its engine", SERVICE_RUNNING, E_POINTER, S_OK, {"GetSettings 0"}},
      {"it ended during the read", SERVICE_RUNNING, HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE), S_OK,
       {"GetSettings 0"}},
      {"it ended during the push", SERVICE_RUNNING, S_OK, RPC_E_DISCONNECTED, {"GetSettings 0", "SetSettings 0 0"}},
  };
  for (const auto& u : unreachable) {
    SCOPED_TRACE(u.what);
    // The file as the engine saved it at its stop: a level and a program the root never saw.
    ASSERT_EQ(SaveRuntimeFile(SettingsXml(u"securitylevel=\"5\" dirty=\"4\"", AppXml(u"C:\\engine.exe"))), S_OK);
    // The file's bytes are kept to check the backup that a store must leave.
    const std::vector<BYTE> before = FileBytes(RuntimeFile());
    // Each case makes the service unreachable in a different way: stopped, failing the read, or
    // failing the push.
    ptxtest::SetServiceState(u"HvPTXSvc", u.state);
    service().FailReads(u.read);
    service().FailPushes(u.push);
    service().ForgetCalls();

    const auto security = Config<CHvFWSecuritySettings>(*root_);
    EXPECT_EQ(Set(security, HVFW_SECURITY_SETTING_LEVEL, ATL::CComVariant(3)), HVERROR_SUCCESS);
    EXPECT_EQ(Applied(security), HVERROR_SUCCESS);

    // The recorded calls show how far each case got: none when stopped, only the read, or the read
    // and then the push.
    EXPECT_EQ(service().Calls(), u.calls);
    const CPTXSettings stored(FALSE, PTX_SETTINGS_RUNTIME, TRUE);
    EXPECT_EQ(stored.securityLevel, 3u);
    EXPECT_EQ(AppPaths(stored), std::vector<std::u16string>{u"C:\\engine.exe"}) << "the rest is the file's";
    // The stored mask is the file's own mask plus the general and logging bits of the security
    // change.
    EXPECT_EQ(stored.dirtyMask, PTX_SETTINGS_DIRTY_IP | PTX_SETTINGS_DIRTY_GENERAL | PTX_SETTINGS_DIRTY_LOGGING);
    // The backup beside the file must equal the file as it was before the store.
    EXPECT_EQ(FileBytes(SettingsBackupPath(RuntimeFile())), before) << "the file as it was, kept beside it";
    // ChangedParts returns to 0, so writing to the file counts as a completed save.
    EXPECT_EQ(root_->ChangedParts(), 0u) << "stored";
  }
  // Restores the running state for the tests that follow.
  ptxtest::SetServiceState(u"HvPTXSvc", SERVICE_RUNNING);
}

TEST_F(SettingsPush, AFailedPushKeepsItsPartsForTheNextSave) {
  const auto alerts = Config<CHvFWAlertSettings>(*root_);
  EXPECT_EQ(Set(alerts, HVFW_ALERT_SETTING_SMART_RECOMMENDATION, ATL::CComVariant(0)), HVERROR_SUCCESS);
  service().FailPushes(E_FAIL);
  // A failed push makes Apply return HVERROR_FAILED, and the changed part stays pending.
  EXPECT_EQ(Applied(alerts), HVERROR_FAILED);
  EXPECT_EQ(root_->smartRecommendation, 0u) << "the copy keeps the value";

  service().FailPushes(S_OK);
  const auto apps = Collection<CHvFWApplicationRuleCollection>(*root_);
  // A later, successful Apply of the program list also pushes the alert value that the failed push
  // kept.
  RemoveItem(apps, Members(apps)[0]);
  EXPECT_EQ(Applied(apps), HVERROR_SUCCESS);
  const auto pushed = ServiceSettings();
  EXPECT_EQ(pushed->smartRecommendation, 0u);
  EXPECT_TRUE(AppPaths(*pushed).empty());
  // After this push no changed part is left waiting.
  EXPECT_EQ(root_->ChangedParts(), 0u) << "everything changed reached the service";
}

}  // namespace
