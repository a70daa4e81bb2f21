/*
 * Tests the ETW logger CETWLogging and its application properties against real trace sessions.
 * ScopedTraceSession opens a session whose file Events reads back, and Decode splits each record
 * into the fields the logger writes. Some tests enable the session before StartedLogger registers
 * the provider, so the logger takes the session's level at once. Others start the logger first and
 * see the settings only when the session enables the provider. Registry values under the provider
 * key, written with SetDword, are checked to win over what a session asks for.
 */
#include "shared/logging/etw_app_properties.h"
#include "shared/logging/etw_logging.h"
#include "shared/logging/etw_record.h"
#include "shared/registry/obfuscated_reg_key.h"

#include "shared/tests/logging/log_fixture.h"

#include <ptxtest/event_trace.h>
#include <win32/base/bytes.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using ETWLogging::CETWLogging;
using ETWLogging::internal::ETWAppProperties;
using ptxtest::ScopedTraceSession;

// The same path is the default trace file of ETWAppProperties (checked below), so Events reads
// what a session under kSessionName records.
constexpr char16_t kTraceFile[] = u"C:\\ProgramData\\Halvex\\HVLOGS\\ETW\\hvlogs.etl";
constexpr char16_t kSessionName[] = u"Halvex.{E4367DA7-2B80-47f3-86D2-7626A18FC6F4}";
// {E16CA450-55CC-11E0-B8AF-0800200C9A66}
constexpr GUID kProvider = {0xE16CA450, 0x55CC, 0x11E0, {0xB8, 0xAF, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66}};
// RegistrySettingsOverrideTheSession deletes this key's whole tree before each of its cases.
constexpr char16_t kProviderKey[] = u"SOFTWARE\\Halvex\\Logging\\Provider";

// An event of the ETW logger, decoded.
struct LogEvent {
  ptxtest::TraceRecord raw;
  DWORD processId = 0;
  DWORD threadId = 0;
  std::u16string image;
  std::u16string file;
  std::u16string function;
  int line = 0;
  std::u16string loggingModule;
  std::u16string version;
  std::u16string group;
  // The length the logger wrote into the record. It counts a terminator the message kept after
  // being cut, so it can exceed the visible text by one.
  std::uint64_t messageLength = 0;
  std::string message;
};

// Only records with exactly two fields decode. The first field is read in order: two 32-bit ids,
// three texts each prefixed by a 16-bit length, a 32-bit line, three more such texts and a 64-bit
// message length. The second field is the message's raw bytes.
std::optional<LogEvent> Decode(const ptxtest::TraceRecord& raw) {
  if (raw.fields.size() != 2) return std::nullopt;
  plat::ByteReader in(raw.fields[0]);
  const auto text = [&in] { return in.Text16(in.U16()); };
  LogEvent event;
  event.raw = raw;
  event.processId = in.U32();
  event.threadId = in.U32();
  event.image = text();
  event.file = text();
  event.function = text();
  event.line = static_cast<int>(in.U32());
  event.loggingModule = text();
  event.version = text();
  event.group = text();
  event.messageLength = in.U64();
  event.message.assign(raw.fields[1].begin(), raw.fields[1].end());
  // A read past the end or any byte left over means the layout differs, so the record is rejected
  // rather than half decoded.
  if (!in.Ok() || in.Remaining() != 0) return std::nullopt;
  return event;
}

// A missing or unreadable trace file gives an empty list, which tests read as no events. A record
// that fails to decode fails the test but is skipped.
std::vector<LogEvent> Events(std::u16string_view traceFile = kTraceFile) {
  std::vector<LogEvent> events;
  const auto trace = ptxtest::ReadTraceFile(traceFile);
  if (!trace) return events;
  for (const auto& record : trace->records) {
    auto event = Decode(record);
    EXPECT_TRUE(event) << "an event that does not decode";
    if (event) events.push_back(std::move(*event));
  }
  return events;
}

class EtwLogger : public ptxtest::LogMachineTest {
 protected:
  // The session writes its file into this folder, so it must exist before any session opens.
  EtwLogger() { CreateDirectories(u"C:\\ProgramData\\Halvex\\HVLOGS\\ETW"); }

