// The application rules the engine keeps: the default applications, the rules of decided
// application events and the permission commands of other products.
#include "engine/tests/alert_fixture.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace engine_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A file with some content, its folders made as needed.
void MakeFile(const std::u16string& path, const std::string& content = "program") {
  // The search starts at index 3 to skip the drive part. For C:\Windows\system32\svchost.exe, the
  // first slash found is at 10, which creates C:\Windows, and the next creates
  // C:\Windows\system32. A failure for a folder that already exists is not checked.
  for (std::size_t slash = path.find(u'\\', 3); slash != std::u16string::npos; slash = path.find(u'\\', slash + 1))
    CreateDirectoryW(path.substr(0, slash).c_str(), nullptr);
  // CREATE_ALWAYS replaces an existing file. ASSERT_NE returns from this void helper, so a failure
  // stops the helper before anything is written.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << std::string(path.begin(), path.end());
  DWORD written = 0;
  WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(file);
}

// A copy of the rule of the path in the settings given; none when it holds none.
std::optional<CPTXAppRule> RuleOf(const CPTXSettings& settings, const std::u16string& path) {
  // The first rule whose path matches, ignoring case, is copied out. The copy stays valid after
  // the settings object is gone.
  for (const auto& rule : settings.appRules) {
    if (plat::EqualsNoCase(rule->path, path)) return *rule;
  }
  return std::nullopt;
}

// All rules for the path are counted, not just the first, so a duplicate left in the default
// settings shows up as a count above 1.
std::size_t RulesOf(const CPTXSettings& settings, const std::u16string& path) {
  return static_cast<std::size_t>(std::count_if(settings.appRules.begin(), settings.appRules.end(),
                                                [&](const auto& rule) { return plat::EqualsNoCase(rule->path, path); }));
}

class AppRules : public AlertCoreTest {
 protected:
  // The engine's in-memory settings are read through Read. What is saved on disk is checked
  // separately, by building a fresh CPTXSettings.
  std::optional<CPTXAppRule> Runtime(const std::u16string& path) {
    return engine.Read([&](CPTXSettings& s) { return RuleOf(s, path); });
  }
  void ClearRules() {
    engine.Edit([](CPTXSettings& s) { s.appRules.clear(); });
  }
};

// The same six names are made under system32, and also under SysWow64 in the second round.
constexpr const char16_t* kSystemProcesses[] = {u"services.exe", u"svchost.exe", u"lsass.exe",
                                                u"userinit.exe", u"wininit.exe", u"winlogon.exe"};

// ---- Default applications -------------------------------------------------------------

TEST_F(AppRules, SystemProcessesComeFromBothFoldersAndOnceWithoutSysWow64) {
  // Each round starts from no rules, so a rule found belongs to that round's
  // AddDefaultApplications call.
  for (const bool wow64 : {false, true}) {
    ClearRules();
    for (const char16_t* name : kSystemProcesses) {
      MakeFile(std::u16string(u"C:\\Windows\\system32\\") + name);
      if (wow64) MakeFile(std::u16string(u"C:\\Windows\\SysWow64\\") + name);
    }
    // The log count is taken before the call, so only this call's lines are counted. Six is one
    // line per system process missing from SysWow64.
    const int missingBefore = Count(u"Trying to add default application \"C:\\Windows\\SysWow64\\");
    // The browser argument names a file that does not exist; only the system processes matter
    // here.
    EXPECT_EQ(engine.AddDefaultApplications(u"C:\\None\\browser.exe"), S_OK);
    for (const char16_t* name : kSystemProcesses) {
      for (const std::u16string folder : {u"C:\\Windows\\system32\\", u"C:\\Windows\\SysWow64\\"}) {
        const auto rule = Runtime(folder + name);
        // A system32 rule is expected in both rounds, and a SysWow64 rule only when those files
        // were made.
        ASSERT_EQ(rule.has_value(), wow64 || folder.find(u"system32") != std::u16string::npos)
            << std::string(folder.begin(), folder.end()) << (wow64 ? " with" : " without") << " SysWow64";
        if (!rule) continue;
        EXPECT_EQ(rule->permission, PERMISSION_FULL);
        EXPECT_EQ(rule->system, 1);
        EXPECT_EQ(rule->communityPermission, 1u) << "unknown to the reputation service";
      }
    }
    EXPECT_EQ(Count(u"Trying to add default application \"C:\\Windows\\SysWow64\\") - missingBefore, wow64 ? 0 : 6);
  }
  // The host program's own rule is saved at once.
  WCHAR host[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, host, MAX_PATH);
  // A settings object built from the runtime file shows what was saved. The host program's rule is
  // there at once, as a non-system rule.
  const auto saved = RuleOf(CPTXSettings(FALSE, PTX_SETTINGS_RUNTIME, TRUE), host);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->permission, PERMISSION_FULL);
  EXPECT_EQ(saved->system, 0);
}

