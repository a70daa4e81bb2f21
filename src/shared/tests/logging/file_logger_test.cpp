/*
 * Tests the line formatter FormatLogLine and the file logger CLogging. FormatLogLine builds a line
 * from a time, a level and optional fields picked by an options mask, each field cut or padded to
 * a fixed width. CLogging reads its settings from the module's log.ini, then from the global one
 * under the log root. It writes UTF-16 lines into a numbered set of files, moves to the next file
 * when the current one is full, and stores the index under LastLogIdx. LogMachineTest supplies the
 * folders, the INI helpers and a clock; logged lines are expected to carry the time in
 * kFileLogHead.
 */
#include "shared/logging/file_logger.h"
#include "shared/logging/log_line.h"

#include "shared/tests/logging/debug_capture.h"
#include "shared/tests/logging/log_fixture.h"

#include <ptxtest/fake_clock.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

using ETWLogging::CLogging;
using ptxtest::kEngineLogFolder;
using ptxtest::kLogRoot;

// The default set has three files, named after the module with a three-digit index.
const std::u16string kFile0 = std::u16string(kEngineLogFolder) + u"PtxEvt000.log";
const std::u16string kFile1 = std::u16string(kEngineLogFolder) + u"PtxEvt001.log";
const std::u16string kFile2 = std::u16string(kEngineLogFolder) + u"PtxEvt002.log";
const std::u16string kModuleIni = std::u16string(kEngineLogFolder) + u"log.ini";
const std::u16string kGlobalIni = std::u16string(kLogRoot) + u"log.ini";
// Head of a level-4 line at the time every logger test expects; it stops before the space that
// follows.
constexpr char16_t kFileLogHead[] = u"11/02/2026 09:05:07 PM$ -- (Error)$";

