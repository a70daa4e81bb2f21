/*
 * Implements bind contexts and a class moniker that is parsed from display names such as
 * "clsid:GUID" or "new:GUID", each optionally preceded by "Session:...!" and "Elevation:...!"
 * parts. MkParseDisplayName runs ParseParts to fill a MonikerParts and wraps the result in a
 * ClassMoniker. ClassMoniker::BindToObject reads the bind context's options and turns their
 * tick-count deadline into platform nanoseconds. It then fetches the class object through
 * GetClassObjectBefore, or, for "new:" names, creates an instance through the class factory.
 * CoGetObject chains these steps with a fresh context. TextOf gives the canonical text that
 * display names, equality and hashing all share.
 */
#include "activation/bounded_activation.h"
#include "runtime/apartment.h"
#include "runtime/com_object.h"

#include <com/moniker.h>
#include <win32/text/casefold.h>
#include <win32/files/machine.h>
#include <win32/kernel/taskmem.h>
#include <win32/kernel/waitable.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace plat::com {
namespace {

// Bind context holding one reference per bound-object registration and one per named parameter;
// the destructor releases all of them.
class BindContext final : public ComObject<IBindCtx> {
 public:
  // Defaults match what BindToObject assumes when no context is given: read-write mode and server
  // class context.
  BindContext() {
    options_.cbStruct = sizeof options_;
    options_.grfMode = STGM_READWRITE;
    options_.dwClassContext = CLSCTX_SERVER;
  }
  ~BindContext() override {
    ReleaseBoundObjects();
    for (auto& [key, object] : params_) object->Release();
  }

  // Registering the same object twice stores it twice, with two references, so it takes two
  // revokes to remove it.
  STDMETHODIMP RegisterObjectBound(IUnknown* object) override {
    if (object == nullptr) return E_INVALIDARG;
    object->AddRef();
    bound_.push_back(object);
    return S_OK;
  }
  // Only the first matching entry is removed, releasing the one reference that its registration
  // added.
  STDMETHODIMP RevokeObjectBound(IUnknown* object) override {
    auto it = std::find(bound_.begin(), bound_.end(), object);
    if (it == bound_.end()) return MK_E_NOOBJECT;
    bound_.erase(it);
    object->Release();
    return S_OK;
  }
  STDMETHODIMP ReleaseBoundObjects() override {
    for (IUnknown* object : bound_) object->Release();
    bound_.clear();
    return S_OK;
  }
  // Accepts BIND_OPTS, BIND_OPTS2 or BIND_OPTS3. Only the caller's cbStruct bytes are copied, so
  // fields beyond a smaller struct keep their earlier values. cbStruct is then reset to the full
  // stored size.
  STDMETHODIMP SetBindOptions(BIND_OPTS* options) override {
    if (options == nullptr || options->cbStruct < sizeof(BIND_OPTS)) return E_INVALIDARG;
    std::memcpy(&options_, options, std::min<std::size_t>(options->cbStruct, sizeof options_));
    options_.cbStruct = sizeof options_;
    return S_OK;
  }
  // Copies at most the caller's size and then restores the caller's cbStruct. A BIND_OPTS2 caller
  // therefore gets the first fields of the stored BIND_OPTS3 and its own size back.
  STDMETHODIMP GetBindOptions(BIND_OPTS* options) override {
    if (options == nullptr || options->cbStruct < sizeof(BIND_OPTS)) return E_INVALIDARG;
    const DWORD size = options->cbStruct;
    std::memcpy(options, &options_, std::min<std::size_t>(size, sizeof options_));
    options->cbStruct = size;
    return S_OK;
  }
  STDMETHODIMP GetRunningObjectTable(IRunningObjectTable** table) override {
    if (table != nullptr) *table = nullptr;
    return E_NOTIMPL;
  }
  // The reference is taken before insertion. A key that is already present gets the new object,
  // and the old one is released. Keys are compared exactly, case included.
  STDMETHODIMP RegisterObjectParam(LPOLESTR key, IUnknown* object) override {
    if (key == nullptr || object == nullptr) return E_INVALIDARG;
    object->AddRef();
    auto [it, added] = params_.try_emplace(key, object);
    if (!added) {
      it->second->Release();
      it->second = object;
    }
    return S_OK;
  }
  STDMETHODIMP GetObjectParam(LPOLESTR key, IUnknown** object) override {
    if (key == nullptr || object == nullptr) return E_INVALIDARG;
    *object = nullptr;
    auto it = params_.find(key);
    if (it == params_.end()) return E_FAIL;
    *object = it->second;
    (*object)->AddRef();
    return S_OK;
  }
  STDMETHODIMP EnumObjectParam(IEnumString** keys) override {
    if (keys != nullptr) *keys = nullptr;
    return E_NOTIMPL;
  }
  // A null or unknown key fails with E_FAIL, and nothing is released.
  STDMETHODIMP RevokeObjectParam(LPOLESTR key) override {
    auto it = key != nullptr ? params_.find(key) : params_.end();
    if (it == params_.end()) return E_FAIL;
    it->second->Release();
    params_.erase(it);
    return S_OK;
  }