struct BrowserCase {
  const char* name;
  std::u16string argument;      // empty: the shell is asked
  std::u16string shellCommand;  // HKCR "http\shell\open\command"; empty: none
  DWORD rated;                  // the reputation service's local verdict
  std::u16string line;          // logged
  bool added;
  DWORD community;
};

// The browser's path comes from the argument or, failing that, from the HKCR http open command,
// which the cases quote and give arguments after. The service's local verdict then decides: 8 and
// 2 leave the browser out as BAD, 1 adds it, and 0 adds it with community permission 1.
TEST_F(AppRules, TheBrowserComesFromTheArgumentOrTheShellUnlessRatedBad) {
  const std::u16string browser = u"C:\\Program Files\\Web\\browser.exe";
  MakeFile(browser);
  const BrowserCase cases[] = {
      {"argument", browser, u"", 0, u"Default browser passed in: " + browser, true, 1},
      {"shell", u"", u"\"" + browser + u"\" -url \"%1\"", 0, u"AssocQueryString returned default browser: " + browser,
       true, 1},
      {"neither", u"", u"", 0, u"Failed to get http open command from AssocQueryString: 0x80070483", false, 0},
      {"rated exploit", browser, u"", 8,
       u"Default application \"" + browser + u"\" is marked as BAD in QX local database", false, 0},
      {"rated deny", browser, u"", 2,
       u"Default application \"" + browser + u"\" is marked as BAD in QX local database", false, 0},
      {"rated allow", browser, u"", 1, u"Default application \"" + browser + u"\" is added into rule list", true, 1},
  };
  for (const BrowserCase& c : cases) {
    ClearRules();
    // The http key is removed first so that a shell command from an earlier case cannot supply the
    // browser.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, u"http");
    if (!c.shellCommand.empty()) {
      ptxtest::UniqueKey key;
      ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"http\\shell\\open\\command", 0, nullptr, 0, KEY_WRITE, nullptr,
                                key.put(), nullptr),
                ERROR_SUCCESS);
      const auto bytes = ptxtest::Utf16Bytes(c.shellCommand + u'\0');
      ASSERT_EQ(RegSetValueExW(key.get(), nullptr, 0, REG_SZ, bytes.data(), static_cast<DWORD>(bytes.size())),
                ERROR_SUCCESS);
    }
    qx.SetVerdict(browser, qxapi_stand_in::Verdict{c.rated, 0, FALSE, 0});
    const int before = Count(c.line);
    engine.AddDefaultApplications(c.argument);
    // Each case must add exactly one new copy of its log line; the count taken before removes
    // lines from earlier cases.
    EXPECT_EQ(Count(c.line) - before, 1) << c.name;
    const auto rule = Runtime(browser);
    ASSERT_EQ(rule.has_value(), c.added) << c.name;
    if (!rule) continue;
    EXPECT_EQ(rule->permission, PERMISSION_FULL) << c.name;
    EXPECT_EQ(rule->system, 0) << c.name;
    EXPECT_EQ(rule->communityPermission, c.community) << c.name;
  }
}

// ---- Decided application events -------------------------------------------------------

