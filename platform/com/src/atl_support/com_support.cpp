/*
 * Implements the compiler COM support classes. _com_error carries an HRESULT and an optional
 * IErrorInfo reference. _bstr_t points to a reference-counted Data block that holds a BSTR and a
 * narrow copy built on first use. _variant_t wraps VARIANT with type-checked constructors and
 * conversions. Failures are raised through _com_issue_error, which throws _com_error. Copies of a
 * _bstr_t share one Data block. Methods that hand out a writable BSTR go through Own, which splits
 * off a private copy when the block is shared and drops the cached narrow text.
 */
#include <comdef.h>

#include <win32/text/codepage.h>
#include <win32/text/format.h>
#include <win32/text/message.h>

#include <cstring>
#include <memory>

// ---- Errors ----------------------------------------------------------------------------
void __stdcall _com_issue_error(HRESULT hr) { throw _com_error(hr); }

// The error info is attached only when the object supports ISupportErrorInfo for `riid` and
// GetErrorInfo returns S_OK; otherwise the error carries just the HRESULT.
void __stdcall _com_issue_errorex(HRESULT hr, IUnknown* object, REFIID riid) {
  IErrorInfo* info = nullptr;
  ISupportErrorInfo* support = nullptr;
  if (object != nullptr &&
      SUCCEEDED(object->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)))) {
    if (support->InterfaceSupportsErrorInfo(riid) == S_OK && GetErrorInfo(0, &info) != S_OK) info = nullptr;
    support->Release();
  }
  throw _com_error(hr, info);
}

// With addRef false, the error takes over a reference the caller already holds.
_com_error::_com_error(HRESULT hr, IErrorInfo* info, bool addRef) noexcept : hr_(hr), info_(info) {
  if (info_ != nullptr && addRef) info_->AddRef();
}

_com_error::_com_error(const _com_error& other) noexcept : hr_(other.hr_), info_(other.info_) {
  if (info_ != nullptr) info_->AddRef();
}

_com_error& _com_error::operator=(const _com_error& other) noexcept {
  if (this != &other) {
    // The new reference is added before the old one is released, so two errors sharing one
    // IErrorInfo keep it alive. The cached message belongs to the old HRESULT and is cleared.
    if (other.info_ != nullptr) other.info_->AddRef();
    if (info_ != nullptr) info_->Release();
    hr_ = other.hr_;
    info_ = other.info_;
    message_.clear();
  }
  return *this;
}

_com_error::~_com_error() noexcept {
  if (info_ != nullptr) info_->Release();
}

WORD _com_error::WCode() const noexcept { return HRESULTToWCode(hr_); }

IErrorInfo* _com_error::ErrorInfo() const noexcept {
  if (info_ != nullptr) info_->AddRef();
  return info_;
}

// Built once and cached. The order is the system message text with its trailing CR/LF removed,
// then "IDispatch error #n" when WCode is nonzero, then the raw HRESULT in hex.
const OLECHAR* _com_error::ErrorMessage() const {
  if (!message_.empty()) return message_.c_str();
  LPWSTR text = nullptr;
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                          FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, static_cast<DWORD>(hr_), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  if (length != 0) {
    message_.assign(text, length);
    while (!message_.empty() && (message_.back() == u'\n' || message_.back() == u'\r')) message_.pop_back();
  } else if (WCode() != 0) {
    message_ = plat::FormatW(u"IDispatch error #%d", WCode());
  } else {
    message_ = plat::FormatW(u"Unknown error 0x%0lX", static_cast<DWORD>(hr_));
  }
  if (text != nullptr) LocalFree(text);
  return message_.c_str();
}

namespace {

// Reads one text field through the given member pointer. The _bstr_t takes ownership of the
// returned BSTR, and a missing info gives a null string.
_bstr_t TextOf(IErrorInfo* info, HRESULT (STDMETHODCALLTYPE IErrorInfo::*get)(BSTR*)) {
  BSTR text = nullptr;
  if (info != nullptr) (info->*get)(&text);
  return _bstr_t(text, false);
}

}  // namespace

