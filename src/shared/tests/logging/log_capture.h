// What the process's logger writes while a test runs: a trace session of the test's
// machine enables the logger's provider at level 1, so every call site's line lands
// in the session's trace file, from which the lines are read back.
#pragma once

#include "shared/logging/etw_logging.h"
#include "shared/logging/logging.h"

#include <ptxtest/event_trace.h>
#include <win32/base/bytes.h>
#include <win32/files/path.h>
#include <win32/text/utf.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace ptxtest {

struct LogLine {
  int level = 0;
  std::u16string function;
  std::string message;  // UTF-8

  bool operator==(const LogLine&) const = default;
};

inline void PrintTo(const LogLine& line, std::ostream* out) {
  *out << "(" << line.level << ", " << plat::Utf16ToUtf8(line.function) << ", \"" << line.message << "\")";
}

class LogCapture {
 public:
  // Needs a machine root; the process's logger must be the ETW logger (the default).
  LogCapture() {
    auto* holder = ETWLogging::GetLogger();
    auto* logger = holder != nullptr ? dynamic_cast<ETWLogging::CETWLogging*>(holder->logger.get()) : nullptr;
    if (logger == nullptr) {
      ADD_FAILURE() << "the process logs without the ETW logger";
      return;
    }
    logger->EnsureStarted();  // registers the provider, which the session then enables
    EXPECT_EQ(session_.Enable(logger->Properties().ProviderId(), 1), static_cast<ULONG>(ERROR_SUCCESS));
  }

  // The lines written so far, in order (those written since the last look are read then).
  std::vector<LogLine> Lines() const {
    std::lock_guard guard(lock_);
    const auto records = reader_.Read();
    if (!records) return lines_;
    for (const auto& record : *records) {
      if (record.fields.size() != 2) continue;
      plat::ByteReader in(record.fields[0]);
      in.U32();             // process id
      in.U32();             // thread id
      in.Text16(in.U16());  // process image
      in.Text16(in.U16());  // source file
      LogLine line;
      line.level = record.level;
      line.function = in.Text16(in.U16());
      line.message.assign(record.fields[1].begin(), record.fields[1].end());
      lines_.push_back(std::move(line));
    }
    return lines_;
  }

  // The lines of one function.
  std::vector<LogLine> LinesOf(std::u16string_view function) const {
    std::vector<LogLine> lines = Lines();
    std::erase_if(lines, [&](const LogLine& line) { return line.function != function; });
    return lines;
  }

 private:
  static constexpr char16_t kTraceFile[] = u"C:\\TestLogs\\log.etl";

  // The trace file's path, its folder made.
  static const char16_t* PreparedTraceFile() {
    std::filesystem::create_directories(plat::HostPathOf(kTraceFile).value().parent_path());
    return kTraceFile;
  }

  ScopedTraceSession session_{u"Test log capture", PreparedTraceFile()};
  mutable std::mutex lock_;
  mutable TraceFileReader reader_{kTraceFile};
  mutable std::vector<LogLine> lines_;  // read so far
};

}  // namespace ptxtest