TEST_F(AppRules, ADecidedBlockRecordsTheProcessUnlessTheServiceRatesItBad) {
  // The program folders are loaded so that the last case, under C:\Program Files\Halvex, is
  // recognised. That case is expected to get enableSq 0.
  engine.ProgramFolders().EnsureLoaded();
  struct Case {
    const char* name;
    std::u16string path;
    DWORD qxPermission;
    DWORD blockedProcessId;
    DWORD enableSq;
  };
  // A service permission of 1 keeps the blocked pid 4321. Permissions 0x8 and 0x2 store 0xFFFFFFFF
  // instead, while each rule still records the block, the service's permission and the MD5.
  const Case cases[] = {
      {"unknown program", u"C:\\Apps\\one.exe", 1, 4321, 1},
      {"exploit", u"C:\\Apps\\two.exe", 0x8, 0xFFFFFFFF, 1},
      {"deny", u"C:\\Apps\\three.exe", 0x2, 0xFFFFFFFF, 1},
      {"the maker's program folder", u"C:\\Program Files\\Halvex\\tool.exe", 1, 4321, 0},
  };
  BYTE seed = 1;
  for (const Case& c : cases) {
    // The seed increases by one each case, so each case's program has its own MD5.
    const CHvxAppEventPtr appEvent = NewEvent(c.path, seed++, 4321);
    appEvent->permission = PERMISSION_BLOCK_OR_ASK;
    appEvent->qxPermission = c.qxPermission;
    appEvent->action = FW_ACTION_BLOCK_AND_RESET_CONNECTION;
    engine.CompleteAppEvent(appEvent.get());
    const auto rule = Runtime(c.path);
    ASSERT_TRUE(rule.has_value()) << c.name;
    EXPECT_EQ(rule->permission, PERMISSION_BLOCK_OR_ASK) << c.name;
    EXPECT_EQ(rule->communityPermission, c.qxPermission) << c.name;
    EXPECT_EQ(rule->blockedProcessId, c.blockedProcessId) << c.name;
    EXPECT_EQ(rule->enableSq, c.enableSq) << c.name;
    EXPECT_EQ(rule->md5Hash, appEvent->md5) << c.name;
    // Saved with the program's rule.
    EXPECT_TRUE(RuleOf(CPTXSettings(FALSE, PTX_SETTINGS_RUNTIME, TRUE), c.path).has_value()) << c.name;
  }
  // There is one announcement per completed event, each with the application mask, and none made
  // while the settings lock was held.
  const auto changes = engine.Changes();
  ASSERT_EQ(changes.size(), std::size(cases));
  for (const auto& change : changes) {
    EXPECT_EQ(change.mask, PTX_SETTINGS_DIRTY_APPLICATION);
    EXPECT_FALSE(change.settingsLockHeld);
  }
}

// The event's path differs from the rule's only in case, yet it updates that rule. The permission,
// the service verdict and the MD5 are taken from the event, and the path takes the event's
// spelling. The external state moves from 0x10002 to 0x20002.
TEST_F(AppRules, AKnownProgramsRuleTakesTheDecisionAndMarksAnExternalPermissionOverridden) {
  engine.Edit([](CPTXSettings& s) {
    auto rule = std::make_unique<CPTXAppRule>();
    rule->path = u"C:\\Apps\\app.exe";
    rule->md5Hash = Hash(9);
    rule->permission = PERMISSION_FULL;
    rule->externalPermission = 0x10002;
    s.appRules.push_back(std::move(rule));
  });
  // Known by path, with a new MD5: the rule takes the permission, the verdict and the MD5.
  const CHvxAppEventPtr appEvent = NewEvent(u"C:\\APPS\\APP.EXE", 10, 77);
  appEvent->preExists = TRUE;
  appEvent->permission = PERMISSION_OUTBOUND_ONLY;
  appEvent->qxPermission = 0x4;
  appEvent->action = FW_ACTION_ALLOW;
  engine.CompleteAppEvent(appEvent.get());
  const auto rule = Runtime(u"C:\\Apps\\app.exe");
  ASSERT_TRUE(rule.has_value());
  EXPECT_EQ(rule->permission, PERMISSION_OUTBOUND_ONLY);
  EXPECT_EQ(rule->communityPermission, 0x4u);
  EXPECT_EQ(rule->externalPermission, 0x20002u) << "the user's choice over the other product's";
  EXPECT_EQ(rule->md5Hash, Hash(10));
  EXPECT_EQ(rule->path, u"C:\\APPS\\APP.EXE");
  // There is still one rule, so the case-different path updated the rule instead of adding a
  // second one.
  EXPECT_EQ(engine.Read([](CPTXSettings& s) { return s.appRules.size(); }), 1u);

  // A program said to be known whose rule is gone stores nothing and announces nothing.
  const CHvxAppEventPtr gone = NewEvent(u"C:\\Apps\\gone.exe", 20, 78);
  gone->preExists = TRUE;
  gone->permission = PERMISSION_FULL;
  gone->action = FW_ACTION_ALLOW;
  engine.CompleteAppEvent(gone.get());
  EXPECT_FALSE(Runtime(u"C:\\Apps\\gone.exe").has_value());
  EXPECT_EQ(engine.Changes().size(), 1u);
}

