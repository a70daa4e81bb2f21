// The compiler's COM support classes: _bstr_t (a shared, reference-counted BSTR) and
// _variant_t (a VARIANT whose conversions throw _com_error on failure).
#pragma once

#include <oleauto.h>

#include <atomic>
#include <cstring>
#include <utility>

class _com_error;
class _variant_t;

// Throws _com_error(hr).
[[noreturn]] void __stdcall _com_issue_error(HRESULT hr);
// Throws _com_error(hr) with the thread's error information when `object` says it
// supports error information for `riid`.
[[noreturn]] void __stdcall _com_issue_errorex(HRESULT hr, IUnknown* object, REFIID riid);

namespace _com_util {
// Conversions through the ANSI code page (Windows-1252). The results are a BSTR the
// caller frees, and a char[] the caller deletes with delete[].
BSTR __stdcall ConvertStringToBSTR(const char* text);
char* __stdcall ConvertBSTRToString(BSTR text);
}  // namespace _com_util

class _bstr_t {
 public:
  _bstr_t() noexcept = default;
  _bstr_t(const _bstr_t& other) noexcept : data_(other.data_) { AddRef(); }
  _bstr_t(_bstr_t&& other) noexcept : data_(std::exchange(other.data_, nullptr)) {}
  _bstr_t(const char* text);          // NOLINT: converts as at home
  _bstr_t(const OLECHAR* text);       // NOLINT
  _bstr_t(const _variant_t& value);   // NOLINT
  // Takes `text` over, or copies it with `copy`.
  _bstr_t(BSTR text, bool copy);
  ~_bstr_t() { Free(); }

  _bstr_t& operator=(const _bstr_t& other) noexcept;
  _bstr_t& operator=(_bstr_t&& other) noexcept;
  _bstr_t& operator=(const char* text) { return *this = _bstr_t(text); }
  _bstr_t& operator=(const OLECHAR* text) { return *this = _bstr_t(text); }
  _bstr_t& operator=(const _variant_t& value);

  _bstr_t& operator+=(const _bstr_t& other);
  _bstr_t operator+(const _bstr_t& other) const {
    _bstr_t joined(*this);
    joined += other;
    return joined;
  }

  operator const OLECHAR*() const noexcept { return data_ != nullptr ? data_->wide : nullptr; }
  operator OLECHAR*() const noexcept { return data_ != nullptr ? data_->wide : nullptr; }
  // The text in the ANSI code page, made on first use and kept with the text.
  operator const char*() const;
  operator char*() const { return const_cast<char*>(static_cast<const char*>(*this)); }

  bool operator!() const noexcept { return data_ == nullptr || data_->wide == nullptr; }
  bool operator==(const _bstr_t& other) const noexcept { return Compare(other) == 0; }
  bool operator!=(const _bstr_t& other) const noexcept { return Compare(other) != 0; }
  bool operator<(const _bstr_t& other) const noexcept { return Compare(other) < 0; }
  bool operator>(const _bstr_t& other) const noexcept { return Compare(other) > 0; }

  // A copy of the BSTR the caller owns (with `copy`), or the BSTR itself.
  BSTR copy(bool copy = true) const;
  unsigned int length() const noexcept { return data_ != nullptr ? SysStringLen(data_->wide) : 0; }
  void Assign(BSTR text) { *this = _bstr_t(text, true); }
  // The BSTR, kept by this object.
  BSTR& GetBSTR();
  // The BSTR's address, emptied first, to receive a new BSTR.
  BSTR* GetAddress();
  void Attach(BSTR text) { *this = _bstr_t(text, false); }
  BSTR Detach();

 private:
  struct Data {
    BSTR wide = nullptr;
    mutable char* narrow = nullptr;
    std::atomic<unsigned long> references{1};
  };
  int Compare(const _bstr_t& other) const noexcept;
  void AddRef() noexcept {
    if (data_ != nullptr) ++data_->references;
  }
  void Free() noexcept;
  // This object's own, unshared data.
  Data* Own();

  Data* data_ = nullptr;
};

