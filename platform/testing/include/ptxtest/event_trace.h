// Trace sessions for tests, and the trace files they write decoded (layout in evntrace.h).
#pragma once

#include <evntrace.h>
#include <win32/system/trace_file.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ptxtest {

using TraceRecord = plat::TraceRecord;

struct TraceFile {
  std::uint64_t startTicks = 0;
  std::vector<TraceRecord> records;
};

// Decodes the trace file at a Windows path; nothing (and a failure of the current test)
// when it is missing or not well formed. A record still being written is left out.
std::optional<TraceFile> ReadTraceFile(std::u16string_view windowsPath);

// Reads the trace file at a Windows path while a session writes it: each Read takes only
// the records written whole since the one before, so a test that looks again and again
// costs what the file grew by.
class TraceFileReader {
 public:
  explicit TraceFileReader(std::u16string_view windowsPath);

  // The records written since the last Read; nothing (and a failure of the current test)
  // when the file is missing or not well formed.
  std::optional<std::vector<TraceRecord>> Read();
  std::uint64_t startTicks() const { return reader_.StartTicks(); }

 private:
  std::u16string path_;
  plat::TraceFileReader reader_;
};

// A session that writes to `fileName` from construction (the test fails when it cannot
// start) to the end of the scope.
class ScopedTraceSession {
 public:
  ScopedTraceSession(std::u16string_view name, std::u16string_view fileName);
  ~ScopedTraceSession();
  ScopedTraceSession(const ScopedTraceSession&) = delete;
  ScopedTraceSession& operator=(const ScopedTraceSession&) = delete;

  TRACEHANDLE handle() const { return handle_; }
  ULONG Enable(const GUID& provider, UCHAR level, ULONG flags = 0) const;
  ULONG Disable(const GUID& provider) const;
  // Stops the session now (the destructor then does nothing).
  ULONG Stop();

 private:
  std::u16string name_;
  TRACEHANDLE handle_ = 0;
};

}  // namespace ptxtest