// The new event's MD5 (seed 30) matches the old rule's while its path differs. The old path's rule
// is removed and the new path holds the event's permission.
TEST_F(AppRules, ANewRuleReplacesTheRuleOfTheSameProgramUnderAnotherPath) {
  engine.Edit([](CPTXSettings& s) {
    auto rule = std::make_unique<CPTXAppRule>();
    rule->path = u"C:\\Old\\app.exe";
    rule->md5Hash = Hash(30);
    rule->permission = PERMISSION_FULL;
    s.appRules.push_back(std::move(rule));
  });
  const CHvxAppEventPtr appEvent = NewEvent(u"C:\\New\\app.exe", 30, 79);
  appEvent->permission = PERMISSION_BLOCK_OR_ASK;
  appEvent->action = FW_ACTION_BLOCK_AND_RESET_CONNECTION;
  engine.CompleteAppEvent(appEvent.get());
  EXPECT_FALSE(Runtime(u"C:\\Old\\app.exe").has_value());
  ASSERT_TRUE(Runtime(u"C:\\New\\app.exe").has_value());
  EXPECT_EQ(Runtime(u"C:\\New\\app.exe")->permission, PERMISSION_BLOCK_OR_ASK);
}

// With the application-events thread stopped, the raised ask is expected to get exactly one reply,
// an allow. No rule is stored and no settings change is announced.
TEST_F(AppRules, OnceOnlyDecisionsAreAnsweredButStoreNoRule) {
  InstallCore();
  StartThreads();
  // The thread takes no events: each is allowed once at once. Stopped as the engine stops
  // it, by the stop event: a thread already waiting does not look at its running flag.
  SetEvent(engine.ThreadsStopEvent());
  engine.ApplicationEvents().Stop();
  ASSERT_TRUE(engine.CFireCore::Init());
  hvxfwctl::EventSpec ask;
  ask.ruleUid = engine.GetHvxId(HVXID_ASK_POINTPRODUCT);
  ask.action = FW_ACTION_ASK_POINT_PRODUCT;
  ask.protocol = 6;
  ask.processId = 555;
  ask.md5 = Hash(40);
  ask.imagePath = u"C:\\Apps\\once.exe";
  ask.direction = FW_DIRECTION_OUTBOUND;
  ask.source = V4(10, 0, 0, 2);
  ask.destination = V4(93, 184, 216, 34);
  ask.sourcePort = 50000;
  ask.destinationPort = 443;
  // The ask is raised from one core thread, and the wait for callbacks makes sure the reply has
  // been made before it is checked.
  const std::vector<ULONGLONG> ids = Control().RaiseEvents({ask}, 1);
  ASSERT_TRUE(Control().WaitForCallbacks(std::chrono::milliseconds(ptxtest::kPatience).count()));
  ASSERT_EQ(ids.size(), 1u);
  const auto replies = Control().Replies();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].eventId, ids[0]);
  EXPECT_EQ(replies[0].action, static_cast<DWORD>(FW_ACTION_ALLOW));
  EXPECT_FALSE(Runtime(u"C:\\Apps\\once.exe").has_value());
  EXPECT_THAT(engine.Changes(), IsEmpty());
}

// ---- Permission commands of other products --------------------------------------------

constexpr char16_t kTarget[] = u"C:\\Apps\\target.exe";

// Each case builds a starting state from a runtime rule and the default file, runs one command (0
// set, 1 delete, 2 ask again, or unknown), and states the result and the rules afterwards.
struct CommandCase {
  const char* name;
  std::optional<DWORD> runtimeExternal;  // the runtime rule (FULL) with this external state; none: no rule
  bool inDefaults;                       // the default settings hold a rule (FULL) for the path
  LONG command;
  LONG permission;
  HRESULT result;
  // The runtime rule afterwards: none, or its permission, external permission and source.
  std::optional<DWORD> permissionAfter;
  DWORD externalAfter;
  std::u16string productAfter;
  std::size_t defaultRulesAfter;  // rules for the path in the default settings
  std::optional<DWORD> defaultPermissionAfter;
};

// Printing only the name keeps gtest's messages short for a case holding many fields.
void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.name; }

