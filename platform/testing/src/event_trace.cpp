#include <ptxtest/event_trace.h>

#include <win32/text/utf.h>
#include <winerror.h>

#include <gtest/gtest.h>

namespace ptxtest {

std::optional<TraceFile> ReadTraceFile(std::u16string_view windowsPath) {
  TraceFileReader reader(windowsPath);
  auto records = reader.Read();
  if (!records) return std::nullopt;
  return TraceFile{reader.startTicks(), std::move(*records)};
}

TraceFileReader::TraceFileReader(std::u16string_view windowsPath) : path_(windowsPath), reader_(windowsPath) {}

std::optional<std::vector<TraceRecord>> TraceFileReader::Read() {
  std::vector<TraceRecord> records;
  const plat::TraceRead outcome = reader_.Read(records);
  switch (outcome) {
    case plat::TraceRead::kOk:
      return records;
    case plat::TraceRead::kNoFile:
      ADD_FAILURE() << "no trace file " << plat::Utf16ToUtf8(path_);
      return std::nullopt;
    case plat::TraceRead::kNotATraceFile:
      ADD_FAILURE() << "bad trace file header in " << plat::Utf16ToUtf8(path_);
      return std::nullopt;
    case plat::TraceRead::kBadRecord:
    case plat::TraceRead::kBroken:
      break;
  }
  // A record skipped is counted; one whose size ended reading is not.
  const std::size_t bad = reader_.RecordCount() - (outcome == plat::TraceRead::kBadRecord ? 1 : 0);
  ADD_FAILURE() << "bad trace record " << bad << " in " << plat::Utf16ToUtf8(path_);
  return std::nullopt;
}

ScopedTraceSession::ScopedTraceSession(std::u16string_view name, std::u16string_view fileName) : name_(name) {
  auto block = plat::TraceFileSessionProperties(fileName);
  const ULONG error = StartTraceW(&handle_, name_.c_str(), reinterpret_cast<EVENT_TRACE_PROPERTIES*>(block.data()));
  EXPECT_EQ(error, ERROR_SUCCESS) << "cannot start the trace session " << plat::Utf16ToUtf8(name);
}

ScopedTraceSession::~ScopedTraceSession() { Stop(); }

ULONG ScopedTraceSession::Enable(const GUID& provider, UCHAR level, ULONG flags) const {
  return EnableTrace(TRUE, flags, level, &provider, handle_);
}

ULONG ScopedTraceSession::Disable(const GUID& provider) const { return EnableTrace(FALSE, 0, 0, &provider, handle_); }

ULONG ScopedTraceSession::Stop() {
  if (handle_ == 0) return ERROR_SUCCESS;
  EVENT_TRACE_PROPERTIES properties{};
  properties.Wnode.BufferSize = sizeof properties;
  const ULONG error = StopTraceW(handle_, nullptr, &properties);
  handle_ = 0;
  return error;
}

}  // namespace ptxtest
