// Waits beside a library's loading: the loader holds its lock while the library's
// initialisers run, and an initialiser may make an object of the platform, which takes the
// platform's lock of waits. A thread that holds that lock must never need the loader's.
#include <windows.h>

#include <ptxtest/build_file.h>
#include <ptxtest/child_process.h>
#include <ptxtest/process_use.h>
#include <ptxtest/unique_handle.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

// A thread's first wait, while another thread loads a library whose initialiser makes an
// event: the first use of the waiting thread's records needs the loader's lock. Told 1
// when both ended and the initialiser made its event; nothing when they wait for each
// other.
void FirstWaitBesideALoading(const ptxtest::ChildProcess::Link& link) {
  int tell[2], go[2];
  if (::pipe(tell) != 0 || ::pipe(go) != 0) return link.Tell(2);
  ::setenv("PTX_INITIALISER_PIPES", (std::to_string(tell[1]) + " " + std::to_string(go[0])).c_str(), 1);
  const ptxtest::UniqueHandle event(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  void* library = nullptr;
  std::thread loader([&] { library = ::dlopen(ptxtest::BuildFile(PTX_INITIALISER_LIBRARY).c_str(), RTLD_NOW); });
  // The initialiser runs now (the wait is bounded: a library that does not load tells nothing).
  char byte = 0;
  pollfd told{tell[0], POLLIN, 0};
  if (::poll(&told, 1, 20000) != 1 || ::read(tell[0], &byte, 1) != 1) {
    loader.join();
    return link.Tell(2);
  }

  std::atomic<pid_t> waiterId{0};
  std::thread waiter([&] {
    waiterId = ::gettid();
    WaitForSingleObject(event.get(), 0);
  });
  // The initialiser goes on once the waiter sleeps on the loader's lock (or after a while).
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while ((waiterId == 0 || ptxtest::ThreadStateOf(waiterId) != 'S') && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (::write(go[1], &byte, 1) != 1) return link.Tell(2);
  loader.join();
  waiter.join();
  const auto made = library != nullptr ? reinterpret_cast<int (*)()>(::dlsym(library, "EventMade")) : nullptr;
  link.Tell(made != nullptr && made() == 1 ? 1 : 3);
}

TEST(WaitsBesideTheLoader, AThreadsFirstWaitAndALibraryInitialiserThatMakesAnEventBothEnd) {
  const ptxtest::ChildProcess child(FirstWaitBesideALoading);
  EXPECT_EQ(child.Next(), DWORD{1}) << "nothing: the waiter and the loading waited for each other";
}

}  // namespace
