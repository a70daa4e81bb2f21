// Reference counting for objects that several threads hand around, with a process-wide
// count of the instances alive (the engine logs it at stop to show leaks), and the owning
// pointer that holds one reference.
#pragma once

#include <windows.h>

#include <atomic>
#include <utility>

class CPtxRefCount {
 public:
  CPtxRefCount(const CPtxRefCount&) = delete;
  CPtxRefCount& operator=(const CPtxRefCount&) = delete;

  // The counts after the change; the release that brings the count to 0 deletes the
  // object, from whichever thread it comes.
  LONG AddRef() { return ++m_refCount; }
  LONG Release() {
    const LONG left = --m_refCount;
    if (left == 0) delete this;
    return left;
  }

  // Objects of every derived class alive in the process now.
  static LONG LiveObjects() { return s_live.load(); }

 protected:
  // A new object holds its creator's reference.
  CPtxRefCount() { ++s_live; }
  virtual ~CPtxRefCount() { --s_live; }

 private:
  std::atomic<LONG> m_refCount{1};
  static inline std::atomic<LONG> s_live{0};
};

// Holds one reference to a CPtxRefCount object, released when the pointer goes.
template <class T>
class CPtxRefPtr {
 public:
  CPtxRefPtr() = default;
  // Takes over the reference the caller holds (a new object's first one).
  static CPtxRefPtr Adopt(T* object) {
    CPtxRefPtr held;
    held.m_p = object;
    return held;
  }
  // Takes a reference of its own.
  static CPtxRefPtr Share(T* object) {
    if (object != nullptr) object->AddRef();
    return Adopt(object);
  }

  CPtxRefPtr(const CPtxRefPtr& other) : m_p(other.m_p) {
    if (m_p != nullptr) m_p->AddRef();
  }
  CPtxRefPtr(CPtxRefPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
  CPtxRefPtr& operator=(CPtxRefPtr other) noexcept {
    std::swap(m_p, other.m_p);
    return *this;
  }
  ~CPtxRefPtr() { reset(); }

  void reset() {
    if (T* held = std::exchange(m_p, nullptr)) held->Release();
  }
  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  T& operator*() const { return *m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  T* m_p = nullptr;
};