_bstr_t _com_error::Description() const { return TextOf(info_, &IErrorInfo::GetDescription); }
_bstr_t _com_error::Source() const { return TextOf(info_, &IErrorInfo::GetSource); }
_bstr_t _com_error::HelpFile() const { return TextOf(info_, &IErrorInfo::GetHelpFile); }

DWORD _com_error::HelpContext() const {
  DWORD context = 0;
  if (info_ != nullptr) info_->GetHelpContext(&context);
  return context;
}

GUID _com_error::GUID() const {
  ::GUID guid = GUID_NULL;
  if (info_ != nullptr) info_->GetGUID(&guid);
  return guid;
}

// ---- Conversions -----------------------------------------------------------------------
BSTR __stdcall _com_util::ConvertStringToBSTR(const char* text) {
  if (text == nullptr) return nullptr;
  const std::u16string wide = plat::MultiByteToWide(text);
  BSTR result = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  if (result == nullptr) _com_issue_error(E_OUTOFMEMORY);
  return result;
}

// The result is allocated with new[], and Free and Own release the cached copy with delete[].
char* __stdcall _com_util::ConvertBSTRToString(BSTR text) {
  if (text == nullptr) return nullptr;
  const std::string narrow = plat::WideToMultiByte({text, SysStringLen(text)});
  auto result = std::make_unique<char[]>(narrow.size() + 1);
  std::memcpy(result.get(), narrow.c_str(), narrow.size() + 1);
  return result.release();
}

// ---- _bstr_t ---------------------------------------------------------------------------
_bstr_t::_bstr_t(const char* text) {
  if (text == nullptr) return;
  data_ = std::make_unique<Data>().release();
  data_->wide = _com_util::ConvertStringToBSTR(text);
}

_bstr_t::_bstr_t(const OLECHAR* text) {
  if (text == nullptr) return;
  auto data = std::make_unique<Data>();
  data->wide = SysAllocString(text);
  if (data->wide == nullptr) _com_issue_error(E_OUTOFMEMORY);
  data_ = data.release();
}

// With copy false the BSTR is adopted, not duplicated, and the block frees it later. Copying goes
// by byte length, so embedded nulls survive.
_bstr_t::_bstr_t(BSTR text, bool copy) {
  auto data = std::make_unique<Data>();
  if (copy && text != nullptr) {
    data->wide = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(text), SysStringByteLen(text));
    if (data->wide == nullptr) _com_issue_error(E_OUTOFMEMORY);
  } else {
    data->wide = text;
  }
  data_ = data.release();
}

_bstr_t::_bstr_t(const _variant_t& value) {
  if (value.vt == VT_BSTR) {
    *this = _bstr_t(value.bstrVal, true);
    return;
  }
  // Other variant types are converted to text first; a failed conversion throws through
  // ChangeType.
  _variant_t text;
  text.ChangeType(VT_BSTR, &value);
  *this = _bstr_t(text.bstrVal, true);
}

_bstr_t& _bstr_t::operator=(const _bstr_t& other) noexcept {
  // Both sides end up sharing one block. Comparing blocks instead of objects also skips the work
  // when they already share it.
  if (data_ != other.data_) {
    Free();
    data_ = other.data_;
    AddRef();
  }
  return *this;
}

_bstr_t& _bstr_t::operator=(_bstr_t&& other) noexcept {
  if (this != &other) {
    Free();
    data_ = std::exchange(other.data_, nullptr);
  }
  return *this;
}

_bstr_t& _bstr_t::operator=(const _variant_t& value) { return *this = _bstr_t(value); }

void _bstr_t::Free() noexcept {
  // Only the last reference frees the BSTR, the narrow cache and the block itself.
  if (data_ == nullptr || --data_->references != 0) return;
  SysFreeString(data_->wide);
  delete[] data_->narrow;
  std::unique_ptr<Data> owned(data_);
  data_ = nullptr;
}

// When the block is not shared it can be written directly. The narrow cache is dropped because the
// wide text may change. A shared block is replaced by a private copy first.
_bstr_t::Data* _bstr_t::Own() {
  if (data_ != nullptr && data_->references == 1) {
    delete[] data_->narrow;
    data_->narrow = nullptr;
    return data_;
  }
  _bstr_t copy(data_ != nullptr ? data_->wide : nullptr, true);
  *this = std::move(copy);
  return data_;
}

