// Sleeping on words of memory until another thread (of this process, or of any process
// that maps the same file) changes one of them and wakes their sleepers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

namespace plat::detail {

// A word to sleep on while it holds `expected`. `shared`: the word lies in memory that
// other processes map too.
struct FutexWord {
  const std::atomic<std::uint32_t>* word = nullptr;
  std::uint32_t expected = 0;
  bool shared = false;
};

// Sleeps until one of `words` no longer holds its expected value (at once when one does
// not), someone wakes a sleeper of one of them, `timeout` passes (real time; nothing: no
// limit) or a signal comes. May also return early. False when the system cannot sleep on
// several words at once (nothing was waited for: the caller sleeps in short slices).
bool SleepOnWords(std::span<const FutexWord> words, std::optional<std::chrono::nanoseconds> timeout);

// Wakes every sleeper on `word`.
void WakeWord(const std::atomic<std::uint32_t>& word, bool shared);

}  // namespace plat::detail
