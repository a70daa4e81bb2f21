// The suite SDK's arrays in COM task memory, zero-filled at creation, that know their
// element count and free themselves unless detached.
#pragma once

#include <objbase.h>

#include <cstddef>
#include <cstring>

class CCoMemAllocBase {
 public:
  CCoMemAllocBase() = default;
  virtual ~CCoMemAllocBase() { CoTaskMemFree(m_memory); }
  CCoMemAllocBase(const CCoMemAllocBase&) = delete;
  CCoMemAllocBase& operator=(const CCoMemAllocBase&) = delete;

  // Hands the memory over; the object forgets it.
  virtual void* Detach() {
    void* memory = m_memory;
    m_memory = nullptr;
    m_count = 0;
    return memory;
  }
  std::size_t Count() const { return m_count; }
  bool Allocated() const { return m_memory != nullptr; }

 protected:
  // False when the task allocator fails.
  bool Allocate(std::size_t count, std::size_t elementSize) {
    m_memory = CoTaskMemAlloc(count * elementSize);
    if (m_memory == nullptr) return false;
    std::memset(m_memory, 0, count * elementSize);
    m_count = count;
    return true;
  }
  void* Memory() const { return m_memory; }

 private:
  void* m_memory = nullptr;
  std::size_t m_count = 0;
};

template <class T>
class CCoMemAlloc : public CCoMemAllocBase {
 public:
  explicit CCoMemAlloc(std::size_t count) {
    if (count != 0) Allocate(count, sizeof(T));
  }
  T* Get() const { return static_cast<T*>(Memory()); }
  T& operator[](std::size_t index) { return Get()[index]; }
};
