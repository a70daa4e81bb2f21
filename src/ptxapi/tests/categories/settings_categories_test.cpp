// The settings categories: their properties, the value rules every SetValue follows, the
// two properties that act on the root's settings copy, and the restore of the defaults.
#include "ptxapi/categories/general_categories.h"
#include "ptxapi/categories/security_settings.h"
#include "ptxapi/tests/api_fixture.h"
#include "shared/settings/settings_file_path.h"
#include "shared/tests/logging/log_capture.h"

#include <win32/files/path.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace {

using namespace api_test;

// A VARIANT by reference to another one, as script engines pass arguments.
struct ByReference {
  // Stores the inner value in target and points outer at it. Copying a ByReference would leave the
  // copy's outer pointing at the original's target, so each instance has to stay where it was
  // built.
  explicit ByReference(const VARIANT& inner) : target(inner) {
    outer.vt = VT_BYREF | VT_VARIANT;
    outer.pvarVal = &target;
  }
  ATL::CComVariant target;
  VARIANT outer{};
};

// Each test gets a root from NewRoot() and reaches the category objects only through Category(),
// so every object a test makes shares that root's settings copy.
class SettingsCategories : public ApiTest {
 protected:
  SettingsCategories() { root_ = NewRoot(); }

  // The object of a category made from the root.
  ATL::CComPtr<IHvConfig> Category(LONG id) {
    // Any id that is none of the three named constants, 114 included, gets the enable-firewall
    // object.
    switch (id) {
      case HVFWCONFIG_SECURITY_SETTINGS:
        return Config<CHvFWSecuritySettings>(*root_);
      case HVFWCONFIG_ALERT_SETTINGS:
        return Config<CHvFWAlertSettings>(*root_);
      case HVFWCONFIG_LOG_SETTINGS:
        return Config<CHvFWLogSettings>(*root_);
      default:
        return Config<CHvFWEnableFirewallSettings>(*root_);
    }
  }