 private:
  // Only IBindCtx is answered here; any other interface gets null.
  void* Answer(REFIID riid) override { return riid == IID_IBindCtx ? static_cast<IBindCtx*>(this) : nullptr; }

  // The largest options layout is stored, so any of the three caller sizes fits.
  BIND_OPTS3 options_{};
  std::vector<IUnknown*> bound_;
  std::map<std::u16string, IUnknown*> params_;
};

// A parsed display name: optional session and elevation parts, then the class. The
// session ("Console" or its number) is the one whose user the class is activated for:
// here every session is this process's user, so it is only recorded.
struct MonikerParts {
  std::u16string session;
  bool elevated = false;
  bool newInstance = false;  // "new:" instead of "clsid:"
  CLSID clsid = GUID_NULL;
};

// Canonical text, for example "Session:1!Elevation:Administrator!new:" followed by the GUID
// without braces. Parsed names that differ only in letter case or in the elevation word give the
// same text.
std::u16string TextOf(const MonikerParts& parts) {
  WCHAR guid[39];
  StringFromGUID2(parts.clsid, guid, 39);
  std::u16string text;
  if (!parts.session.empty()) text += u"Session:" + parts.session + u"!";
  if (parts.elevated) text += u"Elevation:Administrator!";
  text += parts.newInstance ? u"new:" : u"clsid:";
  // StringFromGUID2 writes a 38-character braced GUID; skipping the first character and taking 36
  // drops both braces.
  text += std::u16string_view(guid + 1, 36);
  return text;
}

// The bind options' deadline as platform nanoseconds: the tick count it names, seen from
// now (a deadline already past lies before now). Nothing for 0, which sets none.
std::optional<std::uint64_t> BindDeadline(const BIND_OPTS& options) {
  if (options.dwTickCountDeadline == 0) return std::nullopt;
  // Unsigned subtraction cast to signed copes with tick wraparound. With a deadline of 100 and a
  // current tick of 0xFFFFFF00, the difference is 356 ms ahead.
  const auto ahead = static_cast<std::int32_t>(options.dwTickCountDeadline - GetTickCount());
  const std::uint64_t now = NowNanos();
  const std::int64_t nanos = std::int64_t{ahead} * 1000 * 1000;
  // A past deadline gives a time before now, clamped at zero. For example, 2000 ms late gives now
  // minus 2,000,000,000 ns.
  if (nanos <= 0) return now - std::min<std::uint64_t>(now, static_cast<std::uint64_t>(-nanos));
  return now + static_cast<std::uint64_t>(nanos);
}

// True only when the "console_user" machine setting exists and is empty; a missing setting counts
// as someone present.
bool NobodyAtConsole() {
  const auto user = MachineSetting("console_user");
  return user.has_value() && user->empty();
}

class ClassMoniker final : public ComObject<IMoniker> {
 public:
  explicit ClassMoniker(const MonikerParts& parts) : parts_(parts) {}

