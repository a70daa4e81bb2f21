// A process-wide object made on its first use, once and thread-safely, and destroyed as
// the process ends. Tests may drop it so that the next use makes it anew (on the
// machine of the next test).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

namespace Fennrock {

template <class T>
class ProcessInstance {
 public:
  // The object, made by `make` (returning a std::unique_ptr<T>) on first use.
  template <class Make>
  T& Get(Make make) {
    if (T* ready = m_ready.load(std::memory_order_acquire)) return *ready;
    const std::lock_guard guard(m_lock);
    if (!m_instance) {
      m_instance = make();
      m_ready.store(m_instance.get(), std::memory_order_release);
    }
    return *m_instance;
  }

  // Tests only, while no other thread uses the object.
  void Reset() {
    const std::lock_guard guard(m_lock);
    m_ready.store(nullptr, std::memory_order_release);
    m_instance.reset();
  }

 private:
  std::mutex m_lock;
  std::unique_ptr<T> m_instance;
  std::atomic<T*> m_ready{nullptr};
};

}  // namespace Fennrock
