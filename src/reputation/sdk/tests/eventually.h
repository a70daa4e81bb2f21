// Bounded waiting for a condition that another thread brings about.
#pragma once

#include <chrono>
#include <thread>

namespace sdktest {

// Waits, at most ten seconds, until `done` holds.
template <class Done>
bool Eventually(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace sdktest
