#include <ptxtest/event_trace.h>

#include <win32/text/utf.h>
#include <winerror.h>

#include <gtest/gtest.h>

namespace ptxtest {

std::optional<TraceFile> ReadTraceFile(std::u16string_view windowsPath) {
  plat::TraceFileReader reader(windowsPath);
  TraceFile trace;
  switch (reader.Read(trace.records)) {
    case plat::TraceRead::kOk:
      trace.startTicks = reader.StartTicks();
      return trace;
    case plat::TraceRead::kNoFile:
      ADD_FAILURE() << "no trace file " << plat::Utf16ToUtf8(windowsPath);
      return std::nullopt;
    case plat::TraceRead::kNotATraceFile:
      ADD_FAILURE() << "bad trace file header in " << plat::Utf16ToUtf8(windowsPath);
      return std::nullopt;
    case plat::TraceRead::kBadRecord:
    case plat::TraceRead::kBroken:
      break;
  }
  ADD_FAILURE() << "bad trace record " << trace.records.size() << " in " << plat::Utf16ToUtf8(windowsPath);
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