_bstr_t& _bstr_t::operator+=(const _bstr_t& other) {
  BSTR joined = nullptr;
  // Any VarBstrCat failure is reported as E_OUTOFMEMORY. The joined string is adopted into a fresh
  // block.
  if (FAILED(VarBstrCat(data_ != nullptr ? data_->wide : nullptr, other.data_ != nullptr ? other.data_->wide : nullptr,
                        &joined)))
    _com_issue_error(E_OUTOFMEMORY);
  *this = _bstr_t(joined, false);
  return *this;
}

_bstr_t::operator const char*() const {
  if (data_ == nullptr || data_->wide == nullptr) return nullptr;
  // The narrow copy is built on first use and reused until Own or Free drops it.
  if (data_->narrow == nullptr) data_->narrow = _com_util::ConvertBSTRToString(data_->wide);
  return data_->narrow;
}

int _bstr_t::Compare(const _bstr_t& other) const noexcept {
  const BSTR a = data_ != nullptr ? data_->wide : nullptr;
  const BSTR b = other.data_ != nullptr ? other.data_->wide : nullptr;
  // VarBstrCmp answers VARCMP_LT, VARCMP_EQ or VARCMP_GT (0, 1, 2), so subtracting VARCMP_EQ gives
  // -1, 0 or 1.
  return VarBstrCmp(a, b, 0, 0) - VARCMP_EQ;
}

BSTR _bstr_t::copy(bool copy) const {
  const BSTR text = data_ != nullptr ? data_->wide : nullptr;
  if (!copy || text == nullptr) return text;
  BSTR result = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(text), SysStringByteLen(text));
  if (result == nullptr) _com_issue_error(E_OUTOFMEMORY);
  return result;
}

BSTR& _bstr_t::GetBSTR() {
  // An empty _bstr_t gets a block first, so callers always receive a writable slot.
  if (data_ == nullptr) data_ = std::make_unique<Data>().release();
  return Own()->wide;
}

BSTR* _bstr_t::GetAddress() {
  // The old block is released before the slot is handed out, so a callee writing the out-parameter
  // cannot leak the previous string.
  Free();
  data_ = std::make_unique<Data>().release();
  return &data_->wide;
}

BSTR _bstr_t::Detach() {
  if (data_ == nullptr) return nullptr;
  Data* own = Own();
  // The BSTR leaves this object, and the caller becomes responsible for freeing it.
  return std::exchange(own->wide, nullptr);
}

// ---- _variant_t ------------------------------------------------------------------------
void _variant_t::Copy(const VARIANT* value) {
  if (value == nullptr) _com_issue_error(E_POINTER);
  const HRESULT hr = VariantCopy(this, value);
  if (FAILED(hr)) _com_issue_error(hr);
}

_variant_t::_variant_t(VARIANT& value, bool copy) : _variant_t() {
  if (copy) {
    Copy(&value);
  } else {
    // The contents are taken over bitwise, and the source is reset so they are not freed twice.
    std::memcpy(static_cast<VARIANT*>(this), &value, sizeof(VARIANT));
    VariantInit(&value);
  }
}

_variant_t::_variant_t(short value, VARTYPE type) : _variant_t() {
  if (type != VT_I2 && type != VT_BOOL) _com_issue_error(E_INVALIDARG);
  // For VT_BOOL, any nonzero value becomes VARIANT_TRUE.
  Set(type, type == VT_BOOL ? (value != 0 ? VARIANT_TRUE : VARIANT_FALSE) : value);
}

_variant_t::_variant_t(int value, VARTYPE type) : _variant_t() {
  if (type == VT_BOOL) {
    Set(VT_BOOL, value != 0 ? VARIANT_TRUE : VARIANT_FALSE);
    return;
  }
  // Only the listed types are accepted for an int, and any other throws E_INVALIDARG.
  if (type != VT_I4 && type != VT_INT && type != VT_ERROR) _com_issue_error(E_INVALIDARG);
  Set(type, value);
}

