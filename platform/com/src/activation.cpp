/*
 * Finds class objects for CoGetClassObject and CoCreateInstance. Classes the platform provides
 * come first, then class objects registered in this process, then the registry under
 * HKEY_CLASSES_ROOT\CLSID. In the registry the InprocServer32 library is tried first. For local or
 * remote contexts a local server's classes are then loaded in-process from a library derived from
 * LocalServer32, from the AppID's LocalService or from DllSurrogate; no process is started. Each
 * registry path ends in ClassObjectFromLibrary, and CoCreateInstance builds its object through the
 * IClassFactory this search returns.
 */
#include "apartment.h"
#include "class_objects.h"
#include "registry_text.h"
#include "server_libraries.h"

#include <com/activation.h>
#include <win32/text/casefold.h>

#include <string>

namespace plat::com {
namespace {

// The key is the class identifier in braces, for example CLSID\{...}.
std::u16string ClassKey(REFCLSID clsid) { return u"CLSID\\" + BracedGuid(clsid); }

// The program of a command line: the quoted text, or everything before the first blank.
std::u16string ProgramOf(std::u16string_view commandLine) {
  while (!commandLine.empty() && commandLine.front() == u' ') commandLine.remove_prefix(1);
  // A quoted program runs to the closing quote, or to the end when the quote is never closed:
  // "\"C:\P F\x.exe\" -a" gives C:\P F\x.exe, while "x.exe -a" gives x.exe.
  if (!commandLine.empty() && commandLine.front() == u'"') {
    commandLine.remove_prefix(1);
    return std::u16string(commandLine.substr(0, commandLine.find(u'"')));
  }
  return std::u16string(commandLine.substr(0, commandLine.find(u' ')));
}

// A directory counts as no file, and so does any failure to read the attributes.
bool FileExists(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The in-process server of another class registered under the same AppID.
std::optional<std::u16string> LibraryOfAppId(const std::u16string& appId) {
  RegistryKey classes;
  if (classes.Open(HKEY_CLASSES_ROOT, u"CLSID") != ERROR_SUCCESS) return {};
  WCHAR name[64];
  for (DWORD i = 0;; ++i) {
    // Reset on every pass, since the call overwrites it with the name's length; a braced class
    // identifier of 38 characters fits. Any failed call, including the end of the keys, ends the
    // search.
    DWORD length = 64;
    if (RegEnumKeyExW(classes.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    const std::u16string key = u"CLSID\\" + std::u16string(name, length);
    const auto other = RegistryText(HKEY_CLASSES_ROOT, key, u"AppID");
    // AppIDs are compared without regard to case. The first class in enumeration order that has
    // both a matching AppID and a default InprocServer32 value wins; matching classes without one
    // are skipped.
    if (!other || !EqualsNoCase(*other, appId)) continue;
    if (auto library = RegistryText(HKEY_CLASSES_ROOT, key + u"\\InprocServer32", nullptr)) return library;
  }
  return {};
}

// A local server's classes loaded in-process: the library "X.dll" beside the program
// "X.exe", the library of a service's AppID, or the class's own in-process server when
// its AppID runs it in a surrogate ("DllSurrogate").
HRESULT FromLocalServer(REFCLSID clsid, REFIID riid, void** object, bool* registered) {
  const std::u16string key = ClassKey(clsid);
  const auto program = RegistryText(HKEY_CLASSES_ROOT, key + u"\\LocalServer32", nullptr);
  const auto appId = RegistryText(HKEY_CLASSES_ROOT, key, u"AppID");
  const bool service =
      appId && RegistryText(HKEY_CLASSES_ROOT, u"AppID\\" + *appId, u"LocalService").has_value();
  const bool surrogate =
      appId && RegistryText(HKEY_CLASSES_ROOT, u"AppID\\" + *appId, u"DllSurrogate").has_value();
  // None of the three entries means no local server, and *registered stays false so that
  // FromRegistry keeps the in-process result.
  if (!program && !service && !surrogate) return REGDB_E_CLASSNOTREG;
  *registered = true;
  std::optional<std::u16string> library;
  if (program) {
    std::u16string path = ProgramOf(*program);
    const auto dot = path.find_last_of(u'.');
    // "C:\Apps\x.EXE -Embedding" gives C:\Apps\x.dll, which is used only if that file exists. A
    // program without an .exe extension skips this step.
    if (dot != std::u16string::npos && EqualsNoCase(path.substr(dot), u".exe")) {
      path.replace(dot, std::u16string::npos, u".dll");
      if (FileExists(path)) library = path;
    }
  }
  // Preferences in order: the library beside the program, then another class of the service's
  // AppID, then the class's own in-process server.
  if (!library && service) library = LibraryOfAppId(*appId);
  if (!library && surrogate) library = RegistryText(HKEY_CLASSES_ROOT, key + u"\\InprocServer32", nullptr);
  // The class is registered as a local server, but no library to load it from was found.
  if (!library) return CO_E_SERVER_EXEC_FAILURE;
  return ClassObjectFromLibrary(*library, clsid, riid, object);
}

HRESULT FromRegistry(REFCLSID clsid, DWORD context, REFIID riid, void** object) {
  RegistryKey key;
  // Without its own key the class is unknown, whatever the context asks for.
  if (key.Open(HKEY_CLASSES_ROOT, ClassKey(clsid)) != ERROR_SUCCESS) return REGDB_E_CLASSNOTREG;
  bool registered = false;
  HRESULT hr = REGDB_E_CLASSNOTREG;
  if (context & CLSCTX_INPROC_SERVER) {
    if (const auto library = RegistryText(HKEY_CLASSES_ROOT, ClassKey(clsid) + u"\\InprocServer32", nullptr)) {
      registered = true;
      hr = ClassObjectFromLibrary(*library, clsid, riid, object);
      // A failed in-process load is kept in hr, and the local-server attempt below may still
      // replace it.
      if (SUCCEEDED(hr)) return hr;
    }
  }
  if (context & (CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)) {
    bool local = false;
    const HRESULT localResult = FromLocalServer(clsid, riid, object, &local);
    // The local result replaces an in-process failure only when the class has local-server entries
    // or no in-process server. A class whose InprocServer32 library failed and which has no local
    // entries reports that load failure, not REGDB_E_CLASSNOTREG.
    if (local || !registered) hr = localResult;
  }
  return hr;
}

}  // namespace
}  // namespace plat::com

using namespace plat::com;

// Each source answers S_FALSE for "not here", which passes the request on to the next. The server
// information is ignored, and *object is cleared first so that every failure leaves it null.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, COSERVERINFO*, REFIID riid, LPVOID* object) {
  if (object == nullptr) return E_INVALIDARG;
  *object = nullptr;
  HRESULT hr = CheckInitialized();
  if (FAILED(hr)) return hr;
  // A context with none of the CLSCTX_ALL bits selects no server.
  if ((context & CLSCTX_ALL) == 0) return E_INVALIDARG;
  hr = FindPlatformClass(clsid, riid, object);
  if (hr != S_FALSE) return hr;
  hr = FindRegisteredClass(clsid, context, riid, object);
  if (hr != S_FALSE) return hr;
  return FromRegistry(clsid, context, riid, object);
}

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID riid, LPVOID* object) {
  if (object == nullptr) return E_INVALIDARG;
  *object = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  // The factory is released whatever CreateInstance returns, and its result is the caller's.
  hr = factory->CreateInstance(outer, riid, object);
  factory->Release();
  return hr;
}
