// The console host's view of the product's log: its trace session enables the product's
// provider, and each event the process's logger writes becomes one line.
#include <hvsvchost/console_log.h>

#include "shared/logging/etw_logging.h"
#include "shared/logging/logging.h"

#include <ptxtest/machine_test.h>
#include <win32/files/path.h>
#include <win32/base/bytes.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace servicetest {
namespace {

using hvsvchost::FormatLogEvent;
using hvsvchost::kProductLogEventClass;

// The first data field of a product log event, packed as the product's logger packs it.
std::vector<BYTE> RecordField(std::u16string_view function, std::u16string_view loggingModule,
                              std::uint64_t messageLength) {
  // Each text field is written as its length in UTF-16 code units, as a 16-bit count, followed by
  // the text itself. The fixed numbers and texts around the three chosen fields only need to be
  // present, so that the record reaches its full packed size.
  plat::ByteWriter out;
  const auto text = [&](std::u16string_view value) {
    out.U16(static_cast<std::uint16_t>(value.size()));
    out.Text16(value);
  };
  out.U32(1234);  // process
  out.U32(88);    // thread
  text(u"HvSvHost.exe");
  text(u"..\\Shared\\FireCore");
  text(function);
  out.U32(42);  // line
  text(loggingModule);
  text(u"1.0.0.1");
  text(u"PTX");
  // The message length comes last. FormatLogEvent compares it with the size of the event's second
  // field, which is why a 2 paired with "too long" is rejected below.
  out.U64(messageLength);
  return out.Take();
}

// The ticks come from the test clock, so each line starts with a time that AfterTime can strip.
// Only the tests of foreign events pass a class of their own.
plat::TraceRecord Event(UCHAR level, std::vector<std::vector<BYTE>> fields, const GUID& eventClass = kProductLogEventClass) {
  plat::TraceRecord event;
  event.level = level;
  event.guid = eventClass;
  event.ticks = ptxtest::FakeClock::kDefaultSystemTicks;
  event.fields = std::move(fields);
  return event;
}

// Copies the characters without a terminator, so Bytes("ok") is 2 bytes and matches a record that
// says 2.
std::vector<BYTE> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// What comes after a line's time.
std::string AfterTime(const std::string& line) {
  // The prefix "HH:MM:SS.mmm " is 13 characters. A line without it fails the expectation and comes
  // back whole.
  static const std::regex time(R"(^\d\d:\d\d:\d\d\.\d\d\d )");
  EXPECT_TRUE(std::regex_search(line, time)) << line;
  return line.size() > 13 ? line.substr(13) : line;
}

TEST(ConsoleLogEvents, AProductEventIsOneLineOfModuleLevelFunctionAndText) {
  // The length is given explicitly so the two trailing NULs are kept: 16 bytes, matching the
  // record's 16. The CR and LF each show as a space, and the trailing tab and NULs are dropped,
  // giving "first  second".
  const std::string text("first\r\nsecond\t\0\0", 16);
  // On failure this reports the problem and returns an empty string, so the comparison fails
  // instead of dereferencing an empty optional.
  const auto line = [](const plat::TraceRecord& event) {
    std::string problem;
    const auto shown = FormatLogEvent(event, problem);
    EXPECT_TRUE(shown) << problem;
    return shown ? AfterTime(*shown) : std::string();
  };
  EXPECT_EQ(line(Event(4, {RecordField(u"CFireCore::Init", u"C:\\Program Files\\Halvex\\PTX\\PtxEvt.dll", 16),
                           Bytes(text)})),
            "PtxEvt (Error) CFireCore::Init: first  second");
  // Without a logging module the program names the line; level 6 is information too.
  EXPECT_EQ(line(Event(6, {RecordField(u"F", u"", 2), Bytes("ok")})), "HvSvHost (Information) F: ok");
  // Level 1 is Normal. A zero-length text in an empty field leaves nothing after the colon. A
  // module is shown without its folder or extension, so "PTXSvc.so" becomes "PTXSvc".
  EXPECT_EQ(line(Event(1, {RecordField(u"F", u"PTXSvc.so", 0), {}})), "PTXSvc (Normal) F:");
}

TEST(ConsoleLogEvents, AnEventThatIsNotTheProductsOrDoesNotHoldTogetherIsNotShown) {
  // Any class other than the product's will do.
  const GUID otherClass = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
  // One byte past the packed record.
  auto trailing = RecordField(u"F", u"M", 2);
  trailing.push_back(0);
  auto cut = RecordField(u"F", u"M", 2);
  // Cuts 3 of the 8 bytes of the message length, so the record ends inside its last number.
  cut.resize(cut.size() - 3);
  const struct {
    const char* what;
    plat::TraceRecord event;
    const char* problem;
  } cases[] = {
      {"another class", Event(4, {RecordField(u"F", u"M", 2), Bytes("ok")}, otherClass),
       "it is not an event of the product's log"},
      {"one field", Event(4, {RecordField(u"F", u"M", 2)}), "its record does not hold together"},
      {"a record with more bytes", Event(4, {trailing, Bytes("ok")}), "its record does not hold together"},
      {"a record cut short", Event(4, {cut, Bytes("ok")}), "its record does not hold together"},
      {"a text longer than said", Event(4, {RecordField(u"F", u"M", 2), Bytes("too long")}),
       "its text is not as long as its record says"},
      {"level 0", Event(0, {RecordField(u"F", u"M", 2), Bytes("ok")}), "its level 0 is not a log level"},
      {"level 7", Event(7, {RecordField(u"F", u"M", 2), Bytes("ok")}), "its level 7 is not a log level"},
  };
  // Each failure is labelled with its case. Every case must give no line, and it must give exactly
  // the stated problem text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string problem;
    EXPECT_EQ(FormatLogEvent(c.event, problem), std::nullopt);
    EXPECT_EQ(problem, c.problem);
  }
}

