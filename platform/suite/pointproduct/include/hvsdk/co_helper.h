// The suite SDK's helpers for what a point product hands its callers: strings and arrays
// of records in COM task memory that the caller frees.
#pragma once

#include <hvsdk/co_mem_alloc.h>
#include <objbase.h>

#include <string>
#include <string_view>
#include <vector>

// The base of a point product's classes: hands strings out as task-memory copies.
class CCoHelper {
 public:
  // A copy of `text` in task memory for `out`, which the caller frees. E_POINTER for a
  // null `out`, E_OUTOFMEMORY (with `out` null) when the allocator fails.
  static HRESULT CopyOut(std::u16string_view text, LPWSTR* out) {
    if (out == nullptr) return E_POINTER;
    *out = Duplicate(text);
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
  }

  // A task-memory copy of `text` (terminated); null when the allocator fails.
  static LPWSTR Duplicate(std::u16string_view text) {
    CCoMemAlloc<WCHAR> copy(text.size() + 1);
    if (!copy.Allocated()) return nullptr;
    std::char_traits<char16_t>::copy(copy.Get(), text.data(), text.size());
    return static_cast<LPWSTR>(copy.Detach());
  }

 protected:
  CCoHelper() = default;
  ~CCoHelper() = default;
};

// An array of `T` records whose string members point at copies in task memory. Elements
// are set by index (an index at or beyond the capacity is ignored). Detaching hands the
// array and every string over; whatever is not detached is freed with the container.
template <class T>
class CSHvParam {
 public:
  explicit CSHvParam(std::size_t capacity) : m_items(capacity) {}
  virtual ~CSHvParam() {
    for (LPWSTR text : m_strings) CoTaskMemFree(text);
  }
  CSHvParam(const CSHvParam&) = delete;
  CSHvParam& operator=(const CSHvParam&) = delete;

  // False when the task allocator could not give the array.
  bool Allocated() const { return m_items.Allocated(); }
  std::size_t Capacity() const { return m_items.Count(); }
  const T* Items() const { return m_items.Get(); }

  // The array, with every string it points at; the container forgets them.
  T* Detach() {
    m_strings.clear();
    return static_cast<T*>(m_items.Detach());
  }

 protected:
  // The element at `index`; null at or beyond the capacity.
  T* At(std::size_t index) { return index < m_items.Count() ? &m_items[index] : nullptr; }

  // A task-memory copy of `text` owned by the container; null when the allocator fails.
  LPWSTR OwnedCopy(std::u16string_view text) {
    LPWSTR copy = CCoHelper::Duplicate(text);
    if (copy != nullptr) m_strings.push_back(copy);
    return copy;
  }

 private:
  CCoMemAlloc<T> m_items;
  std::vector<LPWSTR> m_strings;
};
