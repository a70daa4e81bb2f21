/*
 * Registers, looks up and removes type libraries under HKEY_CLASSES_ROOT, and loads them from
 * modules. LoadTypeLibEx builds a library from the description found for a file and can pass it to
 * RegisterTypeLib. LoadRegTypeLib asks QueryPathOfRegTypeLib for a registered version and
 * language, then returns to LoadTypeLibEx with the path it gets. RegisterTypeLib writes the
 * version key under TypeLib and then, through ForEachInterface, an Interface key for each
 * automation interface. UnRegisterTypeLib loads the registered library to find those interfaces
 * again before deleting the version key, and all versions and language identifiers are kept as
 * hexadecimal text.
 */
#include "activation/registry_text.h"
#include "automation/module_type_libraries.h"

#include <com/bstr.h>
#include <com/type_library.h>
#include <win32/text/format.h>

#include <optional>

namespace plat::com {
namespace {

// Text and CLSID forms of the same class. The text is written as ProxyStubClsid32, and
// HasProxyStubLibrary compares against the CLSID to tell that registration from any other, so the
// two must stay equal.
constexpr const char16_t* kAutomationProxy = u"{00020424-0000-0000-C000-000000000046}";
constexpr CLSID kAutomationProxyClass = GuidFromText("00020424-0000-0000-C000-000000000046");

// The braced libid under TypeLib; every key of a library lies below it.
std::u16string LibraryKey(REFGUID libid) { return u"TypeLib\\" + BracedGuid(libid); }

// Both numbers in hexadecimal with no padding, so major 1, minor 10 gives "1.a"; FindVersion
// parses subkey names back in base 16.
std::u16string VersionText(WORD major, WORD minor) { return plat::FormatW(u"%x.%x", major, minor); }

// The registered version of the library with the same major number and the highest
// minor number at least `minor`.
std::optional<std::u16string> FindVersion(REFGUID libid, WORD major, WORD minor) {
  RegistryKey key;
  if (key.Open(HKEY_CLASSES_ROOT, LibraryKey(libid)) != ERROR_SUCCESS) return {};
  std::optional<std::u16string> best;
  long bestMinor = -1;
  WCHAR name[64];
  // Enumerates subkeys until RegEnumKeyExW fails, which ends the loop both after the last subkey
  // and on a name longer than the 64-character buffer. For subkeys "1.0", "1.3" and "2.0" and a
  // request of major 1, minor 1, only "1.3" passes and is returned.
  for (DWORD i = 0;; ++i) {
    DWORD length = 64;
    if (RegEnumKeyExW(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    WCHAR* end = nullptr;
    const ULONG itsMajor = wcstoul(name, &end, 16);
    // Names without a dot after the hexadecimal major, such as a subkey that is no version, are
    // skipped.
    if (*end != u'.') continue;
    const ULONG itsMinor = wcstoul(end + 1, &end, 16);
    // Trailing characters after the minor, another major, a lower minor, or one no higher than the
    // best so far all skip; bestMinor starts at -1 so the first match is taken.
    if (*end != 0 || itsMajor != major || itsMinor < minor || static_cast<long>(itsMinor) <= bestMinor) continue;
    bestMinor = static_cast<long>(itsMinor);
    best = std::u16string(name, length);
  }
  return best;
}

// Dispinterfaces, and vtable interfaces flagged dual or oleautomation, are the ones that get
// Interface keys; every other type kind is passed over.
bool IsAutomationInterface(const TYPEATTR& attr) {
  return attr.typekind == TKIND_DISPATCH ||
         (attr.typekind == TKIND_INTERFACE && (attr.wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION)));
}

// Calls `each` with the attributes and the name of every automation interface.
template <class Each>
void ForEachInterface(ITypeLib* library, Each each) {
  for (UINT i = 0; i < library->GetTypeInfoCount(); ++i) {
    ITypeInfo* info = nullptr;
    // A type that cannot be read is skipped rather than ending the walk.
    if (FAILED(library->GetTypeInfo(i, &info))) continue;
    TYPEATTR* attr = nullptr;
    if (SUCCEEDED(info->GetTypeAttr(&attr))) {
      BSTR name = nullptr;
      // The result is not checked; a missing name reaches `each` as empty text.
      info->GetDocumentation(DISPID_UNKNOWN, &name, nullptr, nullptr, nullptr);
      if (IsAutomationInterface(*attr)) each(*attr, name != nullptr ? name : u"");
      SysFreeString(name);
      // The attributes are released once `each` returns, so `each` gets them only for the length
      // of the call.
      info->ReleaseTypeAttr(attr);
    }
    info->Release();
  }
}

// Any registry failure, whatever its code, becomes TYPE_E_REGISTRYACCESS.
HRESULT Registered(LSTATUS status) { return status == ERROR_SUCCESS ? S_OK : TYPE_E_REGISTRYACCESS; }

// Whether a proxy/stub library marshals the interface of `interfaceKey`. No marshaller
// here reads type libraries, so such a registration is kept: a type library neither
// takes the interface over nor removes it.
bool HasProxyStubLibrary(const std::u16string& interfaceKey) {
  const auto proxyStub = RegistryText(HKEY_CLASSES_ROOT, interfaceKey + u"\\ProxyStubClsid32", nullptr);
  CLSID clsid{};
  // False when the value is missing, is no parsable CLSID, or names the automation proxy class
  // itself, so a value this file wrote counts as its own.
  return proxyStub && SUCCEEDED(CLSIDFromString(proxyStub->c_str(), &clsid)) &&
         clsid != kAutomationProxyClass;
}

}  // namespace
}  // namespace plat::com

using namespace plat::com;

HRESULT LoadTypeLibEx(LPCOLESTR file, REGKIND kind, ITypeLib** library) {
  if (file == nullptr || library == nullptr) return E_INVALIDARG;
  *library = nullptr;
  // TypeLibraryOfFile gives the compiled description and the module path used for registration; a
  // null description means the file has none.
  const ModuleTypeLibrary found = TypeLibraryOfFile(file);
  if (found.description == nullptr) return TYPE_E_CANTLOADLIBRARY;
  HRESULT hr = CreateTableTypeLib(*found.description, library);
  // Registration records the module path that was found, not the file text as given.
  if (SUCCEEDED(hr) && kind == REGKIND_REGISTER) hr = RegisterTypeLib(*library, found.modulePath.c_str(), nullptr);
  // On any failure, including a failed registration after a successful build, the created library
  // is released and the caller gets none.
  if (FAILED(hr) && *library != nullptr) {
    (*library)->Release();
    *library = nullptr;
  }
  return hr;
}

HRESULT LoadTypeLib(LPCOLESTR file, ITypeLib** library) { return LoadTypeLibEx(file, REGKIND_NONE, library); }

HRESULT QueryPathOfRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, BSTR* path) {
  if (path == nullptr) return E_INVALIDARG;
  *path = nullptr;
  const auto version = FindVersion(libid, major, minor);
  if (!version) return TYPE_E_LIBNOTREGISTERED;
  // The chosen version's key, such as "TypeLib\{...}\1.3\".
  const std::u16string base = LibraryKey(libid) + u"\\" + *version + u"\\";
  // Tries the exact locale, then its primary language (the low 10 bits), then language-neutral 0,
  // and within each win64 before win32. For lcid 0x0409 the subkeys tried are 409, 9 and 0.
  for (const LCID language : {lcid, static_cast<LCID>(lcid & 0x3FF), LCID{0}}) {
    for (const char16_t* platform : {u"win64", u"win32"}) {
      const auto text = RegistryText(HKEY_CLASSES_ROOT, base + plat::FormatW(u"%x\\", language) + platform, nullptr);
      if (!text) continue;
      *path = SysAllocStringLen(text->data(), static_cast<UINT>(text->size()));
      return *path != nullptr ? S_OK : E_OUTOFMEMORY;
    }
  }
  return TYPE_E_LIBNOTREGISTERED;
}

HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** library) {
  if (library == nullptr) return E_INVALIDARG;
  *library = nullptr;
  BSTR path = nullptr;
  HRESULT hr = QueryPathOfRegTypeLib(libid, major, minor, lcid, &path);
  // Loads from the registered path without registering again; path is freed whether or not the
  // lookup succeeded, and SysFreeString takes null.
  if (SUCCEEDED(hr)) hr = LoadTypeLibEx(path, REGKIND_NONE, library);
  SysFreeString(path);
  return hr;
}

HRESULT RegisterTypeLib(ITypeLib* library, LPCOLESTR fullPath, LPCOLESTR helpDir) {
  if (library == nullptr || fullPath == nullptr) return E_INVALIDARG;
  TLIBATTR* attr = nullptr;
  HRESULT hr = library->GetLibAttr(&attr);
  if (FAILED(hr)) return hr;
  // Copied so the attributes can be released at once and still used below.
  const TLIBATTR lib = *attr;
  library->ReleaseTLibAttr(attr);
  BSTR name = nullptr;
  library->GetDocumentation(-1, &name, nullptr, nullptr, nullptr);
  const std::u16string title = name != nullptr ? name : u"";
  SysFreeString(name);

  const std::u16string path = fullPath;
  // Everything up to and including the last backslash: "C:\libs\a.tlb" gives "C:\libs\". A path
  // with no backslash gives empty text, since npos + 1 wraps to 0.
  std::u16string folder = path.substr(0, path.find_last_of(u'\\') + 1);
  const std::u16string key = LibraryKey(lib.guid) + u"\\" + VersionText(lib.wMajorVerNum, lib.wMinorVerNum);
  // Each write runs only if the one before succeeded, so the first failure returns before any
  // interface is touched. The path is written only under win64, for the library's own lcid.
  hr = Registered(SetRegistryText(HKEY_CLASSES_ROOT, key, nullptr, title));
  if (SUCCEEDED(hr))
    hr = Registered(SetRegistryText(HKEY_CLASSES_ROOT, key + plat::FormatW(u"\\%x\\win64", lib.lcid), nullptr, path));
  if (SUCCEEDED(hr)) hr = Registered(SetRegistryText(HKEY_CLASSES_ROOT, key + u"\\FLAGS", nullptr, u"0"));
  if (SUCCEEDED(hr))
    hr = Registered(SetRegistryText(HKEY_CLASSES_ROOT, key + u"\\HELPDIR", nullptr, helpDir != nullptr ? helpDir : folder));
  if (FAILED(hr)) return hr;

  const std::u16string libid = BracedGuid(lib.guid);
  const std::u16string version = VersionText(lib.wMajorVerNum, lib.wMinorVerNum);
  // Every automation interface gets its name, a ProxyStubClsid32 unless another proxy/stub library
  // holds it, and a TypeLib key with the libid and the version as its Version value.
  ForEachInterface(library, [&](const TYPEATTR& itf, const std::u16string& itfName) {
    const std::u16string interfaceKey = u"Interface\\" + BracedGuid(itf.guid);
    LSTATUS status = SetRegistryText(HKEY_CLASSES_ROOT, interfaceKey, nullptr, itfName);
    if (status == ERROR_SUCCESS && !HasProxyStubLibrary(interfaceKey))
      status = SetRegistryText(HKEY_CLASSES_ROOT, interfaceKey + u"\\ProxyStubClsid32", nullptr, kAutomationProxy);
    if (status == ERROR_SUCCESS)
      status = SetRegistryText(HKEY_CLASSES_ROOT, interfaceKey + u"\\TypeLib", nullptr, libid);
    if (status == ERROR_SUCCESS)
      status = SetRegistryText(HKEY_CLASSES_ROOT, interfaceKey + u"\\TypeLib", u"Version", version);
    // A failing interface does not stop the others; hr keeps TYPE_E_REGISTRYACCESS and is returned
    // once all interfaces were tried.
    if (status != ERROR_SUCCESS && SUCCEEDED(hr)) hr = TYPE_E_REGISTRYACCESS;
  });
  return hr;
}