  STDMETHODIMP GetClassID(CLSID* clsid) override {
    if (clsid == nullptr) return E_POINTER;
    *clsid = {0x0000031A, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};  // the class moniker's class
    return S_OK;
  }
  STDMETHODIMP IsDirty() override { return S_FALSE; }
  STDMETHODIMP Load(IStream*) override { return E_NOTIMPL; }
  STDMETHODIMP Save(IStream*, BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

  // The options start at server context, so a null context still binds. The deadline, if set,
  // bounds the class-object lookup.
  STDMETHODIMP BindToObject(IBindCtx* context, IMoniker*, REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    BIND_OPTS2 options{};
    options.cbStruct = sizeof options;
    options.dwClassContext = CLSCTX_SERVER;
    if (context != nullptr) context->GetBindOptions(&options);
    // A name with a session part fails before any activation when nobody is at the console.
    if (!parts_.session.empty() && NobodyAtConsole()) return CO_E_RUNAS_LOGON_FAILURE;
    // A class context of 0 from the caller's options falls back to server context.
    const DWORD classContext = options.dwClassContext != 0 ? options.dwClassContext : DWORD{CLSCTX_SERVER};
    const auto deadline = BindDeadline(options);
    // For "clsid:" names the class object itself is returned, as `riid`.
    if (!parts_.newInstance) return GetClassObjectBefore(parts_.clsid, classContext, riid, object, deadline);
    IClassFactory* factory = nullptr;
    HRESULT hr = GetClassObjectBefore(parts_.clsid, classContext, IID_IClassFactory,
                                      reinterpret_cast<void**>(&factory), deadline);
    if (FAILED(hr)) return hr;
    // The instance is created without an outer object, and the factory is released whether or not
    // creation succeeds.
    hr = factory->CreateInstance(nullptr, riid, object);
    factory->Release();
    return hr;
  }
  STDMETHODIMP BindToStorage(IBindCtx*, IMoniker*, REFIID, void** object) override {
    if (object != nullptr) *object = nullptr;
    return E_NOTIMPL;
  }
  // Always reduces to itself, returning an added reference as the caller's.
  STDMETHODIMP Reduce(IBindCtx*, DWORD, IMoniker** left, IMoniker** reduced) override {
    if (left != nullptr) *left = nullptr;
    if (reduced == nullptr) return E_POINTER;
    *reduced = this;
    AddRef();
    return MK_S_REDUCED_TO_SELF;
  }
  STDMETHODIMP ComposeWith(IMoniker*, BOOL, IMoniker**) override { return E_NOTIMPL; }
  // No sub-monikers: the enumerator is null, and the call still succeeds.
  STDMETHODIMP Enum(BOOL, IEnumMoniker** monikers) override {
    if (monikers != nullptr) *monikers = nullptr;
    return S_OK;
  }
  // Only another ClassMoniker can be equal, and equality is judged by canonical text. "CLSID:{..}"
  // and "clsid:.." with the same GUID therefore compare equal.
  STDMETHODIMP IsEqual(IMoniker* other) override {
    auto* same = dynamic_cast<ClassMoniker*>(other);
    return same != nullptr && TextOf(same->parts_) == TextOf(parts_) ? S_OK : S_FALSE;
  }
  // Hashed from the same canonical text, so monikers that IsEqual accepts get the same hash; the
  // value is truncated to 32 bits.
  STDMETHODIMP Hash(DWORD* hash) override {
    if (hash == nullptr) return E_POINTER;
    *hash = static_cast<DWORD>(std::hash<std::u16string>{}(TextOf(parts_)));
    return S_OK;
  }
  STDMETHODIMP IsRunning(IBindCtx*, IMoniker*, IMoniker*) override { return S_FALSE; }
  STDMETHODIMP GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME*) override { return MK_E_UNAVAILABLE; }
  STDMETHODIMP Inverse(IMoniker**) override { return E_NOTIMPL; }
  STDMETHODIMP CommonPrefixWith(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
  STDMETHODIMP RelativePathTo(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
  // The name, terminator included, is in CoTaskMemAlloc memory that the caller frees.
  STDMETHODIMP GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* name) override {
    if (name == nullptr) return E_POINTER;
    const std::u16string text = TextOf(parts_);
    *name = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
    if (*name == nullptr) return E_OUTOFMEMORY;
    std::memcpy(*name, text.c_str(), (text.size() + 1) * sizeof(OLECHAR));
    return S_OK;
  }
  STDMETHODIMP ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG*, IMoniker**) override { return E_NOTIMPL; }
  // The session part takes precedence over elevation when both are present.
  STDMETHODIMP IsSystemMoniker(DWORD* kind) override {
    if (kind == nullptr) return E_POINTER;
    *kind = !parts_.session.empty() ? MKSYS_SESSIONMONIKER : parts_.elevated ? MKSYS_LUAMONIKER : MKSYS_CLASSMONIKER;
    return S_OK;
  }

 private:
  // IPersistStream and IPersist are served by the IMoniker pointer, since IMoniker derives from
  // them.
  void* Answer(REFIID riid) override {
    return riid == IID_IMoniker || riid == IID_IPersistStream || riid == IID_IPersist ? static_cast<IMoniker*>(this)
                                                                                      : nullptr;
  }

