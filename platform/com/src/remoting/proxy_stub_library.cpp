#include <com/remoting/proxy_stub_library.h>

#include <win32/modules/module.h>
#include <win32/text/format.h>
#include <win32/text/utf.h>

#include "activation/registry_text.h"

#include <string>

namespace plat::com::remoting {

namespace {

std::u16string ProxiedInterfaceKey(REFIID iid) { return u"Interface\\" + BracedGuid(iid); }
std::u16string LibraryClassKey(REFCLSID clsid) { return u"CLSID\\" + BracedGuid(clsid); }

// The Windows path of the image that holds `address` (empty when none does).
std::u16string LibraryImagePath(const void* address) {
  const HMODULE module = plat::ModuleFromAddress(address);
  if (module == nullptr) return {};
  WCHAR path[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(module, path, MAX_PATH * 4);
  return length > 0 && length < MAX_PATH * 4 ? std::u16string(path, length) : std::u16string();
}

// Writes a REG_SZ value unless it already holds `text`: each write of the registry is a
// write of its hive to disk, and a library registers again and again (installations, the
// service's own repairs).
LSTATUS SetTextUnlessHeld(std::u16string_view subKey, const char16_t* valueName, std::u16string_view text) {
  if (RegistryText(HKEY_CLASSES_ROOT, subKey, valueName) == text) return ERROR_SUCCESS;
  return SetRegistryText(HKEY_CLASSES_ROOT, subKey, valueName, text);
}

// Whether the registry text names the class `clsid`.
bool NamesLibraryClass(const std::optional<std::u16string>& text, REFCLSID clsid) {
  CLSID named{};
  return text && SUCCEEDED(CLSIDFromString(text->c_str(), &named)) && named == clsid;
}

// Removes what registration wrote for one interface: its two sub-keys, and the key itself
// when nothing but the name registration gave it is left (a type library's TypeLib
// sub-key, for one, keeps the key and its name).
void RemoveInterfaceKey(const InterfaceTable& table) {
  const std::u16string key = ProxiedInterfaceKey(table.iid);
  RegDeleteKeyW(HKEY_CLASSES_ROOT, (key + u"\\ProxyStubClsid32").c_str());
  RegDeleteKeyW(HKEY_CLASSES_ROOT, (key + u"\\NumMethods").c_str());
  DWORD subKeys = 0;
  DWORD values = 0;
  {
    RegistryKey opened;
    if (opened.Open(HKEY_CLASSES_ROOT, key) != ERROR_SUCCESS ||
        RegQueryInfoKeyW(opened.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS)
      return;
  }
  const bool onlyOurName =
      values == 0 || (values == 1 && RegistryText(HKEY_CLASSES_ROOT, key, nullptr) == plat::Utf8ToUtf16(table.name));
  if (subKeys == 0 && onlyOurName) RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
}

}  // namespace

ProxyStubLibrary::ProxyStubLibrary(const CLSID& clsid, std::span<const InterfaceTable* const> tables)
    : clsid_(clsid), tables_(tables) {}

HRESULT ProxyStubLibrary::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid != IID_IUnknown && iid != IID_IInterfaceTables) {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  *object = static_cast<IInterfaceTables*>(this);
  AddRef();
  return S_OK;
}

ULONG ProxyStubLibrary::AddRef() { return ++references_; }

// The object is never destroyed: it lives as long as the library.
ULONG ProxyStubLibrary::Release() { return --references_; }

HRESULT ProxyStubLibrary::GetTable(REFIID iid, const InterfaceTable** table) {
  if (table == nullptr) return E_POINTER;
  for (const InterfaceTable* candidate : tables_) {
    if (candidate->iid == iid) {
      *table = candidate;
      return S_OK;
    }
  }
  *table = nullptr;
  return E_NOINTERFACE;
}

HRESULT ProxyStubLibrary::GetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (clsid != clsid_) return CLASS_E_CLASSNOTAVAILABLE;
  return QueryInterface(iid, object);
}

HRESULT ProxyStubLibrary::CanUnloadNow() const { return references_ == 0 ? S_OK : S_FALSE; }

HRESULT ProxyStubLibrary::RegisterServer() const {
  const std::u16string path = LibraryImagePath(this);
  if (path.empty()) return E_UNEXPECTED;
  const std::u16string clsid = BracedGuid(clsid_);
  LSTATUS status = ERROR_SUCCESS;
  // The deepest keys first: one creation makes the interface's key and its sub-key.
  for (const InterfaceTable* table : tables_) {
    const std::u16string key = ProxiedInterfaceKey(table->iid);
    if (status == ERROR_SUCCESS) status = SetTextUnlessHeld(key + u"\\ProxyStubClsid32", nullptr, clsid);
    if (status == ERROR_SUCCESS)
      status = SetTextUnlessHeld(key + u"\\NumMethods", nullptr, plat::FormatW(u"%u", table->slotCount));
    if (status == ERROR_SUCCESS) status = SetTextUnlessHeld(key, nullptr, plat::Utf8ToUtf16(table->name));
  }
  const std::u16string server = LibraryClassKey(clsid_) + u"\\InprocServer32";
  if (status == ERROR_SUCCESS) status = SetTextUnlessHeld(server, nullptr, path);
  if (status == ERROR_SUCCESS) status = SetTextUnlessHeld(server, u"ThreadingModel", u"Both");
  return HRESULT_FROM_WIN32(status);
}

HRESULT ProxyStubLibrary::UnregisterServer() const {
  for (const InterfaceTable* table : tables_) {
    const std::u16string key = ProxiedInterfaceKey(table->iid);
    if (NamesLibraryClass(RegistryText(HKEY_CLASSES_ROOT, key + u"\\ProxyStubClsid32", nullptr), clsid_))
      RemoveInterfaceKey(*table);
  }
  const std::u16string key = LibraryClassKey(clsid_);
  RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
  return S_OK;
}

}  // namespace plat::com::remoting