// ParseLogLevel accepts 0, even though an event of level 0 is rejected. It also takes no sign, no
// spaces and no suffix. "256" is refused rather than wrapped into a UCHAR.
TEST(ConsoleLogEvents, LogLevelsAreTheNumbersZeroToSix) {
  const struct {
    const char* text;
    std::optional<UCHAR> level;
  } cases[] = {{"0", 0}, {"2", 2}, {"6", 6},          {"7", std::nullopt},  {"-1", std::nullopt},
               {"", std::nullopt}, {"2x", std::nullopt}, {" 2", std::nullopt}, {"seven", std::nullopt},
               {"256", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(hvsvchost::ParseLogLevel(c.text), c.level);
  }
}

// The console log of this process, its lines written to memory.
class ConsoleLogSession : public ptxtest::MachineTest {
 protected:
  // The logger is cast to the ETW kind because only that one has a provider for the session to
  // enable. If it is not, the failure is recorded and logger_ stays null, so StartLogger does
  // nothing.
  ConsoleLogSession() {
    auto* holder = ETWLogging::GetLogger();
    logger_ = holder != nullptr ? dynamic_cast<ETWLogging::CETWLogging*>(holder->logger.get()) : nullptr;
    if (logger_ == nullptr) ADD_FAILURE() << "the process logs without the ETW logger";
  }
  // open_memstream leaves the buffer to the caller, so it is freed only after fclose has finished
  // with it.
  ~ConsoleLogSession() override {
    std::fclose(out_);
    std::free(text_);
  }

  // Registers the process logger's provider (which the session then enables).
  void StartLogger() {
    if (logger_ != nullptr) logger_->EnsureStarted();
  }

  // The stream updates text_ and size_ only on a flush or close. The text is copied because later
  // writes may move the buffer.
  std::vector<std::string> Lines() {
    std::fflush(out_);
    std::vector<std::string> lines;
    std::istringstream in(std::string(text_, size_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Declared before out_, so their initializers run first and do not overwrite what open_memstream
  // stores in them.
  char* text_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* out_ = open_memstream(&text_, &size_);
  ETWLogging::CETWLogging* logger_ = nullptr;
};

// With level 4, the events at levels 4, 5 and 3 are shown, and 1 and 2 are not. Events written
// after Stop never appear, even after another Show.
TEST_F(ConsoleLogSession, ShowsTheProcesssLogFromItsLevelOnLineByLineInOrder) {
  hvsvchost::ConsoleLog log(4, out_);
  StartLogger();
  ETW_LOG(4, u"Widget", u"Widget::Open", u"open failed: %d", 5);
  ETW_LOG(1, u"Widget", u"Widget::Open", u"below the level");
  ETW_LOG(2, u"Widget", u"Widget::Open", u"below the level too");
  ETW_LOG(3, u"Widget", u"Widget::Open", u"information passes\r\nat any level");
  log.Show();
  ETW_LOG(5, u"Widget", u"Widget::Close", u"closing");
  log.Stop();
  ETW_LOG(4, u"Widget", u"Widget::Close", u"after the session");
  log.Show();

  std::vector<std::string> shown;
  for (const auto& line : Lines()) {
    const std::string rest = AfterTime(line);
    // Only the part from " (" onward is compared, leaving out the name placed before the level.
    shown.push_back(rest.substr(std::min(rest.find(" ("), rest.size())));
  }
  EXPECT_THAT(shown, testing::ElementsAre(" (Error) Widget::Open: open failed: 5",
                                          " (Information) Widget::Open: information passes  at any level",
                                          " (Critical) Widget::Close: closing"));
}

// A provider of the product's identity that writes events of its own making.
struct ForeignWriter {
  // When the session enables the provider, this keeps the session's logger handle, which Write
  // needs. Until then `logger` is 0 and TraceEvent fails the expectation.
  static ULONG Callback(WMIDPREQUESTCODE code, PVOID context, ULONG*, PVOID buffer) {
    if (code == WMI_ENABLE_EVENTS) static_cast<ForeignWriter*>(context)->logger = GetTraceLoggerHandle(buffer);
    return ERROR_SUCCESS;
  }
  ForeignWriter() {
    // The writer registers under the product's provider identity, so the console's session enables
    // it along with the process logger.
    TRACE_GUID_REGISTRATION registration{&kProductLogEventClass, nullptr};
    EXPECT_EQ(RegisterTraceGuidsW(&Callback, this, &hvsvchost::kProductLogProvider, 1, &registration, nullptr, nullptr,
                                  &handle),
              ERROR_SUCCESS);
  }
  ~ForeignWriter() { UnregisterTraceGuids(handle); }

  // An event of one data field and the given class.
  void Write(const GUID& eventClass) const {
    // The header is followed directly by one MOF_FIELD. WNODE_FLAG_USE_MOF_PTR marks the bytes
    // after the header as field pointers, and Size covers both parts.
    struct {
      EVENT_TRACE_HEADER header{};
      MOF_FIELD field{};
    } event;
    const BYTE data[] = {1, 2, 3};
    event.header.Size = sizeof event;
    event.header.Flags = WNODE_FLAG_TRACED_GUID | WNODE_FLAG_USE_MOF_PTR;
    event.header.Class.Level = 4;
    event.header.Guid = eventClass;
    // Three bytes can never be a product record, so every event written this way fails to format.
    event.field = {reinterpret_cast<ULONG64>(data), sizeof data, 0};
    EXPECT_EQ(TraceEvent(logger, &event.header), ERROR_SUCCESS);
  }

  TRACEHANDLE handle = 0;
  TRACEHANDLE logger = 0;
};

// Only the first unshowable event produces a line, and that line gives its own reason. The second
// and third bad events are skipped silently, while the good events around them still show.
TEST_F(ConsoleLogSession, AnEventThatCannotBeShownIsReportedOnceAndSkipped) {
  hvsvchost::ConsoleLog log(2, out_);
  StartLogger();
  const ForeignWriter writer;
  writer.Write({0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}});
  ETW_LOG(4, u"Widget", u"Widget::Open", u"between");
  writer.Write(kProductLogEventClass);
  log.Show();
  ETW_LOG(4, u"Widget", u"Widget::Open", u"after");
  writer.Write(kProductLogEventClass);
  log.Show();

  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 3u) << testing::PrintToString(lines);
  EXPECT_EQ(lines[0],
            "HvSvHost: a log event could not be shown (it is not an event of the product's log); such events are skipped");
  EXPECT_THAT(lines[1], testing::EndsWith("(Error) Widget::Open: between"));
  EXPECT_THAT(lines[2], testing::EndsWith("(Error) Widget::Open: after"));
}

// A record whose size says 2 GiB: the host says once that the log cannot be read any
// further, instead of waiting for the rest of the record while the file grows.
TEST_F(ConsoleLogSession, ARecordLongerThanAnyEventIsReportedOnceAndTheLogLeft) {
  hvsvchost::ConsoleLog log(2, out_);
  StartLogger();
  ETW_LOG(4, u"Widget", u"Widget::Open", u"before");
  log.Show();
  {
    // The bytes are appended to the trace file the session writes, after the records already
    // shown. The scope closes the file before the next Show.
    std::ofstream file(plat::HostPathOf(hvsvchost::kTraceFile).value(), std::ios::binary | std::ios::app);
    const char huge[4] = {'\xFF', '\xFF', '\xFF', '\x7F'};
    file.write(huge, sizeof huge);
    // The padding makes the file hold more bytes after the size, so the reader meets the
    // impossible size instead of an unfinished file.
    file << std::string(100000, 'x');
  }
  log.Show();
  // Once the log has been left, later events are not shown, so only two lines come out.
  ETW_LOG(4, u"Widget", u"Widget::Open", u"after");
  log.Show();

  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
  EXPECT_THAT(lines[0], testing::EndsWith("(Error) Widget::Open: before"));
  EXPECT_EQ(lines[1],
            "HvSvHost: the log cannot be read any further from C:\\ProgramData\\Halvex\\HVLOGS\\ETW\\hvlogs.etl: "
            "a record's size cannot be right");
}

}  // namespace
}  // namespace servicetest