  MonikerParts parts_;
};

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// Parses `name`; on failure `failedAt` is the start of the part not understood.
bool ParseParts(std::u16string_view name, MonikerParts* parts, std::size_t* failedAt) {
  // Parts are split at '!'. Every part before the last must be a Session or Elevation part, and
  // the last must start with "clsid:" or "new:". For "Session:Console!bad", failedAt ends at 16,
  // the start of "bad". A repeated Session part overwrites the earlier one.
  std::size_t start = 0;
  for (;;) {
    *failedAt = start;
    const std::size_t bang = name.find(u'!', start);
    // Without a '!', substr with npos takes the rest of the name.
    const std::u16string_view part = name.substr(start, bang == std::u16string_view::npos ? bang : bang - start);
    if (bang != std::u16string_view::npos) {
      if (StartsWithNoCase(part, u"Session:")) {
        const auto which = part.substr(8);
        // The session must be "Console" in any case, or one or more decimal digits.
        if (!EqualsNoCase(which, u"Console") &&
            (which.empty() || which.find_first_not_of(u"0123456789") != std::u16string_view::npos))
          return false;
        parts->session = std::u16string(which);
      } else if (EqualsNoCase(part, u"Elevation:Administrator") || EqualsNoCase(part, u"Elevation:Highest")) {
        parts->elevated = true;
      } else {
        return false;
      }
      start = bang + 1;
      continue;
    }
    std::u16string_view guid;
    if (StartsWithNoCase(part, u"clsid:")) guid = part.substr(6);
    else if (StartsWithNoCase(part, u"new:")) guid = part.substr(4), parts->newInstance = true;
    else return false;
    // A trailing ':' is dropped, so "clsid:GUID:" parses too.
    if (!guid.empty() && guid.back() == u':') guid.remove_suffix(1);
    std::u16string braced(guid);
    // Braces are added when missing, since CLSIDFromString is given the braced form.
    if (braced.empty() || braced.front() != u'{') braced = u"{" + braced + u"}";
    return SUCCEEDED(CLSIDFromString(braced.c_str(), &parts->clsid));
  }
}

}  // namespace
}  // namespace plat::com

using namespace plat::com;

// `reserved` must be 0; the output is cleared before that check, so it is null on failure.
HRESULT CreateBindCtx(DWORD reserved, LPBC* context) {
  if (context == nullptr) return E_INVALIDARG;
  *context = nullptr;
  if (reserved != 0) return E_INVALIDARG;
  *context = NewObject<BindContext>();
  return S_OK;
}

// The outputs are reset before validation, so a caller sees null and 0 on every failure path. A
// failure reported by CheckInitialized is returned unchanged.
HRESULT MkParseDisplayName(LPBC context, LPCOLESTR name, ULONG* eaten, LPMONIKER* moniker) {
  if (moniker != nullptr) *moniker = nullptr;
  if (eaten != nullptr) *eaten = 0;
  if (context == nullptr || name == nullptr || eaten == nullptr || moniker == nullptr) return E_INVALIDARG;
  const HRESULT hr = CheckInitialized();
  if (FAILED(hr)) return hr;
  const std::u16string_view text(name);
  MonikerParts parts;
  std::size_t failedAt = 0;
  // On a syntax error, `eaten` reports how far parsing got: the offset of the part that was not
  // understood. On success it is the whole length.
  if (!ParseParts(text, &parts, &failedAt)) {
    *eaten = static_cast<ULONG>(failedAt);
    return MK_E_SYNTAX;
  }
  *eaten = static_cast<ULONG>(text.size());
  *moniker = NewObject<ClassMoniker>(parts);
  return S_OK;
}

HRESULT MkParseDisplayNameEx(IBindCtx* context, LPCWSTR name, ULONG* eaten, IMoniker** moniker) {
  return MkParseDisplayName(context, name, eaten, moniker);
}

// Builds a plain "clsid:" moniker with no session or elevation part.
HRESULT CreateClassMoniker(REFCLSID clsid, IMoniker** moniker) {
  if (moniker == nullptr) return E_INVALIDARG;
  MonikerParts parts;
  parts.clsid = clsid;
  *moniker = NewObject<ClassMoniker>(parts);
  return S_OK;
}

// Each step runs only if the previous one succeeded. The first failing HRESULT is returned.
HRESULT CoGetObject(LPCWSTR name, BIND_OPTS* options, REFIID riid, void** object) {
  if (object == nullptr) return E_INVALIDARG;
  *object = nullptr;
  IBindCtx* context = nullptr;
  HRESULT hr = CreateBindCtx(0, &context);
  if (FAILED(hr)) return hr;
  // A rejected options struct, for instance one whose cbStruct is too small, stops the call before
  // parsing.
  if (options != nullptr) hr = context->SetBindOptions(options);
  IMoniker* moniker = nullptr;
  ULONG eaten = 0;
  if (SUCCEEDED(hr)) hr = MkParseDisplayName(context, name, &eaten, &moniker);
  if (SUCCEEDED(hr)) hr = moniker->BindToObject(context, nullptr, riid, object);
  // The moniker and context are released on every path; the bound object, if any, keeps its own
  // reference in `*object`.
  if (moniker != nullptr) moniker->Release();
  context->Release();
  return hr;
}