  static void CreateDirectories(std::u16string_view path) { std::filesystem::create_directories(Host(path)); }

  // The engine library's logger, started: its provider is registered.
  std::unique_ptr<CETWLogging> StartedLogger() {
    auto logger = std::make_unique<CETWLogging>();
    // The group "PTX" with the engine module makes the component name "PTX\\PtxEvt" that the first
    // test checks.
    EXPECT_EQ(logger->Initialize(u"PTX", Engine(), nullptr), ERROR_SUCCESS);
    // Registering the provider here means a session enabled earlier hands over its level during
    // this call.
    EXPECT_EQ(logger->EnsureStarted(), ERROR_SUCCESS);
    return logger;
  }

  // ASSERT inside a helper returns only from the helper, so a failed write still lets the calling
  // test run on.
  static void SetDword(const std::u16string& key, const char16_t* name, DWORD value) {
    Fennrock::CRegKey regKey;
    ASSERT_EQ(regKey.Create(HKEY_LOCAL_MACHINE, key.c_str()), ERROR_SUCCESS);
    ASSERT_EQ(regKey.SetDWORDValue(name, value), ERROR_SUCCESS);
  }
};

TEST_F(EtwLogger, CapturedEventDecodesToTheRecord) {
  ScopedTraceSession session(kSessionName, kTraceFile);
  // Enabled before the logger starts, at level 4, which GetSeverity reports right after
  // registration.
  ASSERT_EQ(session.Enable(kProvider, 4), ERROR_SUCCESS);
  auto logger = StartedLogger();
  EXPECT_EQ(logger->GetSeverity(), 4u);
  std::u16string component;
  logger->GetComponentName(component);
  EXPECT_EQ(component, u"PTX\\PtxEvt");

  // The message "Open failed" has 11 bytes, which is the messageLength expected below.
  ASSERT_EQ(logger->LogV(4, u"..\\Shared\\Widget", u"W::Open", 42, u"Open %s", plat::MakeFormatArgs(u"failed")),
            ERROR_SUCCESS);
  const auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  const auto& event = events[0];
  EXPECT_EQ(event.raw.headerSize, 80);
  EXPECT_EQ(event.raw.flags, 0x00120000u);
  EXPECT_EQ(event.raw.type, 1);
  EXPECT_EQ(event.raw.version, 2);
  EXPECT_EQ(event.raw.level, 4);
  EXPECT_EQ(event.raw.guid, CETWLogging::kEventClassId);
  EXPECT_EQ(event.processId, GetCurrentProcessId());
  EXPECT_EQ(event.threadId, GetCurrentThreadId());
  EXPECT_EQ(event.image, u"ptx_shared_tests");
  EXPECT_EQ(event.file, u"..\\Shared\\Widget");
  EXPECT_EQ(event.function, u"W::Open");
  EXPECT_EQ(event.line, 42);
  EXPECT_EQ(event.loggingModule, u"ptx_shared_tests");  // the module that holds the logging library
  EXPECT_EQ(event.version, u"");                        // which has no version resource
  EXPECT_EQ(event.group, u"PTX");
  EXPECT_EQ(event.messageLength, 11u);
  EXPECT_EQ(event.message, "Open failed");
}

TEST_F(EtwLogger, LevelsPassTheSeverityAndAreWrittenMapped) {
  ScopedTraceSession session(kSessionName, kTraceFile);
  session.Enable(kProvider, 3);
  auto logger = StartedLogger();
  const struct {
    DWORD severity;
    DWORD level;
    bool throughLogString;
    std::optional<UCHAR> written;  // the class level, when written
  } cases[] = {
      {5, 3, false, 3},  // level 3 always passes
      {5, 4, false, std::nullopt},
      {5, 5, false, 5},
      {3, 2, false, std::nullopt},
      {3, 6, false, 3},
      {3, 7, true, 3},
      {1, 1, false, 1},
  };
  // Lines are expected in case order, so one missing, extra or reordered line fails the single
  // comparison at the end.
  std::vector<std::pair<std::string, UCHAR>> expected;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    logger->SetSeverity(c.severity);
    // The case number makes each line's text unique, so a written line can be matched to its case.
    const std::u16string text = plat::FormatW(u"case %zu", i);
    if (c.throughLogString)
      logger->LogString(u"f", u"g", 1, c.level, text.c_str());
    else
      logger->LogV(c.level, u"f", u"g", 1, u"%s", plat::MakeFormatArgs(text));
    // The logger writes the message narrowed, so the expected text is narrowed too.
    if (c.written) expected.emplace_back(plat::WideToMultiByte(text), *c.written);
  }
  std::vector<std::pair<std::string, UCHAR>> written;
  for (const auto& event : Events()) written.emplace_back(event.message, event.raw.level);
  EXPECT_EQ(written, expected);
}