  // Tests touch files through the host path that the Windows-style path maps to, so reads and
  // writes here see the same file as the code under test.
  static std::filesystem::path Host(std::u16string_view path) { return plat::HostPathOf(path).value(); }
  static void PutFile(std::u16string_view path, const std::string& bytes) {
    // Creates the parent folders so that the first write into a fresh tree can succeed.
    std::filesystem::create_directories(Host(path).parent_path());
    // Truncating replaces the whole contents, so resetting the runtime file to "runtime" before
    // each case leaves no bytes from the case before.
    std::ofstream(Host(path), std::ios::binary | std::ios::trunc) << bytes;
  }
  static std::string FileBytes(std::u16string_view path) {
    std::ifstream in(Host(path), std::ios::binary);
    // A missing file gives a stream that reads nothing, so the result is an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  CPtxRefPtr<CPtxApiSettings> root_;
};

// The table fixes which VARIANT types each property accepts. A VT_BYREF|VT_I4 level fails, but the
// same number wrapped in a VT_BYREF|VT_VARIANT is unwrapped and accepted; a boolean by reference
// is also accepted.
TEST_F(SettingsCategories, SetValueTakesOnlyTheTypesAPropertyTakes) {
  VARIANT_BOOL yes = VARIANT_TRUE;
  VARIANT boolByReference{};
  boolByReference.vt = VT_BYREF | VT_BOOL;
  boolByReference.pboolVal = &yes;
  LONG four = 4;
  VARIANT intByReference{};
  intByReference.vt = VT_BYREF | VT_I4;
  intByReference.plVal = &four;
  const ByReference wrappedFour(ATL::CComVariant(4));

  const struct {
    const char* what;
    LONG category;
    LONG id;
    ATL::CComVariant value;
    LONG result;
    ATL::CComVariant readBack;  // VT_EMPTY: the property answers unknown
  } cases[] = {
      {"level 6", 100, 0, ATL::CComVariant(6), HVERROR_FAILED, ATL::CComVariant(1)},
      {"level -1", 100, 0, ATL::CComVariant(-1), HVERROR_FAILED, ATL::CComVariant(1)},
      {"level 0xFFFFFFFF unsigned", 100, 0, ATL::CComVariant(0xFFFFFFFFu), HVERROR_FAILED, ATL::CComVariant(1)},
      {"level as VT_I2 5", 100, 0, ATL::CComVariant(static_cast<short>(5)), HVERROR_SUCCESS, ATL::CComVariant(5)},
      {"level 0", 100, 0, ATL::CComVariant(0), HVERROR_SUCCESS, ATL::CComVariant(0)},
      {"level as a digit text", 100, 0, ATL::CComVariant(u"3"), HVERROR_FAILED, ATL::CComVariant(1)},
      {"level by reference", 100, 0, intByReference, HVERROR_FAILED, ATL::CComVariant(1)},
      {"level inside a VARIANT reference", 100, 0, wrappedFour.outer, HVERROR_SUCCESS, ATL::CComVariant(4)},
      {"VT_I4 1 on a boolean", 100, 2, ATL::CComVariant(1), HVERROR_SUCCESS, ATL::CComVariant(false)},
      {"a boolean by reference", 100, 2, boolByReference, HVERROR_SUCCESS, ATL::CComVariant(true)},
      {"reputation takes any number", 100, 8, ATL::CComVariant(-7), HVERROR_SUCCESS, ATL::CComVariant(-7)},
      {"restore is set, never read", 100, 5, ATL::CComVariant(true), HVERROR_SUCCESS, ATL::CComVariant()},
      {"no id 3", 100, 3, ATL::CComVariant(1), HVERROR_UNKNOWN_PROPERTY, ATL::CComVariant()},
      {"no id 6", 100, 6, ATL::CComVariant(true), HVERROR_UNKNOWN_PROPERTY, ATL::CComVariant()},
      {"smart recommendation 3", 101, 1, ATL::CComVariant(3), HVERROR_FAILED, ATL::CComVariant(2)},
      {"smart recommendation 1", 101, 1, ATL::CComVariant(1), HVERROR_SUCCESS, ATL::CComVariant(1)},
      {"alert id 0", 101, 0, ATL::CComVariant(1), HVERROR_UNKNOWN_PROPERTY, ATL::CComVariant()},
      {"the ignored ports", 102, 8, ATL::CComVariant(u"80,443"), HVERROR_SUCCESS, ATL::CComVariant(u"80,443")},
      {"a number for the ignored ports", 102, 8, ATL::CComVariant(80), HVERROR_SUCCESS, ATL::CComVariant(u"")},
      {"the intrusion log is no log property", 102, 1, ATL::CComVariant(true), HVERROR_UNKNOWN_PROPERTY,
       ATL::CComVariant()},
      {"logging off", 102, 0, ATL::CComVariant(false), HVERROR_SUCCESS, ATL::CComVariant(false)},
      {"the firewall off", 114, 0, ATL::CComVariant(false), HVERROR_SUCCESS, ATL::CComVariant(false)},
  };
  // Each case makes a fresh category from the root. A Set without Apply stays in the object it was
  // made on, so a failed Set reads back 1 (the root's level), not 0 or 5 from an earlier case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ATL::CComPtr<IHvConfig> category = Category(c.category);
    // Set and Get go to the same object, so a successful Set is visible to the read that follows.
    EXPECT_EQ(Set(category, c.id, c.value), c.result);
    const Read read = Get(category, c.id);
    // An empty readBack selects the unknown-property branch, which covers both missing ids and id
    // 5, which takes a value but cannot be read.
    if (c.readBack.vt == VT_EMPTY) {
      EXPECT_EQ(read.result, HVERROR_UNKNOWN_PROPERTY);
      EXPECT_EQ(read.value.vt, VT_EMPTY);
    } else {
      EXPECT_EQ(read.result, HVERROR_SUCCESS);
      // CComVariant equality compares the type as well as the value, so a level set as VT_I2 5 has
      // to come back as VT_I4 5.
      EXPECT_TRUE(read.value == c.readBack) << "read back type " << read.value.vt;
    }
  }
  EXPECT_EQ(PushCount(), 0u) << "SetValue changes the working copy only";
}

