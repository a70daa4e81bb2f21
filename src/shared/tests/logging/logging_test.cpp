/*
 * Tests for the process logger. The registry's scrambled mechanism value and the mechanism
 * argument choose between the file logger and the ETW logger. Other tests cover empty identities,
 * level thresholds, message truncation, the single build of the logger with a retry after a throw,
 * and the bridge that carries core-library messages into the file. Each test makes its own
 * CProcessLogging through TestProcess, sets an identity, and reads back the engine's log file or a
 * trace file. The fixture's fixed clock makes every file line start with the same head.
 */
#include "shared/logging/etw_logging.h"
#include "shared/logging/file_logger.h"
#include "shared/logging/log_builder.h"
#include "shared/logging/logging.h"
#include "shared/registry/obfuscated_reg_key.h"

#include "shared/tests/logging/core_log_bridge_aside.h"
#include "shared/tests/logging/log_fixture.h"

#include <ptxtest/event_trace.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <thread>

namespace {

using ETWLogging::CETWLogging;
using ETWLogging::CLogging;
using ETWLogging::CProcessLogging;
using ptxtest::kEngineLogFolder;

// The file logger's first file for group PTX and the engine module; tests compare its whole UTF-16
// text after the byte-order mark.
const std::u16string kEngineLog = std::u16string(kEngineLogFolder) + u"PtxEvt000.log";
// The stamp every file line starts with, in 12-hour form. It follows from the local time and zero
// bias that LogMachineTest sets, so changing that clock changes this head.
constexpr char16_t kLoggingHead[] = u"11/02/2026 09:05:07 PM$ -- ";

// A process logger of the test's own, with its own bridge to the core library.
struct TestProcess {
  // Members are built in declaration order, so process gets the bridge's address before the bridge
  // is built. The bridge is then built from process and is destroyed before it.
  explicit TestProcess(ETWLogging::CLogBuilderIf* builder = nullptr) : process(builder, &bridge) {}

  // Null when there is no holder, and also when the holder carries no logger, as for an empty
  // group or host.
  ETWLogging::CLoggingIf* Logger() {
    auto* holder = process.GetLogger();
    return holder != nullptr ? holder->logger.get() : nullptr;
  }

  CProcessLogging process;
  ETWLogging::CFennrockLogHandler bridge{process};
};

// Hands every build to the default builder, counting them; throws while asked to.
class ProbeBuilder : public ETWLogging::CLogBuilderIf_ex {
 public:
  bool BuildDefault(LPCWSTR group, HMODULE module, LPCWSTR host, int mechanism,
                    std::unique_ptr<ETWLogging::CLoggingIf>& logger, Fennrock::CRegKey* key) override {
    // Routes default builds through Build with a null application, so every build of either kind
    // is counted once.
    return Build(nullptr, group, module, host, mechanism, logger, key);
  }
  bool Build(LPCWSTR application, LPCWSTR group, HMODULE module, LPCWSTR host, int mechanism,
             std::unique_ptr<ETWLogging::CLoggingIf>& logger, Fennrock::CRegKey* key) override {
    // Counted before any throw, so a failed attempt still counts; it is atomic because two threads
    // may build at the same moment.
    ++builds;
    if (throws > 0) {
      --throws;
      throw std::runtime_error("cannot build");
    }
    // Hands the build to the default builder, so the probe never changes which logger is chosen.
    return ETWLogging::CDefaultLogBuilder::Instance().Build(application, group, module, host, mechanism, logger, key);
  }

