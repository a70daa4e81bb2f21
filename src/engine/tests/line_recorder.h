// The lines a test double logs, kept for the test to look at.
#pragma once

#include <win32/text/format.h>
#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

namespace engine_test {

struct LoggedLine {
  DWORD level = 0;
  std::u16string text;
};

class LineRecorder {
 public:
  void Record(DWORD level, LPCWSTR format, plat::FormatArgs args) {
    std::lock_guard guard(lock_);
    lines_.push_back({level, plat::FormatWV(format, args)});
  }
  std::vector<LoggedLine> Lines() {
    std::lock_guard guard(lock_);
    return lines_;
  }
  bool Logged(DWORD level, const std::u16string& text) {
    for (const auto& line : Lines()) {
      if (line.level == level && line.text == text) return true;
    }
    return false;
  }

 private:
  std::mutex lock_;
  std::vector<LoggedLine> lines_;
};

}  // namespace engine_test
