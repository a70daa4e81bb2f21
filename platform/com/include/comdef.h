// The compiler's COM support: _com_error, _bstr_t, _variant_t and _com_ptr_t.
#pragma once

#include <comip.h>
#include <comutil.h>

#include <string>

class _com_error {
 public:
  explicit _com_error(HRESULT hr, IErrorInfo* info = nullptr, bool addRef = false) noexcept;
  _com_error(const _com_error& other) noexcept;
  _com_error& operator=(const _com_error& other) noexcept;
  virtual ~_com_error() noexcept;

  HRESULT Error() const noexcept { return hr_; }
  // The Win32 code of a dispatch error (0x80040200 and above), else 0.
  WORD WCode() const noexcept;
  // The error information, referenced for the caller (null when there is none).
  IErrorInfo* ErrorInfo() const noexcept;
  // The system's text for the HRESULT: its message, "IDispatch error #n" for a dispatch
  // error, or "Unknown error 0x%0lX".
  const OLECHAR* ErrorMessage() const;
  _bstr_t Description() const;
  _bstr_t Source() const;
  _bstr_t HelpFile() const;
  DWORD HelpContext() const;
  ::GUID GUID() const;

  static HRESULT WCodeToHRESULT(WORD code) noexcept {
    return static_cast<HRESULT>(code >= 0xFE00 ? 0x8004FE00u : 0x80040200u + code);
  }
  static WORD HRESULTToWCode(HRESULT hr) noexcept {
    const auto value = static_cast<std::uint32_t>(hr);
    return value >= 0x80040200u && value <= 0x8004FFFFu ? static_cast<WORD>(value - 0x80040200u) : 0;
  }

 private:
  HRESULT hr_;
  IErrorInfo* info_;
  mutable std::u16string message_;
};