  std::atomic<int> builds{0};
  // Plain int, set only before any logging starts; each throw uses up one.
  int throws = 0;
};

class ProcessLogging : public ptxtest::LogMachineTest {
 protected:
  ptxtest::CoreLogBridgeAside aside_;  // these tests register bridges of their own
  static void SetMechanism(DWORD value) {
    Fennrock::CObfuscatedRegKey key;
    ASSERT_EQ(key.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\Logging"), ERROR_SUCCESS);
    ASSERT_EQ(key.SetDWORDValue(u"Logging Mechanism", value), ERROR_SUCCESS);
  }
  static std::u16string Line(std::u16string_view level, std::u16string_view text) {
    // One expected file line: head, level name in parentheses, '$', two spaces, the text and CRLF.
    // For example, Line(u"Error", u"x") ends in "(Error)$  x\r\n".
    return kLoggingHead + std::u16string(u"(") + std::u16string(level) + u")$  " + std::u16string(text) + u"\r\n";
  }
};

// Only the scrambled registry value 1 gives the file logger. No key, no value, 0, 2 or an
// unscrambled 1 give ETW, and a mechanism argument of 1 picks the file logger even when the
// registry holds 2.
TEST_F(ProcessLogging, MechanismChoosesTheLogger) {
  enum class Registry { NoKey, NoValue, Scrambled0, Scrambled1, Scrambled2, Plain1 };
  enum class Kind { File, Etw };
  const struct {
    const char* what;
    Registry registry;
    int mechanism;
    Kind kind;
  } cases[] = {
      {"no key", Registry::NoKey, 0, Kind::Etw},
      {"no value", Registry::NoValue, 0, Kind::Etw},
      {"value 0", Registry::Scrambled0, 0, Kind::Etw},
      {"value 1", Registry::Scrambled1, 0, Kind::File},
      {"value 2", Registry::Scrambled2, 0, Kind::Etw},
      {"a plain value 1 is unreadable", Registry::Plain1, 0, Kind::Etw},
      {"mechanism 1 needs no registry", Registry::Scrambled2, 1, Kind::File},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the key on every round so one case's value cannot carry into the next.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\Logging");
    switch (c.registry) {
      case Registry::NoKey:
        break;
      case Registry::NoValue:
        Fennrock::CRegKey().Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\Logging");
        break;
      case Registry::Plain1: {
        Fennrock::CRegKey plain;
        plain.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\Logging");
        plain.SetDWORDValue(u"Logging Mechanism", 1);
        break;
      }
      default:
        // Relies on Scrambled0 to Scrambled2 being consecutive enumerators; for example,
        // Scrambled2 minus Scrambled0 gives 2.
        SetMechanism(static_cast<DWORD>(c.registry) - static_cast<DWORD>(Registry::Scrambled0));
    }
    TestProcess test;
    test.process.SetIdentity(nullptr, u"PTX", Engine(), nullptr, c.mechanism);
    auto* logger = test.Logger();
    ASSERT_NE(logger, nullptr);
    // Exactly one of the two casts must succeed for each case.
    EXPECT_EQ(dynamic_cast<CLogging*>(logger) != nullptr, c.kind == Kind::File);
    EXPECT_EQ(dynamic_cast<CETWLogging*>(logger) != nullptr, c.kind == Kind::Etw);
  }
}

// An empty group or an empty host gives a holder without a logger. Every level reports disabled,
// and LogFormatted returns 1627 instead of writing.
TEST_F(ProcessLogging, EmptyGroupOrHostGivesASilentProcess) {
  const struct {
    const char16_t* group;
    const char16_t* host;
  } cases[] = {{u"", nullptr}, {u"PTX", u""}};
  for (const auto& c : cases) {
    TestProcess test;
    test.process.SetIdentity(nullptr, c.group, Engine(), c.host, 1);
    for (const DWORD level : {1u, 3u, 4u, 6u}) EXPECT_FALSE(test.process.IsLogLevelEnabled(level));
    ASSERT_NE(test.process.GetLogger(), nullptr);
    EXPECT_EQ(test.Logger(), nullptr);
    EXPECT_EQ(ETWLogging::LogFormatted(test.process.GetLogger(), 4, u"f", u"g", 1, u"x", {}), 1627u);
  }
  // No folder under the log root shows that neither case created one.
  EXPECT_FALSE(Exists(ptxtest::kLogRoot));
}

// Without SetIdentity, the file lands in a "_no_group" folder and is named "_no_host", under a
// folder named ptx_shared_tests.
TEST_F(ProcessLogging, InitialIdentityNamesNoGroupAndNoHost) {
  // The scrambled registry value 1 picks the file logger here, as no SetIdentity call supplies a
  // mechanism argument.
  SetMechanism(1);
  TestProcess test;
  ASSERT_TRUE(test.process.IsLogLevelEnabled(4));
  ETWLogging::LogFormatted(test.process.GetLogger(), 4, u"f", u"g", 1, u"initial", {});
  const std::u16string file =
      std::u16string(ptxtest::kLogRoot) + u"_no_group\\ptx_shared_tests\\ptx_shared_tests__no_host000.log";
  EXPECT_EQ(LogText(file), Line(u"Error", u"initial"));
}

// Messages up to 4160 characters are kept whole. Both 4161 and 5000 come out as exactly 2080
// characters, so the cut length does not depend on how long the message was.
TEST_F(ProcessLogging, FileLoggerKeepsMessagesUpTo4160CharactersWhole) {
  TestProcess test;
  test.process.SetIdentity(nullptr, u"PTX", Engine(), nullptr, 1);
  auto* holder = test.process.GetLogger();
  const struct {
    std::size_t length;
    std::size_t kept;
  } cases[] = {{3000, 3000}, {4160, 4160}, {4161, 2080}, {5000, 2080}};
  std::u16string expected;
  for (const auto& c : cases) {
    const std::u16string text(c.length, u'a');
    // The message is "%s" with the text as its argument, so the formatted length equals c.length.
    ASSERT_EQ(ETWLogging::LogFormatted(holder, 4, u"f", u"g", 1, u"%s", plat::MakeFormatArgs(text)), ERROR_SUCCESS);
    expected += Line(u"Error", std::u16string(c.kept, u'a'));
  }
  EXPECT_EQ(LogText(kEngineLog), expected);
}

// With no threshold configured, levels 1 and 2 are off and 3 and above are on.
TEST_F(ProcessLogging, DefaultThresholdDropsLevelsBelowThree) {
  TestProcess test;
  test.process.SetIdentity(nullptr, u"PTX", Engine(), nullptr, 1);
  const struct {
    DWORD level;
    bool enabled;
  } cases[] = {{1, false}, {2, false}, {3, true}, {4, true}, {6, true}};
  for (const auto& c : cases) EXPECT_EQ(test.process.IsLogLevelEnabled(c.level), c.enabled) << c.level;
}

// Mechanism 0 with no registry value gives the ETW logger. With the default provider enabled at
// level 4, the level-4 call leaves a record, while the level-2 call returns success but leaves
// none.
TEST_F(ProcessLogging, ExtendedLoggerGetsTheCallWhenItsLevelPasses) {
  std::filesystem::create_directories(Host(u"C:\\ProgramData\\Halvex\\HVLOGS"));
  ptxtest::ScopedTraceSession session(u"Halvex.{E4367DA7-2B80-47f3-86D2-7626A18FC6F4}",
                                      u"C:\\ProgramData\\Halvex\\HVLOGS\\hvlogs.etl");
  TestProcess test;
  test.process.SetIdentity(nullptr, u"PTX", Engine(), nullptr, 0);
  auto* holder = test.process.GetLogger();
  ASSERT_NE(dynamic_cast<CETWLogging*>(test.Logger()), nullptr);
  // {E16CA450-55CC-11E0-B8AF-0800200C9A66}, the default provider
  const GUID provider = {0xE16CA450, 0x55CC, 0x11E0, {0xB8, 0xAF, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66}};
  ASSERT_EQ(session.Enable(provider, 4), ERROR_SUCCESS);
  // The first call registers the provider; the session then enables it at level 4.
  EXPECT_EQ(ETWLogging::LogFormatted(holder, 4, u"f", u"g", 1, u"kept %d", plat::MakeFormatArgs(1)), ERROR_SUCCESS);
  EXPECT_EQ(ETWLogging::LogFormatted(holder, 2, u"f", u"g", 1, u"dropped", {}), ERROR_SUCCESS);
  const auto trace = ptxtest::ReadTraceFile(u"C:\\ProgramData\\Halvex\\HVLOGS\\hvlogs.etl");
  ASSERT_TRUE(trace);
  // Exactly one record proves that the level-2 call wrote nothing.
  ASSERT_EQ(trace->records.size(), 1u);
  // fields[1] holds the message bytes, already formatted with its argument.
  EXPECT_EQ(std::string(trace->records[0].fields[1].begin(), trace->records[0].fields[1].end()), "kept 1");
}

// The builder throws once. The first level check lets the exception out and stores no holder, the
// second builds again, and the third reuses that logger, so there are two builds in all.
TEST_F(ProcessLogging, FailedCreationIsTriedAgainAndThenKept) {
  ProbeBuilder builder;
  builder.throws = 1;
  TestProcess test(&builder);
  test.process.SetIdentity(nullptr, u"PTX", Engine(), nullptr, 1);
  EXPECT_THROW(test.process.IsLogLevelEnabled(4), std::runtime_error);
  EXPECT_EQ(test.process.CreatedHolder(), nullptr);
  EXPECT_TRUE(test.process.IsLogLevelEnabled(4));
  EXPECT_TRUE(test.process.IsLogLevelEnabled(4));
  EXPECT_EQ(builder.builds, 2);
}

// The latch releases both threads together so their first calls race. One build and one shared
// holder show that creation happens once.
TEST_F(ProcessLogging, TwoThreadsLoggingFirstBuildOneLogger) {
  ProbeBuilder builder;
  TestProcess test(&builder);
  test.process.SetIdentity(nullptr, u"PTX", Engine(), nullptr, 1);
  std::latch start(2);
  ETWLogging::CLoggerHolder* seen[2] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      test.process.IsLogLevelEnabled(4);
      seen[i] = test.process.GetLogger();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(builder.builds, 1);
  EXPECT_EQ(seen[0], seen[1]);
}

// The first Logger call builds the logger. A later identity with another group, no module and a
// host is ignored, and lines still go to the PTX file.
TEST_F(ProcessLogging, IdentitySetAfterTheFirstCallChangesNothing) {
  TestProcess test;
  test.process.SetIdentity(nullptr, u"PTX", Engine(), nullptr, 1);
  auto* first = test.Logger();
  test.process.SetIdentity(nullptr, u"Other", nullptr, u"host", 1);
  EXPECT_EQ(test.Logger(), first);
  ETWLogging::LogFormatted(test.process.GetLogger(), 4, u"f", u"g", 1, u"still PTX", {});
  EXPECT_EQ(LogText(kEngineLog), Line(u"Error", u"still PTX"));
}

// Core-library levels map onto file levels: 1 becomes Normal, 2 becomes Error, and the unlisted 9
// becomes Warning.
TEST_F(ProcessLogging, CoreLibraryMessagesReachTheLogger) {
  {
    TestProcess test;
    test.process.SetIdentity(nullptr, u"PTX", Engine(), nullptr, 1);
    ASSERT_NE(test.Logger(), nullptr);
    Fennrock::CLogger::Log(1, u"core", u"C::F", 1, u"informational %d", 1);
    Fennrock::CLogger::Log(2, u"core", u"C::F", 2, u"error");
    Fennrock::CLogger::Log(9, u"core", u"C::F", 3, u"unclassified");
    // Another handler is refused while the bridge is registered, and the bridge logs why.
    Fennrock::CDefaultLoggingHandler other;
    // While the bridge is registered, a second handler is refused with ERROR_INVALID_STATE, and
    // the bridge writes an Error line with that code's system message. A handler address follows
    // in that line, so only the prefix is compared.
    EXPECT_EQ(Fennrock::RegisterLoggingHandler(&other), ERROR_INVALID_STATE);
    const std::u16string text = LogText(kEngineLog).value_or(u"");
    const std::u16string expected = Line(u"Normal", u"informational 1") + Line(u"Error", u"error") +
                                    Line(u"Warning", u"unclassified") + kLoggingHead + u"(Error)$  " +
                                    Fennrock::FormatSystemMessage(ERROR_INVALID_STATE) +
                                    u": Registered Logging Handler 0x";
    EXPECT_TRUE(text.starts_with(expected)) << plat::WideToMultiByte(text);
  }
  // Gone with its process: a new handler can be registered.
  Fennrock::CDefaultLoggingHandler probe;
  // After the TestProcess scope ends, a new handler can register; it is removed again so later
  // tests find no handler left behind.
  EXPECT_EQ(Fennrock::RegisterLoggingHandler(&probe), ERROR_SUCCESS);
  EXPECT_EQ(Fennrock::UnregisterLoggingHandler(&probe), ERROR_SUCCESS);
}

// The process's own logger, in a child process of its own so that no other test meets it.
TEST_F(ProcessLogging, CallSiteFormatsNothingForALevelThatIsOff) {
  // The threadsafe style re-runs the test binary for the child, so the child starts with no
  // process logger set up by earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In the child, the level-2 call must not evaluate count(), so evaluated ends at 1, and a format
  // with no arguments is written as it stands. Exit code 0 carries both checks out of the child.
  EXPECT_EXIT(
      {
        ETWLogging::SetLogIdentity(nullptr, u"PTX", Engine(), nullptr, 1);
        int evaluated = 0;
        const auto count = [&evaluated] { return ++evaluated; };
        ETW_LOG(2, u"..\\Shared\\Widget", u"W::Open", u"off %d", count());
        ETW_LOG(4, u"..\\Shared\\Widget", u"W::Open", u"on %d", count());
        ETW_LOG(4, u"..\\Shared\\Widget", u"W::Open", u"no arguments");
        const bool written = LogText(kEngineLog) == Line(u"Error", u"on 1") + Line(u"Error", u"no arguments");
        std::exit(evaluated == 1 && written ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
