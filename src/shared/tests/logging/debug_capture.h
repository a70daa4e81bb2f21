// Collects what the code under test writes to the debugger output.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ptxtest {

class DebugCapture {
 public:
  DebugCapture() {
    previous_ = plat::SetDebugOutputSink([this](std::u16string_view text) {
      std::lock_guard guard(lock_);
      texts_.emplace_back(text);
    });
  }
  ~DebugCapture() { plat::SetDebugOutputSink(std::move(previous_)); }
  DebugCapture(const DebugCapture&) = delete;
  DebugCapture& operator=(const DebugCapture&) = delete;

  // The texts written so far, and forgets them.
  std::vector<std::u16string> Take() {
    std::lock_guard guard(lock_);
    return std::exchange(texts_, {});
  }

 private:
  std::mutex lock_;
  std::vector<std::u16string> texts_;
  plat::DebugOutputSink previous_;
};

}  // namespace ptxtest