class _variant_t : public tagVARIANT {
 public:
  _variant_t() noexcept { VariantInit(this); }
  _variant_t(const VARIANT& value) : _variant_t() { Copy(&value); }       // NOLINT
  _variant_t(const VARIANT* value) : _variant_t() { Copy(value); }        // NOLINT
  _variant_t(const _variant_t& value) : _variant_t() { Copy(&value); }
  _variant_t(_variant_t&& value) noexcept {
    std::memcpy(static_cast<VARIANT*>(this), static_cast<VARIANT*>(&value), sizeof(VARIANT));
    VariantInit(&value);
  }
  // Takes the VARIANT over (leaving it empty), or copies it with `copy`.
  _variant_t(VARIANT& value, bool copy);
  _variant_t(short value, VARTYPE type = VT_I2);                          // NOLINT: VT_I2 or VT_BOOL
  _variant_t(int value, VARTYPE type = VT_I4);                            // NOLINT: VT_I4, VT_INT, VT_ERROR, VT_BOOL
  _variant_t(float value) : _variant_t() { Set(VT_R4, value); }           // NOLINT
  _variant_t(double value, VARTYPE type = VT_R8);                         // NOLINT: VT_R8 or VT_DATE
  _variant_t(const CY& value) : _variant_t() { Set(VT_CY, value); }       // NOLINT
  _variant_t(const _bstr_t& text);                                        // NOLINT
  _variant_t(const OLECHAR* text);                                        // NOLINT
  _variant_t(const char* text);                                           // NOLINT
  _variant_t(IDispatch* object, bool addRef = true);                      // NOLINT
  _variant_t(bool value) : _variant_t() { Set(VT_BOOL, value ? VARIANT_TRUE : VARIANT_FALSE); }  // NOLINT
  _variant_t(IUnknown* object, bool addRef = true);                       // NOLINT
  _variant_t(const DECIMAL& value) : _variant_t() {                       // NOLINT
    decVal = value;
    vt = VT_DECIMAL;
  }
  _variant_t(BYTE value) : _variant_t() { Set(VT_UI1, value); }           // NOLINT
  _variant_t(char value) : _variant_t() { Set(VT_I1, value); }            // NOLINT
  _variant_t(unsigned short value) : _variant_t() { Set(VT_UI2, value); } // NOLINT
  _variant_t(unsigned int value, VARTYPE type = VT_UI4);                  // NOLINT: VT_UI4 or VT_UINT
  _variant_t(LONGLONG value) : _variant_t() { Set(VT_I8, value); }        // NOLINT
  _variant_t(ULONGLONG value) : _variant_t() { Set(VT_UI8, value); }      // NOLINT
  ~_variant_t() noexcept { VariantClear(this); }

  _variant_t& operator=(const _variant_t& value) {
    if (this != &value) Copy(&value);
    return *this;
  }
  _variant_t& operator=(_variant_t&& value) noexcept {
    if (this != &value) {
      VariantClear(this);
      std::memcpy(static_cast<VARIANT*>(this), static_cast<VARIANT*>(&value), sizeof(VARIANT));
      VariantInit(&value);
    }
    return *this;
  }
  _variant_t& operator=(const VARIANT& value) {
    if (static_cast<const VARIANT*>(this) != &value) Copy(&value);
    return *this;
  }
  template <class T>
  _variant_t& operator=(const T& value) {
    return *this = _variant_t(value);
  }

  // Conversions: the value itself when the type matches, else a coerced copy; a failed
  // coercion throws _com_error.
  operator short() const { return Extract<short>(VT_I2); }
  operator int() const { return Extract<int>(VT_I4); }
  operator float() const { return Extract<float>(VT_R4); }
  operator double() const { return Extract<double>(VT_R8); }
  operator CY() const { return Extract<CY>(VT_CY); }
  operator _bstr_t() const;
  operator IDispatch*() const;
  operator bool() const { return Extract<VARIANT_BOOL>(VT_BOOL) != VARIANT_FALSE; }
  operator IUnknown*() const;
  operator DECIMAL() const;
  operator BYTE() const { return Extract<BYTE>(VT_UI1); }
  operator char() const { return Extract<char>(VT_I1); }
  operator unsigned short() const { return Extract<unsigned short>(VT_UI2); }
  operator unsigned int() const { return Extract<unsigned int>(VT_UI4); }
  operator LONGLONG() const { return Extract<LONGLONG>(VT_I8); }
  operator ULONGLONG() const { return Extract<ULONGLONG>(VT_UI8); }

  void Clear();
  void Attach(VARIANT& value);
  VARIANT Detach();
  VARIANT& GetVARIANT() noexcept;
  VARIANT* GetAddress();
  // Converts in place, or converts `source` into this; throws _com_error on failure.
  void ChangeType(VARTYPE type, const _variant_t* source = nullptr);
  void SetString(const char* text);

  bool operator==(const VARIANT& other) const;
  bool operator!=(const VARIANT& other) const { return !(*this == other); }

 private:
  void Copy(const VARIANT* value);
  template <class T>
  void Set(VARTYPE type, const T& value) {
    std::memcpy(&llVal, &value, sizeof(T));
    vt = type;
  }
  template <class T>
  T Extract(VARTYPE type) const {
    if (vt == type) {
      T value;
      std::memcpy(&value, &llVal, sizeof(T));
      return value;
    }
    _variant_t converted;
    converted.ChangeType(type, this);
    T value;
    std::memcpy(&value, &converted.llVal, sizeof(T));
    return value;
  }
};