TEST_F(SettingsCategories, ApplyWritesOnlyTheCategorysOwnAttributes) {
  // The settings are put before the root is rebuilt so that the new root loads these attributes;
  // ForgetCalls then leaves only the two saves in the call list.
  service().PutSettings(SettingsXml(u"securitylevel=\"2\" logicmp=\"1\" smartrecommendation=\"0\""));
  root_ = NewRoot();
  service().ForgetCalls();
  const auto security = Category(HVFWCONFIG_SECURITY_SETTINGS);  // snapshots logicmp before the change below
  const auto log = Category(HVFWCONFIG_LOG_SETTINGS);
  EXPECT_EQ(Get(security, 0).value.lVal, 2);
  EXPECT_EQ(Set(log, HVFW_LOG_SETTING_ICMP, ATL::CComVariant(false)), HVERROR_SUCCESS);
  EXPECT_EQ(Applied(log), HVERROR_SUCCESS);
  EXPECT_EQ(Set(security, 0, ATL::CComVariant(4)), HVERROR_SUCCESS);
  EXPECT_EQ(Applied(security), HVERROR_SUCCESS);

  const auto pushed = ServiceSettings();
  EXPECT_EQ(pushed->securityLevel, 4u);
  // The log apply pushes logicmp 0 first. The security object still holds its earlier snapshot
  // with logicmp 1, and its later save keeps the 0, which shows each save writes only its own
  // category's attributes.
  EXPECT_EQ(pushed->logIcmp, 0u) << "the security settings do not write the log switches";
  EXPECT_EQ(pushed->smartRecommendation, 0u);
  // Each save fetches the service's settings, then pushes.
  EXPECT_EQ(service().Calls(),
            (std::vector<std::string>{"GetSettings 0", "SetSettings 0 0", "GetSettings 0", "SetSettings 0 0"}));
  // A category made later from the same root sees the changes; one made before does not.
  EXPECT_EQ(Get(Category(HVFWCONFIG_LOG_SETTINGS), HVFW_LOG_SETTING_ICMP).value.boolVal, VARIANT_FALSE);
  EXPECT_EQ(Get(Category(HVFWCONFIG_ALERT_SETTINGS), HVFW_ALERT_SETTING_SMART_RECOMMENDATION).value.lVal, 0);
  // The settings file has no ignored-ports attribute, so the property reads as an empty string
  // rather than failing.
  EXPECT_EQ(Get(Category(HVFWCONFIG_LOG_SETTINGS), HVFW_LOG_SETTING_IGNORED_PORT_LIST).value,
            ATL::CComVariant(u""))
      << "a settings file without ignored ports";
}

TEST_F(SettingsCategories, TheCookieAndTheSaveSwitchActOnTheRootsCopyAtOnce) {
  const auto security = Category(HVFWCONFIG_SECURITY_SETTINGS);
  // A success here compares equal to 0, not to an HVERROR constant.
  EXPECT_EQ(Set(security, HVFW_SECURITY_SETTING_NOTIFY_COOKIE, ATL::CComVariant(7)), 0);
  EXPECT_EQ(root_->NotifyCookie, 7);
  // A text "12" and a double 2.5 both return 0, yet the cookie stays 7: these calls report success
  // without changing anything.
  EXPECT_EQ(Set(security, HVFW_SECURITY_SETTING_NOTIFY_COOKIE, ATL::CComVariant(u"12")), 0);
  EXPECT_EQ(Set(security, HVFW_SECURITY_SETTING_NOTIFY_COOKIE, ATL::CComVariant(2.5)), 0);
  EXPECT_EQ(root_->NotifyCookie, 7) << "only a number is a cookie";

  // Saving off: every apply changes the copy, nothing reaches the service.
  EXPECT_EQ(Set(security, HVFW_SECURITY_SETTING_SAVE_ON_APPLY, ATL::CComVariant(false)), 0);
  EXPECT_EQ(root_->SaveOnApply, 0);
  const auto log = Category(HVFWCONFIG_LOG_SETTINGS);
  EXPECT_EQ(Set(log, HVFW_LOG_SETTING_BANNED_IP, ATL::CComVariant(false)), HVERROR_SUCCESS);
  EXPECT_EQ(Applied(log), HVERROR_SUCCESS);
  const auto alerts = Category(HVFWCONFIG_ALERT_SETTINGS);
  EXPECT_EQ(Set(alerts, HVFW_ALERT_SETTING_SMART_RECOMMENDATION, ATL::CComVariant(1)), HVERROR_SUCCESS);
  EXPECT_EQ(Applied(alerts), HVERROR_SUCCESS);
  // Two applies with saving off leave the push count at zero.
  EXPECT_EQ(PushCount(), 0u);

  // Saving on again: the next apply of any object pushes every change once.
  EXPECT_EQ(Set(security, HVFW_SECURITY_SETTING_SAVE_ON_APPLY, ATL::CComVariant(true)), 0);
  EXPECT_EQ(Set(security, 0, ATL::CComVariant(3)), HVERROR_SUCCESS);
  EXPECT_EQ(Applied(security), HVERROR_SUCCESS);
  const auto pushes = service().Pushes();
  ASSERT_EQ(pushes.size(), 1u);
  // The single push carries the cookie stored earlier on the root.
  EXPECT_EQ(pushes[0].cookie, 7);
  const auto pushed = ServiceSettings();
  EXPECT_EQ(pushed->securityLevel, 3u);
  EXPECT_EQ(pushed->logBannedIp, 0u);
  EXPECT_EQ(pushed->smartRecommendation, 1u);
  // Masking with the two bits checks only that the general and logging parts are marked, whatever
  // other bits are set.
  EXPECT_EQ(pushed->dirtyMask & (PTX_SETTINGS_DIRTY_GENERAL | PTX_SETTINGS_DIRTY_LOGGING),
            PTX_SETTINGS_DIRTY_GENERAL | PTX_SETTINGS_DIRTY_LOGGING);

  // Any other value than VARIANT_TRUE turns saving off.
  EXPECT_EQ(Set(security, HVFW_SECURITY_SETTING_SAVE_ON_APPLY, ATL::CComVariant(1)), 0);
  EXPECT_EQ(root_->SaveOnApply, 0);
}

