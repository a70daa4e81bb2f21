// Trace sessions for tests, and the trace files they write decoded (layout in evntrace.h).
#pragma once

#include <evntrace.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ptxtest {

struct TraceRecord {
  USHORT headerSize = 0;
  UCHAR headerType = 0;
  UCHAR markerFlags = 0;
  UCHAR type = 0;
  UCHAR level = 0;
  USHORT version = 0;
  DWORD threadId = 0;
  DWORD processId = 0;
  std::uint64_t ticks = 0;
  GUID guid{};
  ULONG flags = 0;
  std::vector<std::vector<BYTE>> fields;
};

struct TraceFile {
  std::uint64_t startTicks = 0;
  std::vector<TraceRecord> records;
};

// Decodes the trace file at a Windows path; nothing (and a failure of the current test)
// when it is missing or not well formed.
std::optional<TraceFile> ReadTraceFile(std::u16string_view windowsPath);

// Reads the trace file at a Windows path while a session writes it: each Read decodes only
// the records written since the one before, so that a test that looks again and again costs
// what the file grew by, not the whole file each time.
class TraceFileReader {
 public:
  explicit TraceFileReader(std::u16string_view windowsPath) : path_(windowsPath) {}

  // The records written since the last Read (a file made anew is read from its start);
  // nothing (and a failure of the current test) when it is missing or not well formed.
  std::optional<std::vector<TraceRecord>> Read();
  std::uint64_t startTicks() const { return startTicks_; }

 private:
  std::u16string path_;
  std::uint64_t startTicks_ = 0;
  std::uint64_t offset_ = 0;  // past the last whole record read; 0 before the header
  std::size_t count_ = 0;     // records read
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