// The parameterised suite reuses AppRules' helpers Runtime and ClearRules.
class PermissionCommands : public AppRules, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(PermissionCommands, ChangeTheRuleAndTheDefaultSettings) {
  const CommandCase& c = GetParam();
  // The runtime settings are made before the default settings exist (a missing runtime
  // file would be read from them).
  ClearRules();
  // The runtime rule starts with another product name and blocked pid 99. This shows whether the
  // command replaced the name, and commands 0 and 2 must reset the pid to 0.
  if (c.runtimeExternal) {
    engine.Edit([&](CPTXSettings& s) {
      auto rule = std::make_unique<CPTXAppRule>();
      rule->path = kTarget;
      rule->permission = PERMISSION_FULL;
      rule->externalPermission = *c.runtimeExternal;
      rule->productName = u"Earlier";
      rule->blockedProcessId = 99;
      s.appRules.push_back(std::move(rule));
    });
  }
  if (c.inDefaults) {
    CPTXSettings defaults(FALSE, PTX_SETTINGS_DEFAULT, TRUE);
    // The default file gets one FULL rule for the target, saved directly and not through the
    // engine.
    defaults.appRules.push_back(CPTXAppRule::CreateForPath(kTarget, PERMISSION_FULL, 0));
    ASSERT_EQ(defaults.Save(PTX_SETTINGS_DIRTY_APPLICATION, 0, FALSE), S_OK);
  }

  EXPECT_EQ(engine.UpdateApplicationPermission(kTarget, c.command, c.permission, u"Suite Product"), c.result);

  const auto rule = Runtime(kTarget);
  ASSERT_EQ(rule.has_value(), c.permissionAfter.has_value());
  if (rule) {
    EXPECT_EQ(rule->permission, *c.permissionAfter);
    EXPECT_EQ(rule->externalPermission, c.externalAfter);
    EXPECT_EQ(rule->productName, c.productAfter);
    EXPECT_EQ(rule->system, 0);
    if (c.command == 0 || c.command == 2) {
      EXPECT_EQ(rule->blockedProcessId, 0u);
    }
  }
  // The default file is read again from disk after the command, so the engine's writes to it are
  // what is checked.
  const CPTXSettings defaults(FALSE, PTX_SETTINGS_DEFAULT, TRUE);
  EXPECT_EQ(RulesOf(defaults, kTarget), c.defaultRulesAfter);
  if (c.defaultPermissionAfter) {
    ASSERT_TRUE(RuleOf(defaults, kTarget).has_value());
    EXPECT_EQ(RuleOf(defaults, kTarget)->permission, *c.defaultPermissionAfter);
  }
  // Saved, pushed and announced exactly when the runtime rules changed.
  const bool changed = c.result == S_OK;
  EXPECT_EQ(engine.Changes().size(), changed ? 1u : 0u);
  const auto saved = RuleOf(CPTXSettings(FALSE, PTX_SETTINGS_RUNTIME, TRUE), kTarget);
  if (changed) {
    EXPECT_EQ(saved.has_value(), rule.has_value());
  }
  if (c.result == E_INVALIDARG) {
    EXPECT_FALSE(saved.has_value()) << "nothing is saved";
  }
}

