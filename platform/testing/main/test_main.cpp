// The main of every test program. CTest runs a program once per test suite, so one test
// that hangs must not hold the others for the suite's whole time-out, nor fail without
// its name: a watchdog ends the program when one test runs longer than PTX_TEST_TIMEOUT
// seconds (the variable CTest sets; unset or 0, as when a developer runs the program by
// hand, means no limit), after saying which test it was.
#include <gtest/gtest.h>
#include <win32/threads/thread_start.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

class TestWatchdog final : public testing::EmptyTestEventListener {
 public:
  explicit TestWatchdog(std::chrono::seconds limit) : limit_(limit) {
    // The tests start once the thread runs: a test may fork (thread_start.h).
    plat::ThreadStartWait started;
    thread_ = std::thread([this, signal = started.TakeSignal()]() mutable {
      signal.set_value();
      Watch();
    });
    started.Await();
  }

  ~TestWatchdog() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_one();
    thread_.join();
  }

  void OnTestStart(const testing::TestInfo& test) override {
    {
      std::lock_guard lock(mutex_);
      running_ = std::string(test.test_suite_name()) + "." + test.name();
      deadline_ = std::chrono::steady_clock::now() + limit_;
    }
    changed_.notify_one();
  }

  void OnTestEnd(const testing::TestInfo&) override {
    {
      std::lock_guard lock(mutex_);
      running_.clear();
    }
    changed_.notify_one();
  }

 private:
  void Watch() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (running_.empty()) {
        changed_.wait(lock);
      } else if (changed_.wait_until(lock, deadline_) == std::cv_status::timeout &&
                 !running_.empty() && std::chrono::steady_clock::now() >= deadline_) {
        std::fflush(stdout);
        std::fprintf(stderr, "[  TIMEOUT ] %s did not end within %lld s: the test program stops here\n",
                     running_.c_str(), static_cast<long long>(limit_.count()));
        std::fflush(stderr);
        // Children of the tests die with the program (they ask for it when they start).
        std::_Exit(EXIT_FAILURE);
      }
    }
  }

  const std::chrono::seconds limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string running_;
  std::chrono::steady_clock::time_point deadline_;
  bool stopping_ = false;
  std::thread thread_;
};

std::chrono::seconds TestTimeLimit() {
  const char* text = std::getenv("PTX_TEST_TIMEOUT");
  return std::chrono::seconds(text != nullptr ? std::strtoll(text, nullptr, 10) : 0);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const std::chrono::seconds limit = TestTimeLimit();
  if (limit.count() > 0) {
    // GoogleTest owns its listeners.
    testing::UnitTest::GetInstance()->listeners().Append(std::make_unique<TestWatchdog>(limit).release());
  }
  return RUN_ALL_TESTS();
}