// The SYSKIND argument is ignored.
HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND) {
  ITypeLib* library = nullptr;
  // Interfaces are found by loading the registered library; if that fails, their Interface keys
  // stay and only the version key is removed.
  if (SUCCEEDED(LoadRegTypeLib(libid, major, minor, lcid, &library))) {
    ForEachInterface(library, [](const TYPEATTR& itf, const std::u16string&) {
      const std::u16string key = u"Interface\\" + BracedGuid(itf.guid);
      const std::u16string typeLibraryKey = key + u"\\TypeLib";
      // Interfaces held by another proxy/stub library lose only their TypeLib subkey; all others
      // lose their whole Interface key.
      RegDeleteTreeW(HKEY_CLASSES_ROOT, (HasProxyStubLibrary(key) ? typeLibraryKey : key).c_str());
    });
    library->Release();
  }
  const std::u16string key = LibraryKey(libid) + u"\\" + VersionText(major, minor);
  // Only the exact major.minor key is deleted, with no search for a higher minor.
  if (RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str()) != ERROR_SUCCESS) return TYPE_E_LIBNOTREGISTERED;
  // The library's key goes with its last version.
  RegistryKey rest;
  DWORD subKeys = 0;
  // The library key is deleted too when it has no subkeys left; a failing open or query leaves it
  // and still returns S_OK.
  if (rest.Open(HKEY_CLASSES_ROOT, LibraryKey(libid)) == ERROR_SUCCESS &&
      RegQueryInfoKeyW(rest.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr) == ERROR_SUCCESS &&
      subKeys == 0) {
    // The handle is closed before the key it refers to is deleted.
    rest.Close();
    const std::u16string libraryKey = LibraryKey(libid);
    RegDeleteKeyW(HKEY_CLASSES_ROOT, libraryKey.c_str());
  }
  return S_OK;
}