// Lines in the order that they show the line format.
TEST(LogLine, FieldsAppearInTheirOrderCutAndAligned) {
  // SYSTEMTIME order is year, month, day of week, day, hour, minute, second, milliseconds; hour 21
  // prints as 09 PM.
  const SYSTEMTIME evening{2026, 11, 1, 2, 21, 5, 7, 0};
  const struct {
    const char* what;
    SYSTEMTIME time;
    DWORD level;
    // Order traced from the rows: options mask, process name, PID, TID, file path, line, function.
    ETWLogging::LogLineFields fields;
    std::u16string_view text;
    std::u16string expected;
  } cases[] = {
      {"the documented example", evening, 4, {0x0C, nullptr, 1234, 88, u"..\\src\\Widget", 42, u"W::Open"},
       u"Open failed",
       u"11/02/2026 09:05:07 PM$ -- (Error)$ [PID: 1234 TID:   88]$ [              Widget:   42]$ Open failed\r\n"},
      {"midnight is 12 AM", {2026, 1, 4, 1, 0, 0, 9, 0}, 1, {0, nullptr, 0, 0, nullptr, 0, nullptr}, u"x",
       u"01/01/2026 12:00:09 AM$ -- (Normal)$ x\r\n"},
      {"noon is 12 PM", {2026, 1, 4, 1, 12, 30, 0, 0}, 2, {0, nullptr, 0, 0, nullptr, 0, nullptr}, u"x",
       u"01/01/2026 12:30:00 PM$ -- (Warning)$ x\r\n"},
      {"level 6 is Information too", {2026, 1, 4, 1, 13, 0, 0, 0}, 6, {0, nullptr, 0, 0, nullptr, 0, nullptr}, u"x",
       u"01/01/2026 01:00:00 PM$ -- (Information)$ x\r\n"},
      {"missing fields keep their spaces", evening, 4, {0x3C, nullptr, 1, 2, nullptr, 7, nullptr}, u"x",
       std::u16string(kFileLogHead) + u"  [PID:    1 TID:    2]$   x\r\n"},
      {"long names are cut to their width", evening, 5,
       {0x38, u"a_very_long_program.exe", 0, 0, u"C:\\x\\abcdefghijklmnopqrstuvwxyz.cpp", 12345678,
        u"Namespace::SomeClass::AQuiteLongMethodNameThatGoesOnAndOn"},
       u"x",
       u"11/02/2026 09:05:07 PM$ -- (Critical)$ [a_very_long_pro]$ [abcdefghijklmnopqrst:12345678]$ "
       u"[Namespace::SomeClass::AQuiteLongMethodNa()]$ x\r\n"},
      {"short names are right-aligned", evening, 3, {0x30, u"a.exe", 0, 0, nullptr, 0, u"F"}, u"x",
       u"11/02/2026 09:05:07 PM$ -- (Information)$ [          a.exe]$ [" + std::u16string(39, u' ') + u"F()]$ x\r\n"},
      {"a text ending in a line feed gets no CR LF", evening, 4, {0, nullptr, 0, 0, nullptr, 0, nullptr},
       u"done\n", std::u16string(kFileLogHead) + u" done\n"},
      {"only the known option bits count", evening, 4, {0xC2, nullptr, 0, 0, nullptr, 0, nullptr}, u"x",
       std::u16string(kFileLogHead) + u" x\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::u16string line;
    // Widths traced from the rows: process name 15, PID and TID 5, file 20 after the path up to
    // the last backslash is dropped, line number at least 5 and never cut, function 40 plus "()".
    // Each selected field adds a space even when empty, a text ending in a line feed gets no CR
    // LF, and 0xC2 selects no field.
    ASSERT_TRUE(ETWLogging::FormatLogLine(c.time, c.level, c.fields, c.text, line));
    EXPECT_EQ(line, c.expected);
  }
  std::u16string line;
  // Levels 0 and 7 lie outside the named levels 1 to 6, so formatting fails.
  for (const DWORD level : {0u, 7u}) EXPECT_FALSE(ETWLogging::FormatLogLine(evening, level, {}, u"x", line));
}

class FileLogger : public ptxtest::LogMachineTest {
 protected:
  // The engine library's logger: group "PTX", module PtxEvt, no suffix.
  std::unique_ptr<CLogging> EngineLogger() {
    // Each call builds a new logger that reads the INI files again, which later tests use to see
    // changes on disk.
    auto logger = std::make_unique<CLogging>();
    EXPECT_EQ(logger->Initialize(u"PTX", Engine(), nullptr), ERROR_SUCCESS);
    return logger;
  }
  // The two spaces come from the empty process field that default options include, one space on
  // each side of it.
  static std::u16string Line(std::u16string_view head, std::u16string_view text) {
    return std::u16string(head) + u"  " + std::u16string(text) + u"\r\n";
  }
};

TEST_F(FileLogger, WithoutConfigurationTheDefaultsHoldAndNothingIsCreated) {
  auto logger = EngineLogger();
  // Defaults with no INI files: files of 262144 bytes, three of them, severity 3.
  EXPECT_EQ(logger->GetMaxSize(), 262144u);
  EXPECT_EQ(logger->GetMaxEntries(), 3u);
  EXPECT_EQ(logger->GetSeverity(), 3u);
  EXPECT_TRUE(logger->IsEnabled());
  // Initializing creates no folder; the folder and file 0 appear with the first line.
  EXPECT_FALSE(Exists(kLogRoot));
  // Levels below the severity are off: 2 is below 3, while 3 and 6 pass.
  EXPECT_FALSE(logger->IsLevelEnabled(2));
  EXPECT_TRUE(logger->IsLevelEnabled(3));
  EXPECT_TRUE(logger->IsLevelEnabled(6));

  // Default options: the process field, empty because a module was given, keeps its space.
  ASSERT_EQ(logger->LogString(u"f", u"F::G", 1, 4, u"first"), ERROR_SUCCESS);
  EXPECT_EQ(LogText(kFile0), Line(kFileLogHead, u"first"));
  EXPECT_FALSE(ReadConfig(kModuleIni, u"LastLogIdx")) << "a new file 0 does not write LastLogIdx";
}

TEST_F(FileLogger, LineIsWrittenByteForByte) {
  // Options 0x0C adds the PID/TID and file:line fields, as in the first LogLine row.
  WriteConfig(kModuleIni, u"Options", 0x0C);
  auto logger = EngineLogger();
  ASSERT_EQ(logger->LogString(u"..\\Shared\\Widget", u"W::Open", 42, 4, u"Open failed"), ERROR_SUCCESS);
  const std::u16string expected =
      plat::FormatW(u"%s [PID:%5lu TID:%5lu]$ [              Widget:   42]$ Open failed\r\n", kFileLogHead,
                    GetCurrentProcessId(), GetCurrentThreadId());
  // The file starts with the UTF-16 little-endian mark FF FE and stores each character low byte
  // first, so 'O' becomes 4F 00.
  std::string bytes = "\xFF\xFE";
  for (const char16_t c : expected) bytes += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  EXPECT_EQ(Bytes(kFile0), bytes);
}

TEST_F(FileLogger, FilesAreNamedAfterGroupModuleAndSuffix) {
  const struct {
    const char* what;
    const char16_t* group;
    bool engine;
    const char16_t* suffix;
    std::u16string file;
    std::u16string processField;
  } cases[] = {
      {"engine library", u"PTX", true, nullptr, kFile0, u""},
      {"with a suffix", u"PTX", true, u"host", std::u16string(kEngineLogFolder) + u"PtxEvt_host000.log", u""},
      {"without group", nullptr, true, nullptr, std::u16string(kLogRoot) + u"PtxEvt\\PtxEvt000.log", u""},
      {"without module", u"PTX", false, nullptr,
       std::u16string(kLogRoot) + u"PTX\\ptx_shared_tests\\ptx_shared_tests000.log", u"[ptx_shared_test]$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CLogging logger;
    // Without a group the module's folder sits directly under the log root; without a module the
    // name comes from the running executable, and the process field is filled and cut to 15
    // characters.
    ASSERT_EQ(logger.Initialize(c.group, c.engine ? Engine() : nullptr, c.suffix), ERROR_SUCCESS);
    ASSERT_EQ(logger.LogString(nullptr, nullptr, 0, 3, u"text"), ERROR_SUCCESS);
    EXPECT_EQ(LogText(c.file),
              u"11/02/2026 09:05:07 PM$ -- (Information)$ " + c.processField + u" text\r\n");
  }
}

TEST_F(FileLogger, ConfigurationIsTakenFromTheModuleThenTheGlobalFile) {
  const struct {
    const char* what;
    std::vector<std::pair<const char16_t*, int>> module;
    std::vector<std::pair<const char16_t*, int>> global;
    DWORD maxSize, maxEntries, severity;
    bool enabled;
  } cases[] = {
      {"module values", {{u"MaxSize", 300000}, {u"MaxEntries", 5}, {u"Severity", 4}, {u"Enable", 0}}, {},
       300000, 5, 4, false},
      {"global values", {}, {{u"MaxSize", 400000}, {u"MaxEntries", 7}, {u"Severity", 1}}, 400000, 7, 1, true},
      {"the module wins", {{u"MaxEntries", 4}}, {{u"MaxEntries", 9}}, 262144, 4, 3, true},
      {"an invalid module value falls back to the global one", {{u"MaxEntries", 500}}, {{u"MaxEntries", 10}}, 262144,
       10, 3, true},
      {"invalid values everywhere give the defaults", {{u"MaxSize", 5}}, {{u"MaxSize", 20000000}, {u"Severity", 7}},
       262144, 3, 3, true},
      {"severity 0 is kept as read", {{u"Severity", 0}}, {}, 262144, 3, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts with no INI files, so values from an earlier row cannot leak in.
    std::filesystem::remove_all(Host(kLogRoot));
    for (const auto& [key, value] : c.module) WriteConfig(kModuleIni, key, value);
    for (const auto& [key, value] : c.global) WriteConfig(kGlobalIni, key, value);
    auto logger = EngineLogger();
    // Severity 0 is kept from the INI although SetSeverity raises 0 to 1; MaxEntries 500, MaxSize
    // 5 or 20000000 and Severity 7 are rejected, falling back to the global value and then to the
    // default.
    EXPECT_EQ(logger->GetMaxSize(), c.maxSize);
    EXPECT_EQ(logger->GetMaxEntries(), c.maxEntries);
    EXPECT_EQ(logger->GetSeverity(), c.severity);
    EXPECT_EQ(logger->IsEnabled(), c.enabled);
  }
  // Invalid values are replaced by the defaults in their files.
  std::filesystem::remove_all(Host(kLogRoot));
  // A single load repairs both files, replacing the invalid values with the defaults 3 and 262144.
  WriteConfig(kModuleIni, u"MaxEntries", 500);
  WriteConfig(kGlobalIni, u"MaxSize", 5);
  EngineLogger();
  EXPECT_EQ(ReadConfig(kModuleIni, u"MaxEntries"), 3);
  EXPECT_EQ(ReadConfig(kGlobalIni, u"MaxSize"), 262144);
}

TEST_F(FileLogger, PlainOrUnwritableConfigurationLeavesTheSettings) {
  std::filesystem::create_directories(Host(kEngineLogFolder));
  // The value is written as plain text rather than through WriteConfig, and the logger does not
  // read it.
  std::ofstream(Host(kModuleIni)) << "[Config]\r\nSeverity=1\r\n";
  EXPECT_EQ(EngineLogger()->GetSeverity(), 3u) << "a plain value counts as absent";

  // An invalid value that cannot be replaced leaves the setting as it was.
  std::filesystem::remove(Host(kModuleIni));
  WriteConfig(kModuleIni, u"MaxEntries", 1);
  ASSERT_TRUE(SetFileAttributesW(kModuleIni.c_str(), FILE_ATTRIBUTE_READONLY));
  WriteConfig(kGlobalIni, u"MaxEntries", 8);
  // The module's 1 is invalid and its read-only file cannot be repaired, so the valid global 8 is
  // not used either and the default 3 stays.
  EXPECT_EQ(EngineLogger()->GetMaxEntries(), 3u);
}

TEST_F(FileLogger, SettersClampTheirValues) {
  CLogging logger;
  const struct {
    DWORD given, maxSize, maxEntries, severity;
  } cases[] = {
      {0, 262144, 2, 1},
      {7, 262144, 7, 6},
      {200, 262144, 100, 6},
      {300000, 300000, 100, 6},
      {20000000, 10485760, 100, 6},
  };
  // One logger takes every row, each overwriting the last; ranges traced from the rows: size
  // 262144 to 10485760, entries 2 to 100, severity 1 to 6.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    logger.SetMaxSize(c.given);
    logger.SetMaxEntries(c.given);
    logger.SetSeverity(c.given);
    EXPECT_EQ(logger.GetMaxSize(), c.maxSize);
    EXPECT_EQ(logger.GetMaxEntries(), c.maxEntries);
    EXPECT_EQ(logger.GetSeverity(), c.severity);
  }
}

TEST_F(FileLogger, FullFileRollsToTheNextAndAfterTheLastToTheFirst) {
  // A file of exactly the default maximum size counts as full.
  const std::string full(262144, 'x');
  const struct {
    const char* what;
    std::optional<int> lastIndex;
    std::vector<std::pair<std::u16string, std::string>> files;
    std::u16string written;
    bool emptied;
    std::optional<int> lastIndexAfter;
  } cases[] = {
      {"file 1 has room", 1, {{kFile1, "\xFF\xFE"}}, kFile1, false, 1},
      {"file 1 is missing", 1, {}, kFile1, true, 1},
      {"file 0 is full", 0, {{kFile0, full}, {kFile1, "old"}}, kFile1, true, 1},
      {"the last file is full", 2, {{kFile2, full}, {kFile0, "old"}}, kFile0, true, 0},
      {"the index is beyond the set", 7, {{kFile0, "old"}}, kFile0, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Host(kLogRoot));
    std::filesystem::create_directories(Host(kEngineLogFolder));
    if (c.lastIndex) WriteConfig(kModuleIni, u"LastLogIdx", *c.lastIndex);
    for (const auto& [file, content] : c.files) std::ofstream(Host(file), std::ios::binary) << content;
    // A missing file counts as holding only the two-byte mark, which the appended case strips
    // before comparing text.
    const std::string before = Exists(c.written) ? Bytes(c.written) : std::string("\xFF\xFE");
    auto logger = EngineLogger();
    // Moving to another file, or creating a missing one, leaves only the new line in it; a
    // LastLogIdx past the last file, 7 with three files, restarts at file 0.
    ASSERT_EQ(logger->LogString(nullptr, nullptr, 0, 4, u"line"), ERROR_SUCCESS);
    const std::u16string line = Line(kFileLogHead, u"line");
    if (c.emptied) {
      EXPECT_EQ(LogText(c.written), line);
    } else {
      EXPECT_EQ(LogText(c.written), plat::MultiByteToWide(before.substr(2)) + line);
    }
    EXPECT_EQ(ReadConfig(kModuleIni, u"LastLogIdx"), c.lastIndexAfter);
    for (const auto& [file, content] : c.files)
      if (file != c.written) {
        EXPECT_EQ(Bytes(file), content) << "a file not written stays as it was";
      }
  }
}

TEST_F(FileLogger, AnIndexThatCannotBeStoredDoesNotEmptyTheNewFileAgain) {
  // File 0 is full and "LastLogIdx" cannot be written: the logger moves to file 1 once
  // and stays there, instead of starting (and emptying) it for every line.
  std::filesystem::create_directories(Host(kEngineLogFolder));
  std::ofstream(Host(kFile0), std::ios::binary) << std::string(262144, 'x');
  WriteConfig(kModuleIni, u"LastLogIdx", 0);
  ASSERT_TRUE(SetFileAttributesW(kModuleIni.c_str(), FILE_ATTRIBUTE_READONLY));
  auto logger = EngineLogger();
  // The logger keeps the index it moved to, so both lines go to file 1 while the read-only INI
  // still holds 0.
  ASSERT_EQ(logger->LogString(nullptr, nullptr, 0, 4, u"one"), ERROR_SUCCESS);
  ASSERT_EQ(logger->LogString(nullptr, nullptr, 0, 4, u"two"), ERROR_SUCCESS);
  EXPECT_EQ(LogText(kFile1), Line(kFileLogHead, u"one") + Line(kFileLogHead, u"two"));
  EXPECT_EQ(ReadConfig(kModuleIni, u"LastLogIdx"), 0);

  // Once another writer stores an index, that one counts again.
  ASSERT_TRUE(SetFileAttributesW(kModuleIni.c_str(), FILE_ATTRIBUTE_NORMAL));
  WriteConfig(kModuleIni, u"LastLogIdx", 2);
  ASSERT_EQ(logger->LogString(nullptr, nullptr, 0, 4, u"three"), ERROR_SUCCESS);
  EXPECT_EQ(LogText(kFile2), Line(kFileLogHead, u"three"));
}

TEST_F(FileLogger, WritingFillsTheSetAndStartsOverAtTheFirstFile) {
  auto logger = EngineLogger();
  const std::u16string text(4000, u'm');  // about 8 KB a line
  std::vector<std::u16string> started;
  for (int i = 0; i < 110; ++i) {
    ASSERT_EQ(logger->LogString(nullptr, nullptr, 0, 3, text.c_str()), ERROR_SUCCESS);
    // No stored index means file 0, since starting file 0 does not write LastLogIdx.
    const auto index = ReadConfig(kModuleIni, u"LastLogIdx");
    const std::u16string current = index ? plat::FormatW(u"%d", *index) : u"0";
    if (started.empty() || started.back() != current) started.push_back(current);
  }
  EXPECT_THAT(started, testing::ElementsAre(u"0", u"1", u"2", u"0"));
  // File 2 ended full, which sent writing back to file 0; restarting emptied file 0, so it is now
  // under the limit.
  EXPECT_GE(Bytes(kFile2).size(), 262144u);
  EXPECT_LT(Bytes(kFile0).size(), 262144u);
}

TEST_F(FileLogger, UncreatableFolderRefusesEveryLineForGood) {
  std::filesystem::create_directories(Host(kLogRoot));
  // A plain file takes the name the group's folder needs, so the folder cannot be created.
  std::ofstream(Host(std::u16string(kLogRoot) + u"PTX")) << "a file where the group's folder belongs";
  auto logger = EngineLogger();
  // Nothing has been tried before the first line, so level 4 still counts as enabled.
  EXPECT_TRUE(logger->IsLevelEnabled(4));
  EXPECT_EQ(logger->LogString(u"f", u"g", 1, 4, u"text"), ERROR_INVALID_PARAMETER);
  // The failed first write turns the logger off, and every level, in range or not, then reports
  // disabled.
  EXPECT_FALSE(logger->IsEnabled());
  for (const DWORD level : {1u, 4u, 6u, 7u}) EXPECT_FALSE(logger->IsLevelEnabled(level));
  std::filesystem::remove(Host(std::u16string(kLogRoot) + u"PTX"));
  EXPECT_EQ(logger->LogString(u"f", u"g", 1, 4, u"text"), ERROR_INVALID_PARAMETER) << "never tried again";
  EXPECT_FALSE(Exists(kEngineLogFolder));
}

TEST_F(FileLogger, RefusedLines) {
  auto logger = EngineLogger();
  // Levels 7 and 0 are outside 1 to 6, and empty or null text is refused before anything is
  // written.
  EXPECT_EQ(logger->LogString(u"f", u"g", 1, 7, u"text"), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(logger->LogString(u"f", u"g", 1, 0, u"text"), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(logger->LogString(u"f", u"g", 1, 4, u""), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(logger->LogString(u"f", u"g", 1, 4, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(LogText(kFile0).value_or(u""), u"");
}

TEST_F(FileLogger, LogChecksEnabledAndLevelAndCutsLongMessages) {
  auto logger = EngineLogger();
  const std::u16string longText(5000, u'a');
  // Level 2 is below severity 3 and is dropped; the 5000-character text is cut to 4159 characters,
  // as the expected line shows.
  logger->Log(2, u"f", u"g", 1, u"dropped", {});
  logger->Log(4, u"f", u"g", 1, u"%s", plat::MakeFormatArgs(longText));
  // The fixed-level calls ignore severity and the enabled flag: Warning is written below severity
  // 3, and Normal is written after SetEnabled(false), while Log at level 5 is not.
  logger->LogWarning(u"f", u"g", 1, u"fixed level %d", plat::MakeFormatArgs(2));
  logger->SetEnabled(false);
  logger->Log(5, u"f", u"g", 1, u"disabled", {});
  logger->LogNormal(u"f", u"g", 1, u"fixed levels ignore the flag", {});
  const std::u16string expected = Line(kFileLogHead, std::u16string(4159, u'a')) +
                                  Line(u"11/02/2026 09:05:07 PM$ -- (Warning)$", u"fixed level 2") +
                                  Line(u"11/02/2026 09:05:07 PM$ -- (Normal)$", u"fixed levels ignore the flag");
  EXPECT_EQ(LogText(kFile0), expected);
}

TEST_F(FileLogger, DebugOptionSendsTheLineToTheDebugger) {
  // Option 0x01 also sends the line to the debugger with its text unchanged.
  WriteConfig(kModuleIni, u"Options", 0x01);
  ptxtest::DebugCapture debug;
  auto logger = EngineLogger();
  ASSERT_EQ(logger->LogString(u"f", u"g", 1, 4, u"seen"), ERROR_SUCCESS);
  EXPECT_THAT(debug.Take(), testing::ElementsAre(std::u16string(kFileLogHead) + u" seen\r\n"));
}

TEST_F(FileLogger, LoggersOfOneModuleShareTheFilesWithoutLosingALine) {
  // Two loggers share nothing but their files, as two processes do.
  auto first = EngineLogger();
  auto second = EngineLogger();
  // One line before the threads start; the count below includes it, 2 * 150 + 1 = 301 line feeds.
  ASSERT_EQ(first->LogString(nullptr, nullptr, 0, 3, u"start"), ERROR_SUCCESS);
  constexpr int kLines = 150;
  const auto writeLines = [](CLogging& logger, const char16_t* name) {
    for (int i = 0; i < kLines; ++i)
      logger.LogString(nullptr, nullptr, 0, 3, plat::FormatW(u"%s line %03d", name, i).c_str());
  };
  std::thread one(writeLines, std::ref(*first), u"one");
  std::thread two(writeLines, std::ref(*second), u"two");
  one.join();
  two.join();
  const std::u16string text = LogText(kFile0).value_or(u"");
  for (const char16_t* name : {u"one", u"two"}) {
    for (int i = 0; i < kLines; ++i) {
      // Each line must appear whole; a lost or interleaved write would fail the search or the
      // count.
      const auto line = plat::FormatW(u"(Information)$  %s line %03d\r\n", name, i);
      EXPECT_NE(text.find(line), std::u16string::npos) << plat::WideToMultiByte(line);
    }
  }
  EXPECT_EQ(std::count(text.begin(), text.end(), u'\n'), 2 * kLines + 1);
}

TEST_F(FileLogger, CallerGivesUpAfterWaiting7000MillisecondsForTheLock) {
  WriteConfig(kModuleIni, u"Options", 0x01);
  auto logger = EngineLogger();
  std::promise<DWORD> blocked;
  auto blockedResult = blocked.get_future();
  std::thread waiter;
  {
    // The debugger sink runs while the first line holds the lock.
    plat::DebugOutputSink previous = plat::SetDebugOutputSink([&](std::u16string_view) {
      // The sink runs during the first line while it holds the lock; it starts a thread that logs
      // a second line and blocks until that thread returns, so the second call can only end by
      // giving up on the lock.
      waiter = std::thread([&] { blocked.set_value(logger->LogString(nullptr, nullptr, 0, 3, u"second")); });
      const ptxtest::ClockPump pump(clock(), std::chrono::milliseconds(100));
      blockedResult.wait();
    });
    EXPECT_EQ(logger->LogString(nullptr, nullptr, 0, 3, u"first"), ERROR_SUCCESS);
    // The previous sink is restored before the scope ends, so later output no longer reaches a
    // lambda that refers to this test's locals.
    plat::SetDebugOutputSink(std::move(previous));
  }
  waiter.join();
  // The waiter got ERROR_TIMEOUT, and its line never reached the file.
  EXPECT_EQ(blockedResult.get(), ERROR_TIMEOUT);
  const std::u16string text = LogText(kFile0).value_or(u"");
  EXPECT_EQ(text.find(u"second"), std::u16string::npos);
}

TEST_F(FileLogger, LifecycleResults) {
  CLogging logger;
  // Uninitialize before Initialize reports kErrorNotInitialized; an empty group or empty suffix is
  // refused, while a null suffix is accepted.
  EXPECT_EQ(logger.Uninitialize(), ETWLogging::kErrorNotInitialized);
  EXPECT_EQ(logger.Initialize(u"", Engine(), nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(logger.Initialize(u"PTX", Engine(), u""), ERROR_INVALID_PARAMETER);
  ASSERT_EQ(logger.Initialize(u"PTX", Engine(), nullptr), ERROR_SUCCESS);
  EXPECT_EQ(logger.Initialize(u"PTX", Engine(), nullptr), ETWLogging::kErrorAlreadyInitialized);
  logger.SetSeverity(5);
  EXPECT_EQ(logger.Uninitialize(), ERROR_SUCCESS);
  // Uninitialize resets the severity to the default 3 and drops the folder, so later lines are
  // refused.
  EXPECT_EQ(logger.GetSeverity(), 3u);
  EXPECT_EQ(logger.LogString(nullptr, nullptr, 0, 3, u"x"), ERROR_INVALID_PARAMETER) << "no folder any more";

  WCHAR buffer[MAX_PATH];
  EXPECT_EQ(logger.GetLogRootFolder(buffer, MAX_PATH), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(buffer), u"C:\\ProgramData");
  // A buffer of 5 receives four characters and the terminator, and the call reports a failure.
  EXPECT_NE(logger.GetLogRootFolder(buffer, 5), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(buffer), u"C:\\P");
  EXPECT_EQ(logger.GetLogRootFolder(nullptr, MAX_PATH), ERROR_INVALID_PARAMETER);
}

}  // namespace