// In these cases, the external permission after a command holds the command's permission in its
// low bits, with 0x1 above after a command and 0x2 where the user changed it. For example, a set
// of 1 gives 0x10001, and ask again gives 0x100 with 0x10100. After the user's change, a set keeps
// permission 2 and the external 0x20002, and a delete only clears the external state.
INSTANTIATE_TEST_SUITE_P(
    Commands, PermissionCommands,
    ::testing::Values(
        CommandCase{"SetWithoutARule", {}, false, 0, 1, S_OK, 1, 0x10001, u"Suite Product", 1, 1},
        CommandCase{"SetOverAnEarlierCommand", 0x10002, true, 0, 1, S_OK, 1, 0x10001, u"Suite Product", 1, 1},
        CommandCase{"SetAfterTheUserChangedIt", 0x20002, false, 0, 0, S_OK, 2, 0x20002, u"Suite Product", 1, 2},
        CommandCase{"DeleteARuleSetByCommand", 0x10002, true, 1, 0, S_OK, {}, 0, u"", 0, {}},
        CommandCase{"DeleteAfterTheUserChangedItClearsOnlyTheExternalPermission", 0x20002, false, 1, 0, S_OK, 2, 0,
                    u"", 0, {}},
        CommandCase{"DeleteWithoutARuleAnywhere", {}, false, 1, 0, S_FALSE, {}, 0, u"", 0, {}},
        CommandCase{"DeleteARuleOnlyTheDefaultsHold", {}, true, 1, 0, S_FALSE, {}, 0, u"", 0, {}},
        CommandCase{"AskAgainAppendsToTheDefaults", 0, true, 2, 2, S_OK, 0x100, 0x10100, u"Earlier", 2, {}},
        CommandCase{"UnknownCommandChangesNothing", {}, false, 5, 2, E_INVALIDARG, {}, 0, u"", 0, {}}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

// The engine keeps the default settings between commands: whatever another writer put in
// their file meanwhile (a rule of its own, or nothing at all) is what the next command
// changes, and the engine's own earlier changes stay.
TEST_F(AppRules, CommandsChangeTheDefaultFileAsItStandsWhoeverWroteItLast) {
  ClearRules();
  constexpr char16_t kFirst[] = u"C:\\Apps\\first.exe";
  constexpr char16_t kSecond[] = u"C:\\Apps\\second.exe";
  constexpr char16_t kOther[] = u"C:\\Apps\\other.exe";
  // The default file is read from disk on each call, so each check sees what the last writer left.
  const auto defaultPaths = [] {
    std::vector<std::u16string> paths;
    for (const auto& rule : CPTXSettings(FALSE, PTX_SETTINGS_DEFAULT, TRUE).appRules) paths.push_back(rule->path);
    return paths;
  };
  // This plays another writer: it replaces the whole default file with FULL rules for the given
  // paths. The ASSERT inside returns only from the lambda, which is why the callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  const auto replaceDefaults = [](const std::vector<std::u16string>& paths) {
    CPTXSettings other(FALSE, PTX_SETTINGS_DEFAULT, TRUE);
    other.appRules.clear();
    for (const auto& path : paths) other.appRules.push_back(CPTXAppRule::CreateForPath(path, PERMISSION_FULL, 0));
    ASSERT_EQ(other.Save(PTX_SETTINGS_DIRTY_APPLICATION, 0, FALSE), S_OK);
  };

  ASSERT_EQ(engine.UpdateApplicationPermission(kFirst, 0, PERMISSION_FULL, u"Suite Product"), S_OK);
  ASSERT_EQ(engine.UpdateApplicationPermission(kSecond, 0, PERMISSION_FULL, u"Suite Product"), S_OK);
  // Two set commands append in order, so the file holds first then second.
  EXPECT_THAT(defaultPaths(), ElementsAre(kFirst, kSecond));

  ASSERT_NO_FATAL_FAILURE(replaceDefaults({kOther}));
  // After the other writer's file replaced the engine's, kFirst is gone. The set of kSecond is
  // appended to kOther instead of bringing kFirst back.
  ASSERT_EQ(engine.UpdateApplicationPermission(kSecond, 0, PERMISSION_OUTBOUND_ONLY, u"Suite Product"), S_OK);
  EXPECT_THAT(defaultPaths(), ElementsAre(kOther, kSecond));
  // Deleting kFirst, which the current file does not hold, leaves the file as it was.
  ASSERT_EQ(engine.UpdateApplicationPermission(kFirst, 1, 0, u"Suite Product"), S_OK);
  EXPECT_THAT(defaultPaths(), ElementsAre(kOther, kSecond));

  ASSERT_NO_FATAL_FAILURE(replaceDefaults({}));
  // An ask-again command on an empty file leaves just kSecond.
  ASSERT_EQ(engine.UpdateApplicationPermission(kSecond, 2, 0, u"Suite Product"), S_OK);
  EXPECT_THAT(defaultPaths(), ElementsAre(kSecond));

  // With the default file removed, the next set writes a file holding only kFirst.
  std::filesystem::remove(HostPath("C/Program Files/Halvex/PTX/ptx.dat"));
  ASSERT_EQ(engine.UpdateApplicationPermission(kFirst, 0, PERMISSION_FULL, u"Suite Product"), S_OK);
  EXPECT_THAT(defaultPaths(), ElementsAre(kFirst));
}

TEST_F(AppRules, ADefaultFileThatCannotBeReadIsLeftAsItIs) {
  ClearRules();
  const auto file = HostPath("C/Program Files/Halvex/PTX/ptx.dat");
  std::filesystem::create_directories(file.parent_path());
  const std::string unreadable = "not a settings file";
  std::ofstream(file, std::ios::binary) << unreadable;
  // The file holds bytes that are not settings. The command still changes the runtime rules, and
  // the file keeps exactly its earlier bytes.
  EXPECT_EQ(engine.UpdateApplicationPermission(kTarget, 0, PERMISSION_FULL, u"Suite Product"), S_OK);
  EXPECT_TRUE(Runtime(kTarget).has_value()) << "the runtime rules take the command";
  std::ifstream in(file, std::ios::binary);
  const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(after, unreadable);
}

}  // namespace
}  // namespace engine_test
