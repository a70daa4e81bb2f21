/*
 * Resolves the platform common folder and the suite install folder through one routine, GetFolder.
 * It tries a registry value, then, for the suite only, the folder of the module serving the
 * suite's class, then a shell folder with a fixed suffix. Deliver then fixes the trailing
 * backslash, drops a leading quote and rewrites the path in short form in place.
 * GetModulePathFromCLSID reads a class's server path from HKCR across registry views, and the
 * suite lookup uses it as its fallback.
 */
#include "shared/suite/suite_folders.h"

#include "shared/registry/registry_value.h"

#include <shlobj.h>

#include <string>
#include <vector>

namespace {

// Registry reads take at most 520 characters. The buffer has one extra, zeroed slot, so a value
// that fills the byte count still ends in a zero.
constexpr DWORD kMaxFolderValue = 520;  // characters
constexpr char16_t kSuiteClass[] = u"{7323885B-407F-4839-9695-96F545FF6286}";

// A non-empty REG_SZ value of HKLM `subKey`; empty otherwise.
std::u16string ReadFolderValue(LPCWSTR subKey, LPCWSTR name) {
  std::vector<WCHAR> buffer(kMaxFolderValue + 1);
  DWORD type = 0;
  DWORD size = kMaxFolderValue * sizeof(WCHAR);
  if (ReadRegistryValue(HKEY_LOCAL_MACHINE, subKey, name, &type, buffer.data(), &size, 0) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return {};
  }
  return std::u16string(buffer.data());
}

// The folder of the module serving the suite's class, up to and with its last backslash.
std::u16string SuiteClassFolder() {
  WCHAR module[MAX_PATH] = {};
  if (!GetModulePathFromCLSID(kSuiteClass, module, MAX_PATH)) return {};
  std::u16string folder(module);
  const auto slash = folder.rfind(u'\\');
  return slash == std::u16string::npos ? std::u16string() : folder.substr(0, slash + 1);
}

// Steps 3 and 4 of both folders: the backslash as asked, no leading quote, the short form.
DWORD Deliver(std::u16string folder, LPWSTR path, DWORD size, BOOL trailingBackslash) {
  if (trailingBackslash) {
    // With the flag, "C:\A" becomes "C:\A\". Without it, every trailing backslash goes, so
    // "C:\A\\" becomes "C:\A".
    if (folder.empty() || folder.back() != u'\\') folder += u'\\';
  } else {
    while (!folder.empty() && folder.back() == u'\\') folder.pop_back();
  }
  if (!folder.empty() && folder.front() == u'"') folder.erase(0, 1);
  // The test leaves room for the terminator, so a 10-character folder needs a size of at least 11.
  if (folder.size() >= size) return ERROR_INSUFFICIENT_BUFFER;
  std::copy(folder.begin(), folder.end(), path);
  path[folder.size()] = 0;
  // Input and output share one buffer. The conversion fails for a folder that does not exist. A
  // result of `size` or more is the length the short form would need, which is reported as a
  // buffer that is too small.
  const DWORD length = GetShortPathNameW(path, path, size);
  if (length == 0) return GetLastError();
  return length < size ? ERROR_SUCCESS : static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER);
}

DWORD GetFolder(LPWSTR path, DWORD size, BOOL trailingBackslash, LPCWSTR key, LPCWSTR value, bool suite) {
  if (path == nullptr || size == 0) return ERROR_INVALID_PARAMETER;
  path[0] = 0;
  std::u16string folder = ReadFolderValue(key, value);
  // Only the suite folder has the class fallback; the common folder goes straight from the
  // registry to the shell folder.
  if (folder.empty() && suite) folder = SuiteClassFolder();
  if (folder.empty()) {
    WCHAR shell[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, suite ? CSIDL_PROGRAM_FILES : CSIDL_PROGRAM_FILES_COMMON, nullptr, 0, shell)) ||
        shell[0] == 0) {
      return ERROR_NO_DATA;
    }
    // If Program Files is C:\Program Files, the suite folder becomes C:\Program Files\Halvex\Vesc
    // before Deliver adds or strips the backslash.
    folder = std::u16string(shell) + (suite ? u"\\Halvex\\Vesc" : u"\\Halvex\\Platform");
  }
  return Deliver(std::move(folder), path, size, trailingBackslash);
}

// The default value of HKCR `key` in one view; empty when the key does not open.
bool ReadServerPath(const std::u16string& key, REGSAM view, std::u16string& value, bool& opened) {
  HKEY handle = nullptr;
  // `view` adds KEY_WOW64_32KEY or KEY_WOW64_64KEY to choose a registry view; 0 keeps the
  // process's own view.
  opened = RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE | view, &handle) == ERROR_SUCCESS;
  if (!opened) return false;
  // The buffer holds 1040 characters plus one zero that the read never reaches, so the value
  // always ends in a zero.
  std::vector<WCHAR> buffer(MAX_PATH * 4 + 1);
  DWORD type = 0;
  DWORD bytes = static_cast<DWORD>((buffer.size() - 1) * sizeof(WCHAR));
  const LSTATUS status = RegQueryValueExW(handle, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes);
  RegCloseKey(handle);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
  value.assign(buffer.data());
  return true;
}

}  // namespace

DWORD GetPlatformCommonFilesDir(LPWSTR path, DWORD size, BOOL trailingBackslash) {
  return GetFolder(path, size, trailingBackslash, u"SOFTWARE\\Halvex\\Platform", u"CommonFiles Dir", false);
}

DWORD GetSuiteInstallDir(LPWSTR path, DWORD size, BOOL trailingBackslash) {
  return GetFolder(path, size, trailingBackslash, u"SOFTWARE\\Halvex\\Vesc", u"Install Dir", true);
}

bool GetModulePathFromCLSID(LPCWSTR clsid, LPWSTR path, DWORD size) {
  if (clsid == nullptr || path == nullptr || size == 0) return false;
  path[0] = 0;
  std::u16string id(clsid);
  // An id not starting with a brace is wrapped, so "ABC" becomes "{ABC}"; one starting with a
  // brace is used as it stands.
  if (id.empty() || id.front() != u'{') id = u"{" + id + u"}";
  std::u16string value;
  bool found = false;
  for (const char16_t* server : {u"\\InprocServer32", u"\\LocalServer32"}) {
    const std::u16string key = u"CLSID\\" + id + server;
    bool anyOpened = false;
    // The views are tried in order, and the first one in which the key opens decides. That holds
    // even when its default value is missing or of another type, which leaves `found` false.
    for (const REGSAM view : {REGSAM{0}, REGSAM{KEY_WOW64_32KEY}, REGSAM{KEY_WOW64_64KEY}}) {
      bool opened = false;
      found = ReadServerPath(key, view, value, opened);
      anyOpened = opened;
      if (opened) break;
    }
    // anyOpened reflects only the last view tried, which after a break is the one that opened. So
    // LocalServer32 is read only when no view has the InprocServer32 key.
    if (anyOpened) break;
  }
  if (!found) return false;
  // Quotes go only when they open and close the whole value; "C:\m.exe" /s keeps its quotes
  // because it ends in s.
  if (value.size() >= 2 && value.front() == u'"' && value.back() == u'"') value = value.substr(1, value.size() - 2);
  if (value.empty() || value.size() >= size) return false;
  std::copy(value.begin(), value.end(), path);
  path[value.size()] = 0;
  return true;
}
