/*
 * Shows the product's log on the console. ConsoleLog starts a logging session that writes to
 * kTraceFile, enables the product's provider at the level asked for, and opens a reader on that
 * file. Each Show reads the events added since the last call, turns each into one line with
 * FormatLogEvent, and prints it with any line MilestoneOf gives for it. Problems are printed as
 * "HvSvHost:" lines; a read outcome that ends reading drops the reader, and Show then does
 * nothing. Stop ends the session and shows what is left; the destructor calls it too.
 */
#include <hvsvchost/console_log.h>

#include "milestones.h"

#include <win32/base/bytes.h>
#include <win32/text/utf.h>

#include <array>
#include <charconv>
#include <cstring>
#include <vector>

namespace hvsvchost {
namespace {

// The maker's logging session (its default name); sessions are the process's own here.
constexpr char16_t kSessionName[] = u"Halvex.{E4367DA7-2B80-47f3-86D2-7626A18FC6F4}";

// The names of the product's levels, 1 to 6.
constexpr std::array<const char*, 7> kLevelNames = {nullptr,  "Normal",   "Warning",    "Information",
                                                    "Error",  "Critical", "Information"};

// The first field of an event: who logged it, from where (little-endian, packed; a string
// is a 16-bit count of UTF-16 code units and those units).
struct EventRecord {
  std::u16string processImage;
  std::u16string function;
  std::u16string loggingModule;
  // Byte count of the event's second field, checked against that field's size in FormatLogEvent.
  std::uint64_t messageLength = 0;
};

// Reads the fields in their fixed order, keeping three names and the message length and skipping
// the rest; each string takes its 16-bit count first. It succeeds only when the reader reports no
// failed read and no bytes are left over, so a record with trailing bytes is refused too.
bool ReadEventRecord(const std::vector<BYTE>& bytes, EventRecord& record) {
  plat::ByteReader in(bytes);
  in.U32();  // process id
  in.U32();  // thread id
  record.processImage = in.Text16(in.U16());
  in.Text16(in.U16());  // source file
  record.function = in.Text16(in.U16());
  in.U32();  // line
  record.loggingModule = in.Text16(in.U16());
  in.Text16(in.U16());  // logging module's version
  in.Text16(in.U16());  // group
  record.messageLength = in.U64();
  return in.Ok() && in.Remaining() == 0;
}

// A file name without its folder and its last extension.
std::string BaseName(std::u16string_view name) {
  // Example: "C:\dir\HvFw.dll" becomes "HvFw" and "a.b.c" becomes "a.b"; a dot at index 0 is not
  // cut, so ".profile" keeps its name.
  if (const auto slash = name.find_last_of(u"\\/"); slash != std::u16string_view::npos) name.remove_prefix(slash + 1);
  if (const auto dot = name.rfind(u'.'); dot != std::u16string_view::npos && dot > 0) name = name.substr(0, dot);
  return plat::Utf16ToUtf8(name);
}

// The text up to its terminator (a message cut short keeps one), on one line.
std::string OneLine(const std::vector<BYTE>& message) {
  std::string text(message.begin(), message.end());
  // strlen stops at the first NUL, or at the end when there is none, since c_str always appends
  // one.
  text.resize(std::strlen(text.c_str()));
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Control characters, tabs and line breaks among them, become spaces so that each event stays
    // on one console line.
    if (byte < 0x20 || byte == 0x7F) c = ' ';
  }
  // When every character is a space, find_last_not_of gives npos and npos + 1 wraps to 0, so the
  // whole text is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// "HH:MM:SS.mmm" of FILETIME ticks, on the machine's local clock.
std::string LocalTime(std::uint64_t ticks) {
  // The ticks are split into their low and high 32-bit halves, the way FILETIME holds them.
  const FILETIME utc{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  FILETIME local{};
  SYSTEMTIME time{};
  // If either conversion fails, the result is a placeholder of the same width in place of the
  // time.
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &time)) return "--:--:--.---";
  char text[32];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", time.wHour, time.wMinute, time.wSecond,
                time.wMilliseconds);
  return text;
}

// Each missing folder of a file's path, as a controller makes the folder of its trace file.
void CreateFolders(std::u16string_view file) {
  // The search starts at index 3, past a drive root such as "C:\". Each prefix up to a backslash
  // is created in turn, and failures such as an existing folder are not checked. The part after
  // the last backslash, the file itself, is never created.
  for (std::size_t slash = file.find(u'\\', 3); slash != std::u16string_view::npos;
       slash = file.find(u'\\', slash + 1))
    CreateDirectoryW(std::u16string(file.substr(0, slash)).c_str(), nullptr);
}

// Starts the session writing to the trace file; 0 or the error.
ULONG StartSession(TRACEHANDLE& session) {
  const std::u16string_view file = kTraceFile;
  CreateFolders(file);
  auto block = plat::TraceFileSessionProperties(file);
  return StartTraceW(&session, kSessionName, reinterpret_cast<EVENT_TRACE_PROPERTIES*>(block.data()));
}