TEST_F(SettingsCategories, APendingRestoreAsksTheServiceWithTheDefaultBrowser) {
  // Creates the browser program so the path taken from the registry names a file that exists.
  PutFile(u"C:\\Browsers\\web.exe", "program");
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"http\\shell\\open\\command", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string command = u"\"C:\\Browsers\\web.exe\" \"%1\"";
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                 static_cast<DWORD>((command.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);

  const auto security = Category(HVFWCONFIG_SECURITY_SETTINGS);
  // The level is changed before the restore to show that the restore does not push it and the
  // later Apply does.
  EXPECT_EQ(Set(security, 0, ATL::CComVariant(5)), HVERROR_SUCCESS);
  EXPECT_EQ(Set(security, HVFW_SECURITY_SETTING_RESTORE_DEFAULTS, ATL::CComVariant(true)), HVERROR_SUCCESS);
  service().ForgetCalls();
  EXPECT_EQ(Applied(security), HVERROR_SUCCESS);
  // Only the unquoted program path from the open command reaches the service, and no
  // GetSettings/SetSettings pair runs: the restore takes the place of the save.
  EXPECT_EQ(service().Calls(), std::vector<std::string>{"RestoreDefaults C:\\Browsers\\web.exe"});
  EXPECT_EQ(root_->securityLevel, 1u) << "the working copy is not written by the restore";

  // The flag is spent: the next Apply writes the working copy.
  service().ForgetCalls();
  EXPECT_EQ(Applied(security), HVERROR_SUCCESS);
  const auto pushed = ServiceSettings();
  EXPECT_EQ(pushed->securityLevel, 5u);
  // Setting it back to false before Apply cancels the restore.
  EXPECT_EQ(Set(security, HVFW_SECURITY_SETTING_RESTORE_DEFAULTS, ATL::CComVariant(true)), HVERROR_SUCCESS);
  EXPECT_EQ(Set(security, HVFW_SECURITY_SETTING_RESTORE_DEFAULTS, ATL::CComVariant(false)), HVERROR_SUCCESS);
  service().ForgetCalls();
  EXPECT_EQ(Applied(security), HVERROR_SUCCESS);
  // The cancelled restore leaves only the normal fetch-then-push of a save.
  EXPECT_EQ(service().Calls(), (std::vector<std::string>{"GetSettings 0", "SetSettings 0 0"}));
}

// When the service cannot restore, the shipped defaults file replaces the runtime file in
// one step: a copy that fails leaves the runtime file as it was.
TEST_F(SettingsCategories, ARestoreTheServiceRefusesReplacesTheRuntimeFileOrKeepsIt) {
  const std::u16string runtime = u"C:\\ProgramData\\Halvex\\PTX\\ptx.dat";
  const std::u16string defaults = u"C:\\Program Files\\Halvex\\PTX\\ptx.dat";
  const struct {
    const char* what;
    std::function<void()> prepare;  // the defaults file
    HRESULT hr;
    LONG result;
    std::string runtimeAfter;
  } cases[] = {
      {"the defaults are copied", [&] { PutFile(defaults, "shipped"); }, S_OK, HVERROR_SUCCESS, "shipped"},
      {"no defaults file", [&] { std::filesystem::remove_all(Host(defaults)); },
       HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), HVERROR_FAILED, "runtime"},
      {"a defaults folder that cannot be copied",
       [&] {
         std::filesystem::remove_all(Host(defaults));
         std::filesystem::create_directories(Host(defaults));
       },
       E_FAIL /* any failure */, HVERROR_FAILED, "runtime"},
  };
  // Every restore the service is asked for in this test is refused, so each Apply falls back to
  // replacing the file.
  service().AnswerRestores(E_FAIL, E_ACCESSDENIED);
  ptxtest::LogCapture log;
  std::size_t seen = 0;  // lines of the cases before
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a runtime file holding "runtime", so runtimeAfter shows whether the
    // replace happened.
    PutFile(runtime, "runtime");
    c.prepare();
    const auto security = Category(HVFWCONFIG_SECURITY_SETTINGS);
    EXPECT_EQ(Set(security, HVFW_SECURITY_SETTING_RESTORE_DEFAULTS, ATL::CComVariant(true)), HVERROR_SUCCESS);
    LONG result = 0;
    // Apply is called directly, not through Applied(), to check the HRESULT as well as the result
    // code.
    const HRESULT hr = security->Apply(&result);
    // E_FAIL in the table stands for any failed HRESULT, since a folder copy has no single fixed
    // code.
    if (c.hr == E_FAIL) EXPECT_TRUE(FAILED(hr));
    else EXPECT_EQ(hr, c.hr);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(FileBytes(runtime), c.runtimeAfter);
    auto lines = log.LinesOf(u"CHvFWSecuritySettings::Apply");
    // LinesOf returns every line captured so far, so the lines of earlier cases are dropped by
    // count before checking this one.
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(seen));
    seen += lines.size();
    // One line (the refused restore) on success, two (plus the failed replace) on failure. The
    // ASSERT stops the test before lines[0] or lines[1] is indexed on a wrong count.
    ASSERT_EQ(lines.size(), c.result == HVERROR_SUCCESS ? 1u : 2u);
    EXPECT_EQ(lines[0].level, 4);
    // rfind with position 0 tests for a prefix, so the message may carry more text after it;
    // 0x80070005 is E_ACCESSDENIED.
    EXPECT_EQ(lines[0].message.rfind("Failed to call CPTXSvcHelper::RestoreDefaults(): 0x80070005", 0), 0u)
        << lines[0].message;
    if (lines.size() == 2) {
      EXPECT_EQ(lines[1].message.rfind("Failed to call replace C:\\ProgramData\\Halvex\\PTX\\ptx.dat with "
                                       "C:\\Program Files\\Halvex\\PTX\\ptx.dat: 0x",
                                       0),
                0u)
          << lines[1].message;
    }
  }
}

