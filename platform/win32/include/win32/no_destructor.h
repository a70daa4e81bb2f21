// A process-wide object that is built on first use and never destroyed, so that
// threads still running while the process exits (pool workers, timer threads, threads
// the product never joins) never touch an object whose destructor has already run.
#pragma once

#include <utility>

namespace plat {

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
