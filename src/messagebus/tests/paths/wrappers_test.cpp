// The system-call wrappers, the performance timer and the text splitter.
#include "messagebus/paths/path_api.h"
#include "messagebus/paths/perf_timer.h"
#include "messagebus/paths/process_api.h"
#include "messagebus/paths/registry_api.h"
#include "messagebus/split_string.h"
#include "shared/tests/logging/log_capture.h"

#include <ptxtest/machine_test.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace {

using namespace std::chrono_literals;

using BusWrappers = ptxtest::MachineTest;

// Every entry must return its failure value and leave ERROR_CALL_NOT_IMPLEMENTED as the last error
// on this machine. The index i names the failing entry.
TEST_F(BusWrappers, CallsThePlatformDoesNotOfferFailWithCallNotImplemented) {
  Tavin::ProcessAPI processes;
  Tavin::PathAPI paths;
  const std::function<bool()> calls[] = {
      [&] { return processes.getProcessId(GetCurrentProcess()) == 0; },
      [&] {
        return !processes.createProcessAsUser(nullptr, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr);
      },
      [&] {
        return !processes.createProcessAsUser(nullptr, nullptr, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                              nullptr, nullptr);
      },
      [&] { return !processes.adjustTokenPrivileges(nullptr, FALSE, nullptr, 0, nullptr, nullptr); },
      [&] { return !processes.lookupPrivilegeValue(nullptr, u"SeDebugPrivilege", nullptr); },
      [&] { return !processes.getExitCodeProcess(nullptr, nullptr); },
      [&] { return !processes.terminateProcess(nullptr, 0); },
      [&] { return !paths.watchFolder(nullptr, nullptr, 0, FALSE, 0, nullptr, nullptr, nullptr); },
  };
  for (std::size_t i = 0; i < std::size(calls); ++i) {
    // Cleared first so a code left by an earlier call cannot satisfy the check.
    SetLastError(0);
    EXPECT_TRUE(calls[i]()) << i;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED)) << i;
  }
  DWORD session = 0;
  // Unlike the calls above, the session queries work, and both report session 1.
  EXPECT_TRUE(processes.processIdToSessionId(processes.getCurrentProcessId(), &session));
  EXPECT_EQ(session, 1u) << "a program's";
  EXPECT_EQ(processes.wtsGetActiveConsoleSessionId(), 1u);
}

