/*
 * Runs registry scripts that come from a string, a file, or a resource found by module handle or
 * by file path, and can either register or unregister. Each source is reduced to UTF-16 text and
 * passed to Run. Run executes it with the stored replacement pairs under the classes root chosen
 * at that moment. Replacements added through AddReplacement apply to every later run until
 * ClearReplacements empties them.
 */
#include "atl_support/registry_script.h"

#include <atlbase.h>

#include <win32/files/path.h>
#include <win32/modules/resources.h>
#include <win32/registry/unique_key.h>
#include <win32/text/utf.h>

#include <fstream>

namespace ATL {
namespace {

// A script's text: UTF-16 when it starts with the byte-order mark, else UTF-8.
std::u16string ScriptText(const std::vector<BYTE>& bytes) {
  // UTF-16LE after the FF FE mark: the bytes FF FE 41 00 42 00 give "AB". Because the loop needs i
  // + 1 < size, a single trailing byte is left out.
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    std::u16string text;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
      text.push_back(static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8));
    return text;
  }
  std::string_view narrow(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // A UTF-8 byte-order mark is stripped so that it does not reach the script text.
  if (narrow.substr(0, 3) == "\xEF\xBB\xBF") narrow.remove_prefix(3);
  return plat::Utf8ToUtf16(narrow);
}

// HKCR, or the user's classes while registration is per user.
class ClassesRoot {
 public:
  // If AtlGetPerUserRegistration reports per-user registration, HKCU\Software\Classes is opened or
  // created. If that fails, or registration is not per user, key_ stays HKEY_CLASSES_ROOT.
  ClassesRoot() {
    bool perUser = false;
    AtlGetPerUserRegistration(&perUser);
    if (perUser && RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Classes", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                   user_.put(), nullptr) == ERROR_SUCCESS)
      key_ = user_.get();
  }
  HKEY get() const { return key_; }

 private:
  // Holds the per-user key opened by the constructor. key_ only borrows it, so get() is valid only
  // while this object lives.
  plat::UniqueKey user_;
  HKEY key_ = HKEY_CLASSES_ROOT;
};

}  // namespace

STDMETHODIMP CRegObject::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = riid == IID_IUnknown || riid == IID_IRegistrarBase || riid == IID_IRegistrar ? this : nullptr;
  return *object != nullptr ? S_OK : E_NOINTERFACE;
}

STDMETHODIMP CRegObject::AddReplacement(LPCOLESTR key, LPCOLESTR item) {
  if (key == nullptr || item == nullptr) return E_INVALIDARG;
  // Assigning by key means a repeated key replaces the earlier item.
  replacements_[key] = item;
  return S_OK;
}

STDMETHODIMP CRegObject::ClearReplacements() {
  replacements_.clear();
  return S_OK;
}

HRESULT CRegObject::Run(std::u16string_view script, BOOL doRegister) {
  // Built on every call, so the per-user setting is read each time a script runs and the opened
  // key lasts only for this run.
  ClassesRoot classes;
  return plat::com::RunRegistryScript(script, replacements_, doRegister != FALSE, classes.get());
}

HRESULT CRegObject::RunResource(const plat::resources::ResourceSet& resources, LPCOLESTR id, LPCOLESTR type,
                                BOOL doRegister) {
  const auto name = plat::resources::ResourceId::FromPointer(id);
  const auto kind = plat::resources::ResourceId::FromPointer(type);
  // Either id or type failing to convert as a resource id rejects the call before any lookup.
  if (!name || !kind) return E_INVALIDARG;
  const plat::resources::Resource* script = resources.Find(*kind, *name);
  if (script == nullptr) return HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND);
  return Run(ScriptText(script->data), doRegister);
}

HRESULT CRegObject::ModuleResourceRun(HMODULE module, LPCOLESTR id, LPCOLESTR type, BOOL doRegister) {
  // Preset so that a failure of ResourcesOfModule that leaves error untouched still maps to a
  // resource error rather than to 0.
  DWORD error = ERROR_RESOURCE_DATA_NOT_FOUND;
  const auto resources = plat::resources::ResourcesOfModule(module, &error);
  return resources ? RunResource(*resources, id, type, doRegister) : HRESULT_FROM_WIN32(error);
}

HRESULT CRegObject::ResourceRun(LPCOLESTR resourceFile, LPCOLESTR id, LPCOLESTR type, BOOL doRegister) {
  if (resourceFile == nullptr) return E_INVALIDARG;
  DWORD error = 0;
  const auto host = plat::HostPathOf(resourceFile, &error);
  if (!host) return HRESULT_FROM_WIN32(error);
  const auto resources = plat::resources::ReadResources(*host, &error);
  return resources ? RunResource(*resources, id, type, doRegister) : HRESULT_FROM_WIN32(error);
}

HRESULT CRegObject::FileRun(LPCOLESTR fileName, BOOL doRegister) {
  if (fileName == nullptr) return E_INVALIDARG;
  const auto host = plat::HostPathOf(fileName);
  // When no host path is found, an empty path is opened instead, so both that case and an
  // unreadable file return ERROR_FILE_NOT_FOUND.
  std::ifstream in(host.value_or(std::filesystem::path()), std::ios::binary);
  if (!host || !in) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  const std::vector<BYTE> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return Run(ScriptText(bytes), doRegister);
}

STDMETHODIMP CRegObject::ResourceRegisterSz(LPCOLESTR resourceFile, LPCOLESTR id, LPCOLESTR type) {
  return ResourceRun(resourceFile, id, type, TRUE);
}
STDMETHODIMP CRegObject::ResourceUnregisterSz(LPCOLESTR resourceFile, LPCOLESTR id, LPCOLESTR type) {
  return ResourceRun(resourceFile, id, type, FALSE);
}
STDMETHODIMP CRegObject::ResourceRegister(LPCOLESTR resourceFile, UINT id, LPCOLESTR type) {
  // MAKEINTRESOURCEW turns the numeric id into the pointer form that ResourceId::FromPointer reads
  // in RunResource.
  return ResourceRun(resourceFile, MAKEINTRESOURCEW(id), type, TRUE);
}
STDMETHODIMP CRegObject::ResourceUnregister(LPCOLESTR resourceFile, UINT id, LPCOLESTR type) {
  return ResourceRun(resourceFile, MAKEINTRESOURCEW(id), type, FALSE);
}

STDMETHODIMP CRegObject::FileRegister(LPCOLESTR fileName) { return FileRun(fileName, TRUE); }
STDMETHODIMP CRegObject::FileUnregister(LPCOLESTR fileName) { return FileRun(fileName, FALSE); }

STDMETHODIMP CRegObject::StringRegister(LPCOLESTR script) {
  return script == nullptr ? E_INVALIDARG : Run(script, TRUE);
}
STDMETHODIMP CRegObject::StringUnregister(LPCOLESTR script) {
  return script == nullptr ? E_INVALIDARG : Run(script, FALSE);
}

}  // namespace ATL
