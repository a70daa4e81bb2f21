// A process-wide object that is built on first use and never destroyed, so that
// threads still running while the process exits (pool workers, timer threads, threads
// the product never joins) never touch an object whose destructor has already run.
#pragma once

#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define PTX_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PTX_LEAK_CHECKER 1
#endif
#endif
#ifdef PTX_LEAK_CHECKER
#include <sanitizer/lsan_interface.h>
#endif

namespace plat {

// Says that a heap block a never-destroyed object owns is kept for the life of the process
// on purpose. When the library holding the object is unloaded the block stays, unreachable,
// and the leak checker would report it at exit.
inline void KeepForProcess([[maybe_unused]] const void* block) {
#ifdef PTX_LEAK_CHECKER
  __lsan_ignore_object(block);
#endif
}

template <class T>
class NoDestructor {
 public:
  // Constant when T's constructor is: a namespace-scope object can then be constinit.
  template <class... Args>
  constexpr explicit NoDestructor(Args&&... args) : value_(std::forward<Args>(args)...) {}
  ~NoDestructor() {}  // deliberately leaves the value alive
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;

  T& get() { return value_; }
  T* operator->() { return &value_; }
  T& operator*() { return value_; }

 private:
  union {
    T value_;
  };
};

}  // namespace plat
