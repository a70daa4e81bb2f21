// The product's log shown by the console host as it happens, the host standing in for the
// maker's trace controller: a trace session of the host's own process (the maker's session
// name) enables the product's logging provider at a level and writes its events to the
// maker's trace file "C:\ProgramData\Halvex\HVLOGS\ETW\hvlogs.etl", and the host reads them
// back from there and prints each as one line:
//
//   14:03:07.250 PtxEvt (Information) CPTXCore::PushSettingsToCore: Pushing settings ...
//
// (the time of the event on the machine's clock, the module that logged it, the level's
// name, the function and the text, line breaks in the text shown as spaces). A line that
// reports the start of the reputation SDK is followed by a line of the host's own saying
// so ("HvSvHost: the reputation SDK has started: ...").
//
// The level is the one the product's loggers take as their threshold: a line of that level
// or above is written (1 "Normal", 2 "Warning", 3 "Information", 4 "Error", 5 "Critical";
// the product's ETW logger writes level 3 at any threshold, and the registry's "Severity"
// and "Enable" values under its provider key go on top). Watching changes nothing the
// product does: without a session its events are dropped, as at home.
#pragma once

#include <win32/system/trace_file.h>
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace hvsvchost {

// The product's logging provider (its default identity) and the class of its events.
inline constexpr GUID kProductLogProvider = {0xE16CA450, 0x55CC, 0x11E0, {0xB8, 0xAF, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66}};
inline constexpr GUID kProductLogEventClass = {0xCD1DAAD0, 0x54CC, 0x11E0, {0xB8, 0xAF, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66}};
inline constexpr char16_t kTraceFile[] = u"C:\\ProgramData\\Halvex\\HVLOGS\\ETW\\hvlogs.etl";

// "--log" without a value: warnings and errors (and what passes anyway).
inline constexpr UCHAR kDefaultLogLevel = 2;
inline constexpr UCHAR kHighestLogLevel = 6;

// The level of "--log=<text>": 0 (no log) to 6; nothing for any other text.
std::optional<UCHAR> ParseLogLevel(std::string_view text);

// The line of one of the product's log events; nothing, and in `problem` why, for an event
// of another class or one whose fields do not hold together.
std::optional<std::string> FormatLogEvent(const plat::TraceRecord& event, std::string& problem);

// The session, from construction to Stop, and the lines it brings.
class ConsoleLog {
 public:
  // Starts the session and enables the provider at `level` (1 to 6). When the session
  // cannot start, says so on `out` once and shows nothing.
  ConsoleLog(UCHAR level, std::FILE* out);
  // Stops the session when Stop was not called.
  ~ConsoleLog();
  ConsoleLog(const ConsoleLog&) = delete;
  ConsoleLog& operator=(const ConsoleLog&) = delete;

  // Prints the lines of the events written since the last call, in the order they were
  // written. An event that cannot be shown is reported once (the first of them) and
  // skipped; a trace file that cannot be read any further is reported once and left.
  void Show();
  // Ends the session and shows what it wrote last.
  void Stop();

 private:
  void Report(const std::string& text);

  std::FILE* out_;
  TRACEHANDLE session_ = 0;
  std::optional<plat::TraceFileReader> reader_;
  bool eventReported_ = false;
};

}  // namespace hvsvchost