TEST_F(SettingsCategories, NullOutPointersAreRefused) {
  // Covers the three named categories and, through the default branch of Category(), the
  // enable-firewall object.
  for (const LONG id : {100, 101, 102, 114}) {
    const auto category = Category(id);
    ATL::CComVariant value;
    LONG result = 0;
    // Each of the four out pointers is checked on its own: any one being null gives E_INVALIDARG.
    EXPECT_EQ(category->GetValue(0, nullptr, &result), E_INVALIDARG);
    EXPECT_EQ(category->GetValue(0, &value, nullptr), E_INVALIDARG);
    EXPECT_EQ(category->SetValue(0, ATL::CComVariant(1), nullptr), E_INVALIDARG);
    EXPECT_EQ(category->Apply(nullptr), E_INVALIDARG);
  }
  // Attaching nothing answers 0 and loads nothing.
  ATL::CComPtr<ATL::CComObject<CHvFWAlertSettings>> alerts;
  // Made without a root, so Attach is its first contact with settings.
  ASSERT_EQ(CreateConfigObject(alerts), S_OK);
  EXPECT_EQ(alerts->Attach(nullptr), FALSE);
  // Attaching a real root answers TRUE.
  EXPECT_EQ(alerts->Attach(root_.get()), TRUE);
}

}  // namespace