// The process snapshot and the cancelling of input/output reach the platform's calls.
TEST_F(BusWrappers, SnapshotsListTheProcessesAndCancellingFindsNothingInFlight) {
  Tavin::ProcessAPI processes;
  const HANDLE snapshot = processes.createToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  bool own = false;
  // The walk ends when process32Next fails, and the wrapper's getLastError must then give
  // ERROR_NO_MORE_FILES, not another error.
  for (BOOL more = processes.process32First(snapshot, &entry); more; more = processes.process32Next(snapshot, &entry))
    own = own || entry.th32ProcessID == processes.getCurrentProcessId();
  EXPECT_EQ(processes.getLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_TRUE(own) << "this process is listed";
  EXPECT_TRUE(processes.closeHandle(snapshot));

  Tavin::PathAPI paths;
  std::filesystem::create_directories(HostPath("C/Data"));
  const HANDLE file = paths.createFile(u"C:\\Data\\idle.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // With no I/O pending on the new file, cancelIo fails with ERROR_NOT_FOUND instead of
  // succeeding.
  EXPECT_FALSE(paths.cancelIo(file, nullptr));
  EXPECT_EQ(paths.getLastError(), static_cast<DWORD>(ERROR_NOT_FOUND)) << "nothing was in flight";
  EXPECT_TRUE(paths.closeHandle(file));
}

TEST_F(BusWrappers, TextFilesAreReadAndWrittenOneByteACharacter) {
  Tavin::PathAPI paths;
  std::u16string text = u"untouched";
  // A missing file fails and leaves text untouched, while an empty file reads as empty text.
  EXPECT_FALSE(paths.readTextFile(u"C:\\Missing\\file.txt", text));
  EXPECT_EQ(text, u"untouched");
  std::filesystem::create_directories(HostPath("C/Data"));
  std::ofstream(HostPath("C/Data/empty.txt"));
  EXPECT_TRUE(paths.readTextFile(u"C:\\Data\\empty.txt", text));
  EXPECT_EQ(text, u"");
  EXPECT_TRUE(paths.writeTextFile(u"C:\\Data\\out.txt", u"caf\u00e9\nline"));
  std::ifstream in(HostPath("C/Data/out.txt"), std::ios::binary);
  // writeTextFile writes one byte per UTF-16 unit: é (U+00E9) becomes the single byte 0xE9, and
  // reading widens each byte back to the same text. Writing into a missing folder fails.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "caf\xe9\nline");
  EXPECT_TRUE(paths.readTextFile(u"C:\\Data\\out.txt", text));
  EXPECT_EQ(text, u"caf\u00e9\nline");
  EXPECT_FALSE(paths.writeTextFile(u"C:\\Missing\\out.txt", u"x"));
}

TEST_F(BusWrappers, TheRegistryReadOfAMissingValueLeavesTheValueAlone) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Test", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string text = u"value";
  // 12 bytes is the five characters of "value" plus the terminator, at two bytes each. The 4 below
  // is the size of a DWORD.
  RegSetValueExW(key, u"Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), 12);
  const DWORD number = 7;
  RegSetValueExW(key, u"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
  RegCloseKey(key);
  Tavin::RegistryAPI registry;
  std::u16string string = u"untouched";
  DWORD value = 99;
  // A missing value, a missing key, or a string read as a number all return the same code and
  // leave both outputs as they were.
  EXPECT_EQ(registry.readString(u"SOFTWARE\\Test", u"Missing", string), 0x80000002u);
  EXPECT_EQ(registry.readString(u"SOFTWARE\\Missing", u"Text", string), 0x80000002u);
  EXPECT_EQ(registry.readNumber(u"SOFTWARE\\Test", u"Text", value), 0x80000002u);
  EXPECT_EQ(string, u"untouched");
  EXPECT_EQ(value, 99u);
  EXPECT_EQ(registry.readString(u"SOFTWARE\\Test", u"Text", string), 0u);
  EXPECT_EQ(string, u"value");
  EXPECT_EQ(registry.readNumber(u"SOFTWARE\\Test", u"Number", value), 0u);
  EXPECT_EQ(value, 7u);
}

TEST_F(BusWrappers, ATimerLogsItsStepOnceWhenLevelOneIsOn) {
  ptxtest::LogCapture log;
  const auto timerLines = [&] {
    std::vector<std::string> lines;
    // LogCapture gathers lines logged under a function name; only messages from PerfTimer::stop
    // are kept.
    for (const auto& line : log.LinesOf(u"Tavin::internal::PerfTimer::stop")) lines.push_back(line.message);
    return lines;
  };
  // Read before the timer starts; the clock stands still, so the timer's start time equals it.
  const std::uint64_t start = Tavin::internal::UnbiasedMilliseconds();
  {
    Tavin::internal::PerfTimer timer(u"Step");
    clock().Advance(1500ms);
    timer.stop();
    clock().Advance(1s);
  }
  // Exactly one line: name, start, stop and elapsed time of 1500 ms. The second that passes after
  // stop adds no line when the timer is destroyed.
  EXPECT_EQ(timerLines(), std::vector<std::string>{"M12NPerfTimer|Step|" + std::to_string(start) + "|" +
                                                   std::to_string(start + 1500) + "|1500"});

  auto* logger = ETWLogging::GetLogger()->logger.get();
  const DWORD severity = logger->GetSeverity();
  // Severity 2 turns level-1 logging off, so the first stop logs nothing. The second stop, made
  // after the severity is restored, logs nothing either: the first stop already ended the timer.
  logger->SetSeverity(2);
  {
    Tavin::internal::PerfTimer timer(u"Quiet");
    timer.stop();
    logger->SetSeverity(severity);
    timer.stop();
  }
  // Set again after the block so the logger is left as it was found.
  logger->SetSeverity(severity);
  EXPECT_EQ(timerLines().size(), 1u) << "stopped while level 1 was off: it logs nothing, then or later";
}

TEST(BusSplitString, TextsAreCutAtTheDelimiterWithOrWithoutEmptyParts) {
  const struct {
    std::u16string text;
    char16_t delimiter;
    bool dropEmpty;
    std::vector<std::u16string> parts;
  } cases[] = {
      {u"a,,b,", u',', false, {u"a", u"", u"b", u""}},
      {u"a,,b,", u',', true, {u"a", u"b"}},
      {u"1.2..3", u'.', false, {u"1", u"2", u"", u"3"}},
      {u"1.2..3", u'.', true, {u"1", u"2", u"3"}},
      {u"", u',', false, {}},
      {u"abc", u',', false, {u"abc"}},
  };
  // Each delimiter cuts, and a trailing one leaves an empty last part. dropEmpty removes the empty
  // parts. Empty text gives no parts at all rather than one empty part.
  for (const auto& c : cases) EXPECT_EQ(Tavin::SplitString(c.text, c.delimiter, c.dropEmpty), c.parts);
}

}  // namespace