// Maps the outcomes that end reading to their wording; every other outcome, kBadRecord included,
// gives null and reading goes on.
const char* ReadProblem(plat::TraceRead outcome) {
  switch (outcome) {
    case plat::TraceRead::kNoFile: return "it cannot be opened";
    case plat::TraceRead::kNotATraceFile: return "it is not a trace file";
    case plat::TraceRead::kBroken: return "a record's size cannot be right";
    default: return nullptr;
  }
}

}  // namespace

// Accepts only a whole unsigned decimal from 0 to kHighestLogLevel. "3" gives 3, while "", "3x",
// "-1", "+3" or a number above the highest give nothing, since from_chars takes no sign or spaces
// and reports overflow as an error.
std::optional<UCHAR> ParseLogLevel(std::string_view text) {
  unsigned level = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), level);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || level > kHighestLogLevel)
    return std::nullopt;
  return static_cast<UCHAR>(level);
}

// The checks run in order: the event's class, exactly two fields with a record that reads whole, a
// message as long as the record says, and a level from 1 to 6. The first check that fails sets
// problem, and nothing is returned. On success the line is "time module (level) function:"
// followed by " text", and the colon stays with nothing after it when the text is empty.
std::optional<std::string> FormatLogEvent(const plat::TraceRecord& event, std::string& problem) {
  EventRecord record;
  if (event.guid != kProductLogEventClass) {
    problem = "it is not an event of the product's log";
  } else if (event.fields.size() != 2 || !ReadEventRecord(event.fields[0], record)) {
    problem = "its record does not hold together";
  } else if (record.messageLength != event.fields[1].size()) {
    problem = "its text is not as long as its record says";
  } else if (event.level == 0 || event.level >= kLevelNames.size()) {
    problem = "its level " + std::to_string(event.level) + " is not a log level";
  } else {
    // Uses the logging module's name, or the process image when the record names no module.
    const std::string module = BaseName(record.loggingModule.empty() ? record.processImage : record.loggingModule);
    const std::string text = OneLine(event.fields[1]);
    return LocalTime(event.ticks) + " " + module + " (" + kLevelNames[event.level] + ") " +
           plat::Utf16ToUtf8(record.function) + ":" + (text.empty() ? "" : " " + text);
  }
  return std::nullopt;
}

// If the session does not start, session_ is zeroed so that Stop and the destructor do nothing. If
// the provider cannot be enabled, Stop ends the session that was started. In both cases reader_
// stays empty and Show prints nothing.
ConsoleLog::ConsoleLog(UCHAR level, std::FILE* out) : out_(out) {
  if (const ULONG error = StartSession(session_); error != ERROR_SUCCESS) {
    session_ = 0;
    Report("the log cannot be shown: its trace session did not start (error " + std::to_string(error) + ")");
    return;
  }
  if (const ULONG error = EnableTrace(TRUE, 0, level, &kProductLogProvider, session_); error != ERROR_SUCCESS) {
    Report("the log cannot be shown: the product's provider was not enabled (error " + std::to_string(error) + ")");
    Stop();
    return;
  }
  // The reader opens the trace file only after the session has been started on it.
  reader_.emplace(kTraceFile);
}

ConsoleLog::~ConsoleLog() { Stop(); }

// Prints every event that formats. At most one problem event is reported over the object's whole
// life, because eventReported_ is shared by unshowable and unreadable events.
void ConsoleLog::Show() {
  if (!reader_) return;
  std::vector<plat::TraceRecord> events;
  const plat::TraceRead outcome = reader_->Read(events);
  bool shown = false;
  for (const auto& event : events) {
    std::string problem;
    if (const auto line = FormatLogEvent(event, problem)) {
      std::fputs((*line + "\n").c_str(), out_);
      if (const auto milestone = MilestoneOf(*line)) Report(*milestone);
      shown = true;
    } else if (!eventReported_) {
      eventReported_ = true;
      Report("a log event could not be shown (" + problem + "); such events are skipped");
    }
  }
  if (outcome == plat::TraceRead::kBadRecord && !eventReported_) {
    eventReported_ = true;
    Report("a log event could not be read (its record does not hold together); such events are skipped");
  }
  // An outcome that ends reading is reported once and drops the reader, so later calls return at
  // once.
  if (const char* problem = ReadProblem(outcome)) {
    Report("the log cannot be read any further from " + plat::Utf16ToUtf8(kTraceFile) + ": " + problem);
    reader_.reset();
  }
  // Flushes only when something was printed; Report flushes on its own.
  if (shown) std::fflush(out_);
}

// A session of zero means none, so a second Stop, such as the destructor's after an explicit one,
// returns at once. The session is stopped first and the file read once more afterwards, so what
// the session wrote up to its end is shown before the reader is dropped.
void ConsoleLog::Stop() {
  if (session_ == 0) return;
  EVENT_TRACE_PROPERTIES properties{};
  // BufferSize gives StopTraceW the size of the properties block; no name is passed, because the
  // handle names the session.
  properties.Wnode.BufferSize = sizeof properties;
  StopTraceW(session_, nullptr, &properties);
  session_ = 0;
  Show();
  reader_.reset();
}

// Each host line is prefixed and flushed at once, so it keeps its place among the log lines.
void ConsoleLog::Report(const std::string& text) {
  std::fputs(("HvSvHost: " + text + "\n").c_str(), out_);
  std::fflush(out_);
}

}  // namespace hvsvchost
