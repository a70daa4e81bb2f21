/*
 * Polls a condition until it holds or kPatience has passed, sleeping 100 µs at first and doubling
 * the pause up to 10 ms.
 */
#include <ptxtest/patience.h>

#include <windows.h>

#include <algorithm>
#include <thread>

namespace ptxtest {

bool Eventually(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + kPatience;
  for (auto pause = std::chrono::microseconds(100);; pause = std::min(pause * 2, std::chrono::microseconds(10000))) {
    // Tested before the clock, so the condition always gets at least one try.
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(pause);
  }
}

bool Signalled(HANDLE object) {
  return Eventually([object] { return WaitForSingleObject(object, 0) == WAIT_OBJECT_0; });
}

}  // namespace ptxtest
