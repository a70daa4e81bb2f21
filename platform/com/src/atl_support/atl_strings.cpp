/*
 * Out-of-line members of the ATL string and variant wrappers. Narrow text is widened with the
 * platform code-page helper, and appending builds a new BSTR, copies both halves into it and then
 * frees the old one. Case changes work in place, character by character.
 */
#include <atlbase.h>

#include <win32/text/codepage.h>

#include <cstring>

namespace ATL {

CComBSTR::CComBSTR(LPCSTR text) : m_str(nullptr) {
  if (text == nullptr) return;
  const std::u16string wide = plat::MultiByteToWide(text);
  m_str = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

CComBSTR::CComBSTR(REFGUID guid) : m_str(nullptr) {
  WCHAR text[39];
  StringFromGUID2(guid, text, 39);
  m_str = SysAllocString(text);
}

HRESULT CComBSTR::Append(LPCOLESTR text, int length) {
  if (length < 0) return E_INVALIDARG;
  // Appending nothing to an existing string changes nothing. On a null string it still allocates
  // an empty BSTR, so m_str is non-null afterwards.
  if (length == 0 && m_str != nullptr) return S_OK;
  const UINT old = Length();
  BSTR joined = SysAllocStringLen(nullptr, old + static_cast<UINT>(length));
  if (joined == nullptr) return E_OUTOFMEMORY;
  // Both halves are copied before the old string is freed, so `text` may point into m_str.
  // Appending 3 characters to "ab" gives a 5-character BSTR.
  if (old != 0) std::memcpy(joined, m_str, old * sizeof(OLECHAR));
  if (length != 0) std::memcpy(joined + old, text, static_cast<std::size_t>(length) * sizeof(OLECHAR));
  SysFreeString(m_str);
  m_str = joined;
  return S_OK;
}

HRESULT CComBSTR::Append(LPCSTR text) {
  if (text == nullptr) return S_OK;
  const std::u16string wide = plat::MultiByteToWide(text);
  return Append(wide.data(), static_cast<int>(wide.size()));
}

HRESULT CComBSTR::AppendBytes(const char* bytes, int length) {
  if (length < 0) return E_INVALIDARG;
  // Counts bytes, not characters: a 2-character BSTR has 4 bytes, and the new bytes start right
  // after them.
  const UINT old = ByteLength();
  BSTR joined = SysAllocStringByteLen(nullptr, old + static_cast<UINT>(length));
  if (joined == nullptr) return E_OUTOFMEMORY;
  if (old != 0) std::memcpy(joined, m_str, old);
  if (length != 0) std::memcpy(reinterpret_cast<char*>(joined) + old, bytes, static_cast<std::size_t>(length));
  SysFreeString(m_str);
  m_str = joined;
  return S_OK;
}

HRESULT CComBSTR::ToLower() {
  for (UINT i = 0; i < Length(); ++i) m_str[i] = plat::ToLower(m_str[i]);
  return S_OK;
}

HRESULT CComBSTR::ToUpper() {
  for (UINT i = 0; i < Length(); ++i) m_str[i] = plat::ToUpper(m_str[i]);
  return S_OK;
}

CComVariant::CComVariant(LPCSTR text) {
  VariantInit(this);
  // Null text still gives a VT_BSTR variant, not VT_EMPTY.
  if (text == nullptr) {
    vt = VT_BSTR;
    return;
  }
  const std::u16string wide = plat::MultiByteToWide(text);
  SetText(wide.c_str());
}

CComVariant::CComVariant(const SAFEARRAY* array) {
  VariantInit(this);
  VARTYPE element = VT_EMPTY;
  SAFEARRAY* copy = nullptr;
  HRESULT hr = SafeArrayGetVartype(const_cast<SAFEARRAY*>(array), &element);
  if (SUCCEEDED(hr)) hr = SafeArrayCopy(const_cast<SAFEARRAY*>(array), &copy);
  // A failure is stored as a VT_ERROR variant holding the HRESULT instead of being thrown. On
  // success the variant owns the copy, typed VT_ARRAY combined with the element type.
  if (FAILED(hr)) {
    vt = VT_ERROR;
    scode = hr;
    return;
  }
  vt = static_cast<VARTYPE>(VT_ARRAY | element);
  parray = copy;
}

HRESULT CComVariant::CopyTo(BSTR* target) const {
  if (target == nullptr) return E_POINTER;
  *target = nullptr;
  CComVariant text;
  const HRESULT hr = VariantChangeType(&text, this, 0, VT_BSTR);
  if (SUCCEEDED(hr)) {
    *target = text.bstrVal;
    // Resetting vt hands the converted BSTR to the caller instead of leaving it to `text`.
    text.vt = VT_EMPTY;
  }
  return hr;
}

bool CComVariant::operator==(const VARIANT& other) const { return plat::com::SameVariant(*this, other); }

}  // namespace ATL
