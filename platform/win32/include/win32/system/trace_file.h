// Trace files (their layout is in evntrace.h): the properties that start a session writing
// one, and reading one after its session ended or while it still writes (a reader keeps
// its place and each read takes the records completed since).
#pragma once

#include <evntrace.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// The properties block for StartTraceW of a session writing to `fileName` (sequential file
// mode): the structure with the file name after it.
std::vector<BYTE> TraceFileSessionProperties(std::u16string_view fileName);

// One event as the trace file holds it.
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

enum class TraceRead {
  kOk,             // the records completed since the last read (none, maybe)
  kNoFile,         // the file cannot be opened (not there yet); the next read tries again
  kNotATraceFile,  // its header is not a trace file's: nothing is read from it, now or later
  kBadRecord,      // one record does not hold together: the records before it came, the
                   // next read goes on after it
  kBroken,         // a record's size cannot be right (shorter than a record's fixed part or
                   // longer than 64 KiB): what came before it is all there is
};

class TraceFileReader {
 public:
  explicit TraceFileReader(std::u16string_view windowsPath);
  ~TraceFileReader();
  TraceFileReader(const TraceFileReader&) = delete;
  TraceFileReader& operator=(const TraceFileReader&) = delete;

  // Appends the records written whole since the last read; a record still being written
  // comes with a later read.
  TraceRead Read(std::vector<TraceRecord>& records);
  // The session's start (FILETIME ticks), once the header has been read.
  std::uint64_t StartTicks() const { return startTicks_; }
  // The number of records read or skipped so far.
  std::size_t RecordCount() const { return count_; }

 private:
  TraceRead Take(std::vector<TraceRecord>& records);

  std::u16string path_;
  HANDLE file_ = nullptr;
  std::vector<std::uint8_t> pending_;  // read but not yet taken
  bool headerRead_ = false;
  std::uint64_t startTicks_ = 0;
  std::size_t count_ = 0;
  TraceRead final_ = TraceRead::kOk;  // kNotATraceFile or kBroken once reading has ended
};

}  // namespace plat