// Every line is logged at level 3, the session's level. The cases cover a message cut to 2079
// characters plus a terminator (2080 bytes), one of exactly 2079 characters written whole without
// a terminator, an empty message, a multibyte UTF-8 text and a 300-character function name that
// makes the record longer than 256 bytes.
TEST_F(EtwLogger, MessagesAreCutAndRecordsGrow) {
  ScopedTraceSession session(kSessionName, kTraceFile);
  session.Enable(kProvider, 3);
  auto logger = StartedLogger();
  const std::u16string longFunction(300, u'f');
  const struct {
    const char* what;
    std::u16string text;
    std::u16string function;
    std::string message;
  } cases[] = {
      {"3000 characters keep 2079 and the terminator", std::u16string(3000, u'a'), u"g",
       std::string(2079, 'a') + std::string(1, '\0')},
      {"2079 characters are whole", std::u16string(2079, u'b'), u"g", std::string(2079, 'b')},
      {"empty", u"", u"g", ""},
      {"UTF-8", u"Gr\u00FC\u00DFe \u20AC", u"g", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC"},
      {"a record longer than 256 bytes", u"x", longFunction, "x"},
  };
  for (const auto& c : cases) logger->LogV(3, u"f", c.function.c_str(), 1, u"%s", plat::MakeFormatArgs(c.text));
  const auto events = Events();
  // Asserted so the indexing below stays in range.
  ASSERT_EQ(events.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(events[i].message, cases[i].message);
    EXPECT_EQ(events[i].messageLength, cases[i].message.size());
    EXPECT_EQ(events[i].function, cases[i].function);
  }
}

// The logger is started before either session enables the provider, so each Enable reaches its
// callback.
TEST_F(EtwLogger, OnlyTheFirstEnablingSessionIsServed) {
  ScopedTraceSession first(kSessionName, kTraceFile);
  ScopedTraceSession second(u"Second", u"C:\\ProgramData\\Halvex\\HVLOGS\\ETW\\second.etl");
  auto logger = StartedLogger();
  first.Enable(kProvider, 2);
  EXPECT_EQ(logger->GetSeverity(), 2u);
  second.Enable(kProvider, 5);
  EXPECT_EQ(logger->GetSeverity(), 2u) << "the second session is ignored";
  logger->LogV(2, u"f", u"g", 1, u"to the first", {});
  // Events with no argument reads the first session's file.
  EXPECT_EQ(Events().size(), 1u);
  EXPECT_TRUE(Events(u"C:\\ProgramData\\Halvex\\HVLOGS\\ETW\\second.etl").empty());

  // Disabled by its session: off, and the session forgotten, so another one is served.
  first.Stop();
  EXPECT_FALSE(logger->IsEnabled());
  // The second session has to enable again: its first Enable was ignored and is not remembered.
  second.Enable(kProvider, 5);
  EXPECT_TRUE(logger->IsEnabled());
  EXPECT_EQ(logger->GetSeverity(), 5u);
  logger->LogV(5, u"f", u"g", 1, u"to the second", {});
  EXPECT_EQ(Events(u"C:\\ProgramData\\Halvex\\HVLOGS\\ETW\\second.etl").size(), 1u);
}

// Each case writes registry values, opens a session, starts a logger and only then enables at
// level 2. In "none" the session's level 2 stands. In "provider key" Enable 0 turns the logger off
// although the session enabled it, and Severity 4 wins. The component key's Enable 1 beats the
// group's 0, and its Severity of 9 comes out as 6.
TEST_F(EtwLogger, RegistrySettingsOverrideTheSession) {
  const std::u16string provider = kProviderKey;
  const struct {
    const char* what;
    std::vector<std::tuple<std::u16string, const char16_t*, DWORD>> values;
    bool enabled;
    DWORD severity;
  } cases[] = {
      {"none", {}, true, 2},
      {"provider key", {{provider, u"Severity", 4}, {provider, u"Enable", 0}}, false, 4},
      {"group over provider", {{provider, u"Severity", 4}, {provider + u"\\PTX", u"Severity", 5}}, true, 5},
      {"component over group",
       {{provider + u"\\PTX", u"Enable", 0}, {provider + u"\\PTX\\PtxEvt", u"Enable", 1},
        {provider + u"\\PTX\\PtxEvt", u"Severity", 9}},
       true, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts each case from an empty provider tree so no value from an earlier case carries over;
    // the key may be absent, so the result is not checked.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, provider.c_str());
    for (const auto& [key, name, value] : c.values) SetDword(key, name, value);
    // The session and the logger live for one iteration only, so each case registers anew.
    ScopedTraceSession session(kSessionName, kTraceFile);
    auto logger = StartedLogger();
    session.Enable(kProvider, 2);
    EXPECT_EQ(logger->IsEnabled(), c.enabled);
    EXPECT_EQ(logger->GetSeverity(), c.severity);
  }
}

// The component key's Enable of 1 keeps the logger on even after the session disables the
// provider.
TEST_F(EtwLogger, RegistryEnableSwitchesADisabledLoggerBackOn) {
  SetDword(std::u16string(kProviderKey) + u"\\PTX\\PtxEvt", u"Enable", 1);
  ScopedTraceSession session(kSessionName, kTraceFile);
  auto logger = StartedLogger();
  session.Enable(kProvider, 4);
  session.Disable(kProvider);
  EXPECT_TRUE(logger->IsEnabled());
}

TEST_F(EtwLogger, PropertiesComeFromTheRegistryOrTheDefaults) {
  ETWAppProperties defaults;
  // A null name selects the default application "RQN"; once it is set, a second SetAppName fails
  // (checked below).
  ASSERT_TRUE(defaults.SetAppName(nullptr));
  EXPECT_EQ(defaults.ApplicationName(), u"RQN");
  EXPECT_EQ(defaults.ProviderId(), kProvider);
  EXPECT_EQ(defaults.SessionName(), kSessionName);
  EXPECT_EQ(defaults.TraceFile(), kTraceFile);
  EXPECT_EQ(defaults.LogPath(), u"C:\\ProgramData\\Halvex\\HVLOGS");
  EXPECT_EQ(defaults.ProviderKey(), kProviderKey);
  EXPECT_EQ(defaults.ControllerKey(), u"SOFTWARE\\Halvex\\Logging\\Controller");
  EXPECT_FALSE(defaults.SetAppName(u"Again"));

  ETWAppProperties other;
  EXPECT_FALSE(other.SetAppName(u"Other")) << "only the default application has defaults";

  // The application's key: every value scrambled.
  const std::u16string application = u"SOFTWARE\\Halvex.logging\\RQN";
  const GUID customProvider = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 6, 6, 7, 7}};
  const auto scrambled = [&](const char16_t* subkey) {
    auto key = std::make_unique<Fennrock::CObfuscatedRegKey>();
    EXPECT_EQ(key->Create(HKEY_LOCAL_MACHINE, (application + u"\\" + subkey).c_str()), ERROR_SUCCESS);
    return key;
  };
  scrambled(u"Session")->SetStringValue(u"Session Name", u"Custom Session");
  scrambled(u"Session")->SetStringValue(u"ETL Path", u"\\Traces");
  scrambled(u"Provider")->SetGUIDValue(u"Provider Guid", customProvider);
  scrambled(u"Controller")->SetStringValue(u"Owner Mutex Name", u"Global\\Owner");
  scrambled(u"Controller")->SetStringValue(u"Controller Path", u"C:\\Tools\\ctl.exe");
  ETWAppProperties incomplete;
  EXPECT_FALSE(incomplete.SetAppName(nullptr)) << "no \"Session ID Guid\"";

  // Once "Session ID Guid" is present the key is complete; it reuses the provider's GUID value.
  scrambled(u"Session")->SetGUIDValue(u"Session ID Guid", customProvider);
  ETWAppProperties fromRegistry;
  // The lower-case name is accepted, and ProviderKey keeps the case that was given.
  ASSERT_TRUE(fromRegistry.SetAppName(u"rqn"));
  EXPECT_EQ(fromRegistry.ProviderId(), customProvider);
  EXPECT_EQ(fromRegistry.SessionName(), u"Custom Session");
  EXPECT_EQ(fromRegistry.OwnerMutexName(), u"Global\\Owner");
  EXPECT_EQ(fromRegistry.ControllerPath(), u"C:\\Tools\\ctl.exe");
  // The ETL Path "\\Traces" is placed under C:\\ProgramData, with the default file name
  // hvlogs.etl.
  EXPECT_EQ(fromRegistry.TraceFile(), u"C:\\ProgramData\\Traces\\hvlogs.etl");
  // No log path value was written, so the default stays.
  EXPECT_EQ(fromRegistry.LogPath(), u"C:\\ProgramData\\Halvex\\HVLOGS");
  EXPECT_EQ(fromRegistry.ProviderKey(), u"SOFTWARE\\Halvex.logging\\rqn\\Provider");
}

