// Bounded waits for tests: what should happen at once gets a generous real-time bound,
// whatever the platform clock does (a fake clock that nobody moves included), so that a
// test fails instead of hanging.
#pragma once

#include <win32/base/types.h>

#include <chrono>
#include <functional>

namespace ptxtest {

// How long a test waits for what should happen at once (a child's word, a thread's
// start, an event another thread sets): generous for a loaded machine, and well inside
// the time-out of one test.
inline constexpr std::chrono::seconds kPatience{20};

// How many times longer a timed step (a megabyte's call, a relay) may take under the thread sanitizer.
#if defined(__SANITIZE_THREAD__)
inline constexpr int kSlower = 3;
#else
inline constexpr int kSlower = 1;
#endif

// Whether `done` holds within kPatience; asked again and again, with short pauses.
bool Eventually(const std::function<bool()>& done);

// Whether `object` is signalled within kPatience; the wait takes it as a wait does (an
// auto-reset event is reset, a mutex owned).
bool Signalled(HANDLE object);

}  // namespace ptxtest
