// The pre-scan: the programs it takes from each place, the rules it makes and keeps, its
// stop from another process, and what it saves and asks with the session active or not.
#include "alert/tests/prescan/prescan_fixture.h"
#include "shared/crypto/file_digest.h"
#include "shared/tests/logging/log_capture.h"
#include "shared/tests/service_double.h"

#include <ptxtest/child_process.h>
#include <ptxtest/patience.h>
#include <ptxtest/services.h>
#include <ptxtest/shell_link_file.h>
#include <wtsapi32.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

namespace {

using prescantest::PreScanTest;
using prescantest::RunningProgram;
using prescantest::SavedRule;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// Id of the simulated process whose image is kTool. It is used by the test where the same program
// is both running and started from a Run entry.
constexpr DWORD kToolProcess = 0x7FFF0101;
constexpr char16_t kTool[] = u"C:\\Tools\\Tool.exe";
// The database journal the scan must leave in place. The session tests write it and check it still
// exists afterwards.
constexpr char16_t kJournal[] = u"C:\\ProgramData\\Halvex\\Quorvant\\data\\QxLocal.xdb-journal";

class PreScan : public PreScanTest {};


// A stop set by another process before the scan starts makes the scan return 1. The exit hook is
// called once with 0xFFFFFFFF, the reputation service is asked nothing and no post-scan file is
// written.
TEST_F(PreScan, AStopSignalledByAnotherProcessEndsTheScanAtTheFirstCandidate) {
  Program(kTool);
  RunEntry(u"Tool", kTool);
  // Manual reset and unsignalled. The event is made here so the child can open it by name. Because
  // it is manual-reset, it stays signalled until the scan checks it.
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, u"Global\\ptxalert_stop_prescan");
  ASSERT_NE(stop, nullptr);
  {
    // The child reports ready only if it could both open and set the event. A failed SetEvent
    // therefore fails WaitReady instead of letting the scan run unstopped.
    ptxtest::ChildProcess updater([](const ptxtest::ChildProcess::Link& link) {
      HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\ptxalert_stop_prescan");
      if (event != nullptr && SetEvent(event)) link.Ready();
    });
    ASSERT_TRUE(updater.WaitReady());
  }
  // A zero timeout only reads the event's state. It confirms the stop is already set before Scan
  // starts.
  ASSERT_EQ(WaitForSingleObject(stop, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(Scan(), 1u);
  EXPECT_THAT(exits_, ElementsAre(0xFFFFFFFFu)) << "once, at the first candidate";
  EXPECT_THAT(Asked(), IsEmpty());
  EXPECT_FALSE(PostScanFileExists()) << "nothing saved";
  CloseHandle(stop);
}

// kTool is found twice, as a running process and through a quoted Run command with arguments. It
// still yields a single rule with permission 2 and the verdict's flags as community permission.
TEST_F(PreScan, AProgramFoundTwiceYieldsOneRuleWithFullAccess) {
  Program(kTool, HVQX_APP_ALLOW | HVQX_APP_QUESTION);
  RunningProgram running(kToolProcess, kTool);
  RunEntry(u"Tool", u"\"C:\\Tools\\Tool.exe\" -background");
  EXPECT_EQ(Scan(), 1u);
  EXPECT_THAT(exits_, IsEmpty());
  EXPECT_THAT(PostScanRules(), ElementsAre(NewRule(kTool, HVQX_APP_ALLOW | HVQX_APP_QUESTION)));
  // The hash must not be all zeros. Otherwise both sides of the comparison above could match
  // without any hash having been read.
  EXPECT_NE(NewRule(kTool).md5, std::u16string(32, u'0'));
}

// Allow, maker and signature-only verdicts are taken, the last with HVQX_APP_SIGNED. Question,
// unknown and deny verdicts are not, and deny wins even when the program is signed.
TEST_F(PreScan, TheReputationVerdictDecidesWhichProgramsAreTaken) {
  const struct {
    const char16_t* path;
    qxapi_stand_in::Verdict verdict;
    std::optional<DWORD> taken;  // the rule's community permission
  } cases[] = {
      {u"C:\\Tools\\allowed.exe", {HVQX_APP_ALLOW}, HVQX_APP_ALLOW},
      {u"C:\\Tools\\maker.exe", {HVQX_APP_HALVEX}, HVQX_APP_HALVEX},
      // Known only by its signature, a program still gets full access.
      {u"C:\\Tools\\signed.exe", {0, 0, TRUE}, HVQX_APP_SIGNED},
      {u"C:\\Tools\\questioned.exe", {HVQX_APP_QUESTION}, std::nullopt},
      {u"C:\\Tools\\denied.exe", {HVQX_APP_DENY, 0, TRUE}, std::nullopt},
      {u"C:\\Tools\\unknown.exe", {}, std::nullopt},
  };
  std::vector<SavedRule> expected;
  for (const auto& c : cases) {
    WriteFile(c.path);
    qx_.SetVerdict(c.path, c.verdict);
    // Each Run entry is named by the path and runs it with no arguments.
    RunEntry(c.path, c.path);
    if (c.taken) expected.push_back(NewRule(c.path, *c.taken));
  }
  Scan();
  EXPECT_THAT(PostScanRules(), ::testing::UnorderedElementsAreArray(expected));
}

TEST_F(PreScan, AKnownRuleKeepsItsHashOrTakesTheNewOneWithFullAccess) {
  const std::u16string same = u"C:\\Tools\\Same.exe";
  const std::u16string changed = u"C:\\Tools\\Changed.exe";
  Program(same);
  Program(changed, HVQX_APP_HALVEX, "version 1");
  const std::u16string oldHash = GetFileMd5Hex(changed.c_str());
  // The stored paths differ in case from the files, so rules must match their programs regardless
  // of case. Only the saved settings matter here, and the returned XML is dropped.
  SettingsWith({{u"c:\\tools\\same.exe", same}, {u"C:\\TOOLS\\changed.exe", changed}});
  Program(changed, HVQX_APP_HALVEX, "version 2");
  RunEntry(u"Same", same);
  RunEntry(u"Changed", changed);
  Scan();
  const auto rules = PostScanRules();
  ASSERT_EQ(rules.size(), 2u);
  // The rule whose hash still matches keeps its stored path and its permission 0, community
  // permission 0 and enablesq 1. The changed one keeps its stored path but gets permission 2, the
  // verdict's flags and the new hash.
  EXPECT_EQ(rules[0], (SavedRule{u"c:\\tools\\same.exe", 0, 0, 1, 0, 0, GetFileMd5Hex(same.c_str())}))
      << "untouched";
  EXPECT_EQ(rules[1],
            (SavedRule{u"C:\\TOOLS\\changed.exe", 2, HVQX_APP_HALVEX, 1, 0, 0, GetFileMd5Hex(changed.c_str())}));
  EXPECT_NE(rules[1].md5, oldHash);
}

// Programs under the maker's own folder or its common-files folder get rules with enablesq 0 and
// the allow flag. own has no Run entry and is found by the folder walk alone. other only shares
// the start of the folder name, so it is treated like any program.
TEST_F(PreScan, ProgramsBelowTheMakersFoldersGetNoReputationChecks) {
  const std::u16string own = u"C:\\Program Files\\Halvex\\Suite\\agent.exe";
  const std::u16string shared = u"C:\\Program Files (x86)\\Common Files\\Halvex\\updater.exe";
  const std::u16string other = u"C:\\Program Files\\HalvexTools\\tool.exe";
  Program(own);
  Program(shared);
  Program(other);
  RunEntry(u"Shared", shared);
  RunEntry(u"Other", other);
  Scan();
  EXPECT_THAT(PostScanRules(), UnorderedElementsAre(NewRule(own, HVQX_APP_ALLOW, 0), NewRule(shared, HVQX_APP_ALLOW, 0),
                                                    NewRule(other)));
}

TEST_F(PreScan, CommandLinesResolveToTheProgramTheyStart) {
  ptxtest::LogCapture log;
  const std::u16string quoted = u"C:\\Program Files\\Tool Suite\\quoted.exe";
  const std::u16string plain = u"C:\\Tools\\plain.exe";
  const std::u16string whole = u"C:\\Program Files\\Tool Suite\\whole name.exe";
  // Given only by file name in the Run entry.
  const std::u16string searched = u"C:\\Windows\\searched.exe";  // found by the path search
  const std::u16string nt = u"C:\\Tools\\nt.exe";
  const std::u16string host = u"C:\\Windows\\System32\\svchost.exe";
  // "C:\\Tools\\" is 9 characters, plus 247 plus 4 for ".exe", which gives 260. The assertion
  // below checks this. The file itself is not written.
  const std::u16string longName = u"C:\\Tools\\" + std::u16string(247, u'x') + u".exe";  // 260 characters
  for (const auto& path : {quoted, plain, whole, searched, nt, host}) Program(path);
  ASSERT_EQ(longName.size(), 260u);
  const std::pair<const char16_t*, std::u16string> entries[] = {
      {u"Quoted", u"\"" + quoted + u"\" --minimized \"C:\\Other Place\\x.exe\""},
      {u"Plain", plain + u" -x"},
      {u"Whole", whole},
      {u"Searched", u"searched.exe /y"},
      {u"Nt", u"\"\\??\\" + nt + u"\" -z"},
      {u"Host", host + u" -k netsvcs"},
      {u"Long", longName},
      {u"Missing", u"C:\\Tools\\missing.exe -q"},
  };
  for (const auto& [name, command] : entries) RunEntry(name, command);
  Scan();
  EXPECT_THAT(PostScanRules(),
              UnorderedElementsAre(NewRule(quoted), NewRule(plain), NewRule(whole), NewRule(searched), NewRule(nt)));
  // A Program call gave the service host a verdict, but it gets no rule and no reputation query.
  EXPECT_THAT(Asked(), Not(Contains(host))) << "never asked about";
  const auto failures = log.LinesOf(u"CAutoPreScan::EnumRunKey");
  const ptxtest::LogLine failure{4, u"CAutoPreScan::EnumRunKey", "Adding EXE Failed."};
  // Of all eight lines, exactly the long one and the missing one are logged at level 4 as failed
  // additions.
  EXPECT_EQ(std::count(failures.begin(), failures.end(), failure), 2)
      << "the long line and the missing program";
}

// Programs come from an installed service's command, the open commands of the HTTP and mailto
// handlers, start-up shortcuts and the maker's install folder. Setup programs under the install
// folder's Temp subfolder get no rule.
TEST_F(PreScan, ServicesDefaultProgramsShortcutsAndFoldersAreExamined) {
  const std::u16string service = u"C:\\Tools\\service.exe";
  const std::u16string browser = u"C:\\Program Files\\Browser\\browser.exe";
  const std::u16string mail = u"C:\\Tools\\mail.exe";
  Program(browser);
  Program(mail);
  // An empty value name writes the key's default value. Because it is REG_EXPAND_SZ, the expected
  // rule for browser shows %ProgramFiles% expanded to C:\Program Files.
  SetText(HKEY_CLASSES_ROOT, u"HTTP\\shell\\open\\command", u"", u"\"%ProgramFiles%\\Browser\\browser.exe\" -- \"%1\"",
          REG_EXPAND_SZ);
  SetText(HKEY_CLASSES_ROOT, u"mailto\\shell\\open\\command", u"", mail + u" /mailurl:%1");
  const std::u16string linked = u"C:\\Tools\\linked.exe";
  const std::u16string installed = u"C:\\Program Files\\Halvex\\Suite\\main.exe";
  const std::u16string inTemp = u"C:\\Program Files\\Halvex\\Suite\\Temp\\setup.exe";
  for (const auto& path : {service, linked, installed, inTemp}) Program(path);
  ptxtest::InstallService(u"ToolService", u"\"" + service + u"\" -service");
  const std::u16string startup = u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp\\";
  // The upper-case .LNK extension is still read as a shortcut. The broken file holds ten plain
  // bytes and yields nothing.
  ASSERT_TRUE(ptxtest::WriteFileBytes(startup + u"Linked.LNK", ptxtest::LinkFileBytes(linked)));
  ASSERT_TRUE(ptxtest::WriteFileBytes(startup + u"Broken.lnk", {'n', 'o', 't', ' ', 'a', ' ', 'l', 'i', 'n', 'k'}));
  Scan();
  EXPECT_THAT(PostScanRules(), UnorderedElementsAre(NewRule(service), NewRule(browser), NewRule(mail), NewRule(linked),
                                                    NewRule(installed, HVQX_APP_ALLOW, 0)));
}

// Two links back to the start-up folder would make the walk endless (2^n paths n levels
// down), and a walk without links can still go deep: links to folders are not followed,
// folders deeper than the walk's limit are not walked.
TEST_F(PreScan, TheFolderWalkFollowsNoLinkToAFolderAndStopsAtItsDepth) {
  const std::u16string startup = u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp";
  const std::u16string top = startup + u"\\top.exe";
  Program(top);
  const auto host = plat::HostPathOf(startup).value();
  std::filesystem::create_directory_symlink(host, host / "back");
  std::filesystem::create_directory_symlink(host, host / "again");
  std::u16string deep = startup;
  // Example: if kMaxScanDepth were 3, deep is StartUp\d\d\d. deepest.exe lies at that depth and is
  // found, while too-deep.exe lies one level below and is not.
  for (unsigned level = 1; level <= CAutoPreScan::kMaxScanDepth; ++level) deep += u"\\d";
  const std::u16string deepest = deep + u"\\deepest.exe";
  Program(deepest);
  Program(deep + u"\\d\\too-deep.exe");
  // Run on another thread, so that an endless walk shows up as a timeout after kPatience instead
  // of hanging the test.
  auto scan = std::async(std::launch::async, [this] { return Scan(); });
  if (scan.wait_for(ptxtest::kPatience) != std::future_status::ready) {
    // Stopped as another process stops the scan, so that the test ends.
    HANDLE stop = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\ptxalert_stop_prescan");
    if (stop != nullptr) SetEvent(stop), CloseHandle(stop);
    // The scan thread must finish before the fixture it uses is torn down.
    scan.wait();
    FAIL() << "the walk did not end";
  }
  EXPECT_THAT(PostScanRules(), UnorderedElementsAre(NewRule(top), NewRule(deepest)));
}

// Terminated "Install Dir": its parent folder is searched, so both programs are found.
// Unterminated: the folder as stored, so only ptx.exe. Empty value: nothing. No value: the default
// place, whose rule has enablesq 0.
TEST_F(PreScan, TheInstallFolderSetsWhereTheMakersProgramsAreLookedFor) {
  const std::u16string inProduct = u"D:\\Apps\\Halvex\\PTX\\ptx.exe";
  const std::u16string beside = u"D:\\Apps\\Halvex\\Other\\other.exe";
  const std::u16string defaultPlace = u"C:\\Program Files\\Halvex\\Suite\\main.exe";
  for (const auto& path : {inProduct, beside, defaultPlace}) Program(path);
  const struct {
    const char* what;
    std::optional<std::u16string> value;  // nothing: no value
    bool terminated;
    std::vector<std::u16string> found;
  } cases[] = {
      {"no value: the program-files folder", std::nullopt, true, {}},
      {"stored with its terminator: its parent", u"D:\\Apps\\Halvex\\PTX", true, {inProduct, beside}},
      {"stored without: as it stands", u"D:\\Apps\\Halvex\\PTX", false, {inProduct}},
      {"empty: nothing", u"", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears any value from the previous case. The result is not checked because the key may not
    // exist yet.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\PTX");
    if (c.value) SetText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\PTX", u"Install Dir", *c.value, REG_SZ, c.terminated);
    // A manager of its own for each run: a session monitor, once stopped, leaves the
    // session inactive.
    manager_.reset();
    // Rebuilt on the bus for each case, so every scan gets a fresh session monitor.
    manager_.emplace(bus_);
    Scan();
    std::vector<SavedRule> expected;
    for (const auto& path : c.found) expected.push_back(NewRule(path));
    // Only the default place gives the allow rule with enablesq 0. Programs found through the
    // install value get ordinary rules.
    if (!c.value) expected.push_back(NewRule(defaultPlace, HVQX_APP_ALLOW, 0));
    EXPECT_THAT(PostScanRules(), ::testing::UnorderedElementsAreArray(expected));
  }
}

// Session changes and the service the scan reports to.
class PreScanSession : public PreScanTest {
 protected:
  // A service double that counts merge requests. It runs onRead on each settings read before
  // answering, which lets a test act in the middle of the scan.
  class ScanService : public ptxtest::ServiceDouble {
   public:
    STDMETHODIMP MergeScanResults() override {
      ++merges;
      return S_OK;
    }
    STDMETHODIMP GetSettings(LONG type, BSTR* xml) override {
      if (onRead) onRead();
      return ServiceDouble::GetSettings(type, xml);
    }
    std::atomic<int> merges{0};
    std::function<void()> onRead;
  };

  // Known and new programs, the journal of the reputation database.
  void Prepare() {
    // Known gets a stored rule in the service's settings, while New exists only as a Run entry.
    // The journal is written so the tests can check the scan leaves it alone.
    Program(kKnown);
    Program(kNew);
    service_.service().PutSettings(SettingsWith({{kKnownRulePath, kKnown}}));
    RunEntry(u"Known", kKnown);
    RunEntry(u"New", kNew);
    WriteFile(kJournal, "journal");
  }

  static constexpr char16_t kKnown[] = u"C:\\Tools\\Known.exe";
  static constexpr char16_t kKnownRulePath[] = u"c:\\tools\\known.exe";
  static constexpr char16_t kNew[] = u"C:\\Tools\\New.exe";
  ptxtest::ServedService<ScanService> service_;
};

TEST_F(PreScanSession, AnActiveSessionSavesKnownAndNewRulesAndAsksForTheMergeOnce) {
  Prepare();
  Scan();
  // The known rule is saved exactly as stored. The new program gets a fresh rule after it.
  EXPECT_THAT(PostScanRules(),
              ElementsAre(SavedRule{kKnownRulePath, 0, 0, 1, 0, 0, GetFileMd5Hex(kKnown)}, NewRule(kNew)));
  EXPECT_EQ(service_.service().merges.load(), 1);
  EXPECT_TRUE(std::filesystem::exists(plat::HostPathOf(kJournal).value()));
}

TEST_F(PreScanSession, AConsoleDisconnectStopsTheScannersAndNoMergeIsAsked) {
  Prepare();
  DWORD session = 0;
  // The disconnect must name the session this process runs in, or the monitor would not treat its
  // own session as changed.
  ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
  // The disconnect reaches the scan's session monitor while the settings are read, before
  // any scanner runs.
  service_.service().onRead = [&] {
    // Wait until the monitor is registered, or the change could be sent before anyone receives it.
    auto& monitor = manager_->m_wtsMonitor;
    ASSERT_TRUE(ptxtest::Eventually([&] { return monitor.m_bRegistered.load(); }));
    ASSERT_TRUE(plat::WriteSessionChange(WTS_CONSOLE_DISCONNECT, session));
    // Holding the settings read until the session counts as inactive makes the scan see the
    // disconnect before any scanner starts.
    ASSERT_TRUE(ptxtest::Eventually([&] { return !monitor.IsSessionActive(); }));
  };
  ptxtest::LogCapture log;
  Scan();
  // Only the known rule read from the settings is saved. The new program is never looked at, and
  // no merge is asked for.
  EXPECT_THAT(PostScanRules(), ElementsAre(SavedRule{kKnownRulePath, 0, 0, 1, 0, 0, GetFileMd5Hex(kKnown)}));
  EXPECT_THAT(Asked(), IsEmpty()) << "no scanner ran";
  EXPECT_EQ(service_.service().merges.load(), 0);
  EXPECT_TRUE(std::filesystem::exists(plat::HostPathOf(kJournal).value())) << "another component's file";
  const ptxtest::LogLine left{
      3, u"CAutoPreScan::PreScanApplications",
      "Journal file left in place: C:\\ProgramData\\Halvex\\Quorvant\\data\\QxLocal.xdb-journal"};
  // A level-3 line names the journal as left in place.
  EXPECT_THAT(log.LinesOf(u"CAutoPreScan::PreScanApplications"), Contains(left));
}

}  // namespace