_variant_t::_variant_t(double value, VARTYPE type) : _variant_t() {
  if (type != VT_R8 && type != VT_DATE) _com_issue_error(E_INVALIDARG);
  Set(type, value);
}

_variant_t::_variant_t(unsigned int value, VARTYPE type) : _variant_t() {
  if (type != VT_UI4 && type != VT_UINT) _com_issue_error(E_INVALIDARG);
  Set(type, value);
}

_variant_t::_variant_t(const _bstr_t& text) : _variant_t() {
  vt = VT_BSTR;
  bstrVal = text.copy();
}

_variant_t::_variant_t(const OLECHAR* text) : _variant_t() {
  bstrVal = SysAllocString(text);
  // Null text gives a VT_BSTR with a null string, not an error; only a failed allocation of real
  // text throws.
  if (bstrVal == nullptr && text != nullptr) _com_issue_error(E_OUTOFMEMORY);
  vt = VT_BSTR;
}

_variant_t::_variant_t(const char* text) : _variant_t() {
  bstrVal = _com_util::ConvertStringToBSTR(text);
  vt = VT_BSTR;
}

_variant_t::_variant_t(IDispatch* object, bool addRef) : _variant_t() {
  vt = VT_DISPATCH;
  pdispVal = object;
  if (object != nullptr && addRef) object->AddRef();
}

_variant_t::_variant_t(IUnknown* object, bool addRef) : _variant_t() {
  vt = VT_UNKNOWN;
  punkVal = object;
  if (object != nullptr && addRef) object->AddRef();
}

_variant_t::operator _bstr_t() const { return _bstr_t(*this); }

_variant_t::operator IDispatch*() const {
  IDispatch* object = nullptr;
  if (vt == VT_DISPATCH) {
    object = pdispVal;
  } else {
    _variant_t converted;
    converted.ChangeType(VT_DISPATCH, this);
    object = converted.pdispVal;
  }
  if (object != nullptr) object->AddRef();  // the caller's reference, as at home
  return object;
}

_variant_t::operator IUnknown*() const {
  IUnknown* object = nullptr;
  // A VT_DISPATCH variant serves as IUnknown directly, since IDispatch derives from IUnknown and
  // shares the union slot.
  if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
    object = punkVal;
  } else {
    _variant_t converted;
    converted.ChangeType(VT_UNKNOWN, this);
    object = converted.punkVal;
  }
  // The returned pointer carries its own reference.
  if (object != nullptr) object->AddRef();
  return object;
}

_variant_t::operator DECIMAL() const {
  if (vt == VT_DECIMAL) return decVal;
  _variant_t converted;
  converted.ChangeType(VT_DECIMAL, this);
  return converted.decVal;
}

void _variant_t::Clear() {
  const HRESULT hr = VariantClear(this);
  if (FAILED(hr)) _com_issue_error(hr);
}

void _variant_t::Attach(VARIANT& value) {
  // The current contents are cleared first. The source's vt is reset, so the caller no longer
  // frees what was moved here.
  Clear();
  std::memcpy(static_cast<VARIANT*>(this), &value, sizeof(VARIANT));
  value.vt = VT_EMPTY;
}

VARIANT _variant_t::Detach() {
  VARIANT value;
  std::memcpy(&value, static_cast<VARIANT*>(this), sizeof(VARIANT));
  // Ownership moves to the returned VARIANT; this object is left empty.
  vt = VT_EMPTY;
  return value;
}

VARIANT& _variant_t::GetVARIANT() noexcept { return *this; }

VARIANT* _variant_t::GetAddress() {
  // Cleared first, so a callee writing through the pointer does not leak the old value.
  Clear();
  return this;
}

void _variant_t::ChangeType(VARTYPE type, const _variant_t* source) {
  // A null source converts the variant in place.
  const HRESULT hr = VariantChangeType(this, source != nullptr ? source : this, 0, type);
  if (FAILED(hr)) _com_issue_error(hr);
}

void _variant_t::SetString(const char* text) { *this = _variant_t(text); }

bool _variant_t::operator==(const VARIANT& other) const { return plat::com::SameVariant(*this, other); }
