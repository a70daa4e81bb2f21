// Starts a host thread and leaves main as soon as that thread has begun to end: the thread's
// last thread-local object takes a moment to go and then writes "gone" to the standard
// output. The word is there only when the process's end waits for its ending threads.
#include <win32/threads/thread.h>

#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

// Destroyed last of the thread's objects (it was made first).
struct SlowGoodbye {
  bool armed = false;
  ~SlowGoodbye() {
    if (!armed) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    static_cast<void>(write(STDOUT_FILENO, "gone\n", 5));
  }
};

// Destroyed first: the body has returned and the thread is ending.
struct EndingSignal {
  std::promise<void>* ending = nullptr;
  ~EndingSignal() {
    if (ending != nullptr) ending->set_value();
  }
};

}  // namespace

int main() {
  std::promise<void> ending;
  std::future<void> ended = ending.get_future();
  if (!plat::StartHostThread([&ending] {
        thread_local SlowGoodbye goodbye;
        thread_local EndingSignal signal;
        goodbye.armed = true;
        signal.ending = &ending;
      }))
    return 1;
  return ended.wait_for(std::chrono::seconds(30)) == std::future_status::ready ? 0 : 2;
}