TEST_F(EtwLogger, LifecycleResults) {
  CETWLogging logger;
  // An empty group name is rejected, and so is an empty string in the third argument, where
  // nullptr is accepted.
  EXPECT_EQ(logger.Initialize(u"", Engine(), nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CETWLogging().Initialize(u"PTX", Engine(), u""), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CETWLogging().InitializeEx(u"Other", u"PTX", Engine(), nullptr, nullptr), ERROR_INVALID_PARAMETER);

  auto started = StartedLogger();
  // A second initialization of a started logger fails with kErrorAlreadyInitialized, not with
  // success.
  EXPECT_EQ(started->InitializeEx(nullptr, u"PTX", Engine(), nullptr, nullptr), ETWLogging::kErrorAlreadyInitialized);
  EXPECT_EQ(started->ControlCallback(WMI_GET_ALL_DATA, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(started->LogV(3, u"f", u"g", 1, nullptr, {}), ERROR_INVALID_PARAMETER);
  // With no session enabled the line is accepted but written nowhere.
  EXPECT_EQ(started->LogV(3, u"f", u"g", 1, u"no session: lost", {}), ERROR_SUCCESS);
  EXPECT_EQ(started->Uninitialize(), ERROR_SUCCESS);
  EXPECT_FALSE(started->IsEnabled());
  ScopedTraceSession session(kSessionName, kTraceFile);
  session.Enable(kProvider, 5);
  // After Uninitialize the provider is unregistered, so the severity stays at 3, its value without
  // a session, although the session asks for 5.
  EXPECT_EQ(started->GetSeverity(), 3u) << "unregistered: the session does not reach it";
  EXPECT_TRUE(Events().empty());
}

// A library keeps a process logger of its own; once it is freed, a session that enables
// the provider must not reach the callback the library's logger registered.
TEST_F(EtwLogger, AFreedLibrarysLoggerLeavesNoProviderBehind) {
  using LogFn = DWORD (*)();
  // The probe is copied into the install folder under a fixed name, so GetModuleHandleW can look
  // it up by that name after it is freed.
  const std::u16string probe = ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_FREED_LIBRARY_PROBE),
                                                       ptxtest::kInstallFolder, u"FreedLibraryProbe.dll");
  HMODULE library = LoadLibraryW(probe.c_str());
  ASSERT_NE(library, nullptr);
  const auto log = reinterpret_cast<LogFn>(GetProcAddress(library, "ProbeLog"));
  ASSERT_NE(log, nullptr);
  // On a thread that ends: a thread's own variables of the library would hold it loaded.
  DWORD logged = ERROR_FUNCTION_FAILED;
  std::thread([&] { logged = log(); }).join();
  EXPECT_EQ(logged, static_cast<DWORD>(ERROR_SUCCESS)) << "the library's logger registered its provider";
  ASSERT_TRUE(FreeLibrary(library));
  // The module must be gone from the process; if it were still loaded, the check below would prove
  // nothing.
  EXPECT_EQ(GetModuleHandleW(u"FreedLibraryProbe.dll"), nullptr);

  ScopedTraceSession session(kSessionName, kTraceFile);
  // If the freed library's registration were still there, enabling the provider would call into
  // code that is no longer loaded. Enable and Disable returning with the process alive is the
  // check.
  EXPECT_EQ(session.Enable(kProvider, 5), static_cast<ULONG>(ERROR_SUCCESS));
  EXPECT_EQ(session.Disable(kProvider), static_cast<ULONG>(ERROR_SUCCESS));
}

TEST_F(EtwLogger, GivenListenerHearsTheInitialAndTheSessionsSettings) {
  struct Listener : ETWLogging::LoggingConfigListenerIf {
    explicit Listener(std::vector<std::tuple<bool, DWORD, DWORD>>& heard) : heard(heard) {}
    void OnConfigurationChanged(bool enabled, DWORD level, DWORD flags) override {
      heard.emplace_back(enabled, level, flags);
    }
    std::vector<std::tuple<bool, DWORD, DWORD>>& heard;
  };
  // Declared before the logger so it outlives the listener, which the logger owns and which writes
  // into it.
  std::vector<std::tuple<bool, DWORD, DWORD>> heard;
  CETWLogging logger;
  ASSERT_EQ(logger.InitializeEx(nullptr, u"PTX", Engine(), nullptr, std::make_unique<Listener>(heard)), ERROR_SUCCESS);
  ScopedTraceSession session(kSessionName, kTraceFile);
  // The session is enabled before EnsureStarted, yet the first report holds the initial settings
  // (true, 3, 0) and only then the session's (true, 2, 0x40).
  session.Enable(kProvider, 2, 0x40);
  ASSERT_EQ(logger.EnsureStarted(), ERROR_SUCCESS);
  // SetSeverity adds no report of its own: the stop reports (false, 4, 0), carrying the severity
  // set here.
  logger.SetSeverity(4);
  session.Stop();
  EXPECT_THAT(heard, testing::ElementsAre(std::make_tuple(true, 3u, 0u), std::make_tuple(true, 2u, 0x40u),
                                          std::make_tuple(false, 4u, 0u)));
}

TEST_F(EtwLogger, AWithdrawnProviderIsNotRegisteredAgainByALaterLine) {
  struct Listener : ETWLogging::LoggingConfigListenerIf {
    explicit Listener(int& heard) : heard(heard) {}
    void OnConfigurationChanged(bool, DWORD, DWORD) override { ++heard; }
    int& heard;
  };
  int heard = 0;
  CETWLogging logger;
  ASSERT_EQ(logger.InitializeEx(nullptr, u"PTX", Engine(), nullptr, std::make_unique<Listener>(heard)), ERROR_SUCCESS);
  ASSERT_EQ(logger.EnsureStarted(), ERROR_SUCCESS);
  // After Withdraw, EnsureStarted still answers success but must not register the provider again.
  logger.Withdraw();
  EXPECT_EQ(logger.EnsureStarted(), ERROR_SUCCESS) << "a last line still logs, quietly";
  // Counted after the reports of the first start, so any later callback shows up as a difference.
  const int before = heard;
  ScopedTraceSession session(kSessionName, kTraceFile);
  session.Enable(kProvider, 2, 0x40);
  session.Stop();
  EXPECT_EQ(heard, before) << "no session reaches a withdrawn provider's callback";
}

TEST(EtwLoggingModule, FileVersionWithCommasIsWrittenWithDots) {
  const struct {
    std::u16string_view text;
    std::u16string_view dotted;
  } cases[] = {
      {u"1,2,3,4", u"1.2.3.4"},
      {u"10, 0, 17, 2 beta", u"10.0.17.2"},
      {u"1.2.3.4", u"1.2.3.4"},
      {u"1,2,3", u"1,2,3"},
      {u"1 ,2,3,4", u"1 ,2,3,4"},
      {u"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(ETWLogging::DottedFileVersion(c.text), c.dotted);
}

}  // namespace
