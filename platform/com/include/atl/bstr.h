// CComBSTR: a BSTR that frees itself.
#pragma once

#include <com/automation_types.h>
#include <com/bstr.h>
#include <com/variant.h>

#include <cassert>
#include <memory>
#include <string_view>

namespace ATL {

// Owns the BSTR in m_str and frees it on destruction, assignment, Attach and Empty. Copies
// allocate a new string, while moves and Detach hand over the same pointer.
class CComBSTR {
 public:
  CComBSTR() : m_str(nullptr) {}
  // Allocates room for length characters without copying any text into it.
  explicit CComBSTR(int length) : m_str(SysAllocStringLen(nullptr, static_cast<UINT>(length))) {}
  CComBSTR(int length, LPCOLESTR text) : m_str(SysAllocStringLen(text, static_cast<UINT>(length))) {}
  CComBSTR(LPCOLESTR text) : m_str(SysAllocString(text)) {}  // NOLINT: converts as at home
  // Windows-1252 text, as the home ANSI code page.
  CComBSTR(LPCSTR text);  // NOLINT
  explicit CComBSTR(std::u16string_view text) : m_str(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  explicit CComBSTR(REFGUID guid);
  // Copying a null string leaves the new object null as well.
  CComBSTR(const CComBSTR& other) : m_str(other.Copy()) {}
  CComBSTR(CComBSTR&& other) noexcept : m_str(other.Detach()) {}
  ~CComBSTR() { SysFreeString(m_str); }

  // Comparing pointers makes assigning an object to itself a no-op. It also skips the copy when
  // both objects already share one BSTR.
  CComBSTR& operator=(const CComBSTR& other) {
    if (m_str != other.m_str) {
      SysFreeString(m_str);
      m_str = other.Copy();
    }
    return *this;
  }
  CComBSTR& operator=(CComBSTR&& other) noexcept {
    if (this != std::addressof(other)) {
      SysFreeString(m_str);
      m_str = other.Detach();
    }
    return *this;
  }
  // The check keeps a = a.m_str from freeing the text before it is copied.
  CComBSTR& operator=(LPCOLESTR text) {
    if (text != m_str) {
      SysFreeString(m_str);
      m_str = SysAllocString(text);
    }
    return *this;
  }

  operator BSTR() const { return m_str; }
  // The address to receive a BSTR: the object must be empty.
  BSTR* operator&() {
    assert(m_str == nullptr);
    return &m_str;
  }

  unsigned int Length() const { return SysStringLen(m_str); }
  unsigned int ByteLength() const { return SysStringByteLen(m_str); }
  // A null m_str gives an empty view, which is why null and "" compare equal.
  std::u16string_view View() const { return {m_str != nullptr ? m_str : u"", Length()}; }

  BSTR Copy() const {
    // Copying by byte length keeps embedded nulls and an odd byte count.
    return m_str == nullptr ? nullptr : SysAllocStringByteLen(reinterpret_cast<LPCSTR>(m_str), ByteLength());
  }
  HRESULT CopyTo(BSTR* target) const {
    if (target == nullptr) return E_POINTER;
    *target = Copy();
    // Out of memory is reported only when there was text to copy; copying a null string succeeds
    // with *target null.
    return *target == nullptr && m_str != nullptr ? E_OUTOFMEMORY : S_OK;
  }
  HRESULT CopyTo(VARIANT* target) const {
    if (target == nullptr) return E_POINTER;
    target->vt = VT_BSTR;
    target->bstrVal = Copy();
    return target->bstrVal == nullptr && m_str != nullptr ? E_OUTOFMEMORY : S_OK;
  }
  // Takes ownership of text; attaching the pointer already held does nothing, so that string is
  // not freed.
  void Attach(BSTR text) {
    if (m_str != text) {
      SysFreeString(m_str);
      m_str = text;
    }
  }
  // The caller becomes responsible for freeing the returned BSTR.
  BSTR Detach() {
    BSTR text = m_str;
    m_str = nullptr;
    return text;
  }
  void Empty() {
    SysFreeString(m_str);
    m_str = nullptr;
  }

  HRESULT Append(LPCOLESTR text, int length);
  // A null text appends zero characters.
  HRESULT Append(LPCOLESTR text) { return Append(text, text != nullptr ? static_cast<int>(std::u16string_view(text).size()) : 0); }
  HRESULT Append(const CComBSTR& other) { return Append(other.m_str, static_cast<int>(other.Length())); }
  HRESULT Append(char16_t c) { return Append(&c, 1); }
  HRESULT Append(LPCSTR text);
  HRESULT AppendBSTR(BSTR text) { return Append(text, static_cast<int>(SysStringLen(text))); }
  HRESULT AppendBytes(const char* bytes, int length);

  // The HRESULT from Append is dropped, so a failed append leaves the string as it was before.
  CComBSTR& operator+=(const CComBSTR& other) {
    Append(other);
    return *this;
  }
  CComBSTR& operator+=(LPCOLESTR text) {
    Append(text);
    return *this;
  }

  HRESULT ToLower();
  HRESULT ToUpper();

  // Ordinal comparisons; a null BSTR equals the empty text.
  bool operator!() const { return m_str == nullptr; }
  bool operator==(const CComBSTR& other) const { return View() == other.View(); }
  bool operator==(LPCOLESTR text) const { return View() == std::u16string_view(text != nullptr ? text : u""); }
  bool operator!=(const CComBSTR& other) const { return !(*this == other); }
  bool operator!=(LPCOLESTR text) const { return !(*this == text); }
  bool operator<(const CComBSTR& other) const { return View() < other.View(); }
  bool operator>(const CComBSTR& other) const { return View() > other.View(); }

  BSTR m_str;
};

}  // namespace ATL
