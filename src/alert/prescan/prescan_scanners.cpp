// Where the pre-scan looks for programs: processes, services, the default programs, the
// Run keys and folders.
#include "alert/prescan/auto_prescan.h"

#include "alert/alerts/alert_manager.h"
#include "alert/prescan/shortcut_target.h"
#include "alert/prescan/prescan_log.h"
#include "shared/logging/logging.h"

#include <psapi.h>
#include <shlobj.h>
#include <tlhelp32.h>
#include <winsvc.h>

#include <string_view>
#include <vector>

namespace {


// These are six keys, each listed in its native and its Wow6432Node view. The current user's Run
// key is scanned separately in RunKeysScan.
constexpr const char16_t* kMachineRunKeys[] = {
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
    u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run",
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Runonce",
    u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Runonce",
    u"Software\\Microsoft\\Windows\\CurrentVersion\\RunonceEx",
    u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\RunonceEx",
    u"Software\\Microsoft\\Windows\\CurrentVersion\\RunServices",
    u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\RunServices",
    u"Software\\Microsoft\\Windows\\CurrentVersion\\RunServicesOnce",
    u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\RunServicesOnce",
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer\\Run",
    u"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer\\Run",
};

// Lengths are compared first, then CompareStringOrdinal ignores case, so "SYSTEM" matches "System"
// without locale rules.
bool SameNoCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                                      static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// A string value with its environment variables expanded; nothing for another type.
std::optional<std::u16string> ExpandedText(DWORD type, const std::u16string& text) {
  // REG_SZ text is used unchanged and only REG_EXPAND_SZ is expanded. Any other type yields
  // nothing, so the caller skips it.
  if (type == REG_SZ) return text;
  if (type != REG_EXPAND_SZ) return std::nullopt;
  // A first call with no buffer returns the size needed, terminator included. A result of 0 means
  // the expansion failed, and the text is used as stored.
  const DWORD needed = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  if (needed == 0) return text;
  std::vector<WCHAR> expanded(needed);
  ExpandEnvironmentStringsW(text.c_str(), expanded.data(), needed);
  return std::u16string(expanded.data());
}

// The default value of an HKCR key, expanded.
std::optional<std::u16string> DefaultCommand(LPCWSTR key) {
  WCHAR value[MAX_PATH * 2] = {};
  // The size passed leaves one WCHAR of the zero-filled buffer unused, so a zero follows the
  // value.
  DWORD size = sizeof value - sizeof(WCHAR);
  DWORD type = 0;
  // RRF_NOEXPAND keeps REG_EXPAND_SZ unexpanded and reports that type, so ExpandedText does the
  // expansion. A missing key or value gives nothing.
  if (RegGetValueW(HKEY_CLASSES_ROOT, key, nullptr, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &type, value,
                   &size) != ERROR_SUCCESS)
    return std::nullopt;
  return ExpandedText(type, value);
}

}  // namespace

DWORD CAutoPreScan::ProcessScan() {
  if (!Continues()) return 0;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 1;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && Continues(); more = Process32NextW(snapshot, &entry)) {
    // These two entries are the system's pseudo processes, which have no program file to examine.
    if (!SameNoCase(entry.szExeFile, u"System") && !SameNoCase(entry.szExeFile, u"[System Process]")) {
      // A process that cannot be opened with these rights is passed over. GetModuleFileNameExW
      // with a null module gives the path of the process's main program.
      HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, entry.th32ProcessID);
      if (process != nullptr) {
        WCHAR path[MAX_PATH] = {};
        if (GetModuleFileNameExW(process, nullptr, path, MAX_PATH) != 0) Examine(path, u"CAutoPreScan::ProcessScan");
        CloseHandle(process);
      }
    }
    // Sleep(0) gives up the rest of the time slice after each entry.
    Sleep(0);
  }
  CloseHandle(snapshot);
  return 1;
}

DWORD CAutoPreScan::ServicesScan() {
  if (!Continues()) return 0;
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE);
  if (manager == nullptr) return 1;
  DWORD needed = 0;
  DWORD count = 0;
  DWORD resume = 0;
  // The first call has no buffer; it only reports in `needed` how many bytes the list takes.
  EnumServicesStatusExW(manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL, nullptr, 0, &needed, &count,
                        &resume, nullptr);
  std::vector<BYTE> buffer(needed);
  // resume is reset so the second call enumerates again from the first service.
  resume = 0;
  if (needed != 0 && EnumServicesStatusExW(manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL,
                                           buffer.data(), needed, &needed, &count, &resume, nullptr)) {
    const auto* services = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
    for (DWORD index = 0; index < count && Continues(); ++index) {
      SC_HANDLE service = OpenServiceW(manager, services[index].lpServiceName, SERVICE_QUERY_CONFIG);
      if (service != nullptr) {
        DWORD configSize = 0;
        QueryServiceConfigW(service, nullptr, 0, &configSize);
        std::vector<BYTE> config(configSize);
        auto* record = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(config.data());
        // A binary path of 260 characters or more is not examined, the same limit ProcessEXE sets.
        if (configSize != 0 && QueryServiceConfigW(service, record, configSize, &configSize) &&
            record->lpBinaryPathName != nullptr && std::u16string_view(record->lpBinaryPathName).size() < MAX_PATH)
          Examine(record->lpBinaryPathName, u"CAutoPreScan::ServicesScan");
        CloseServiceHandle(service);
      }
      Sleep(0);
    }
  }
  CloseServiceHandle(manager);
  return 1;
}

void CAutoPreScan::DefaultAppsScan() {
  // The open commands of the HTTP and mailto protocols name the default browser and the default
  // mail program. The session is checked before each one.
  for (const LPCWSTR key : {u"HTTP\\shell\\open\\command", u"mailto\\shell\\open\\command"}) {
    if (!Continues()) return;
    if (const auto command = DefaultCommand(key)) Examine(*command, u"CAutoPreScan::DefaultAppsScan");
  }
}

DWORD CAutoPreScan::EnumRunKey(HKEY root, LPCWSTR subKey) {
  if (!Continues()) return 0;
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, subKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return 1;
  DWORD longestName = 0;
  DWORD longestData = 0;
  if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &longestName, &longestData,
                       nullptr, nullptr) == ERROR_SUCCESS) {
    // RegQueryInfoKeyW gives the longest name without its terminator, hence one character more.
    std::vector<WCHAR> name(longestName + 1);
    // The data buffer keeps two zero WCHARs beyond the size passed in and is zeroed before each
    // value. So string data stored without a terminator still ends in a zero.
    std::vector<BYTE> data(longestData + 2 * sizeof(WCHAR));
    // Values are read by index until RegEnumValueW fails, which after the last value means
    // ERROR_NO_MORE_ITEMS. Both sizes are reset on each pass because the call overwrites them.
    for (DWORD index = 0; Continues(); ++index) {
      DWORD nameLength = static_cast<DWORD>(name.size());
      DWORD dataSize = static_cast<DWORD>(data.size() - 2 * sizeof(WCHAR));
      DWORD type = 0;
      std::fill(data.begin(), data.end(), 0);
      if (RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type, data.data(), &dataSize) != ERROR_SUCCESS)
        break;
      if (const auto text = ExpandedText(type, reinterpret_cast<const WCHAR*>(data.data())))
        Examine(*text, u"CAutoPreScan::EnumRunKey");
    }
  }
  RegCloseKey(key);
  Sleep(0);
  return 1;
}

void CAutoPreScan::RunKeysScan() {
  EnumRunKey(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Run");
  for (const LPCWSTR key : kMachineRunKeys) EnumRunKey(HKEY_LOCAL_MACHINE, key);
}

DWORD CAutoPreScan::FileSystemScanRecursive(LPCWSTR folder) {
  // A null folder is scanned as the empty text, which becomes the search pattern "\*".
  return ScanFolder(folder != nullptr ? folder : u"", 0);
}

DWORD CAutoPreScan::ScanFolder(std::u16string base, unsigned depth) {
  if (!Continues()) return 0;
  // A trailing backslash is dropped so that joining adds exactly one: "C:\X\" and "C:\X" both
  // search "C:\X\*".
  if (!base.empty() && base.back() == u'\\') base.pop_back();
  WIN32_FIND_DATAW found{};
  HANDLE find = FindFirstFileW((base + u"\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return 1;
  do {
    const std::u16string name = found.cFileName;
    const std::u16string path = base + u"\\" + name;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      // A link to a folder is not followed (two links back to where they lie would make
      // the walk endless), nor is a folder deeper than kMaxScanDepth.
      const bool walked = name != u"." && name != u".." && !SameNoCase(name, u"temp") &&
                          (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && depth < kMaxScanDepth;
      // Besides links and the depth limit, "." and ".." and any folder named temp, in any case,
      // are skipped.
      if (walked) ScanFolder(path, depth + 1);
      continue;
    }
    // The extension is the last four characters. A name shorter than that gets an empty view,
    // which matches neither ".lnk" nor ".exe".
    const std::u16string_view extension =
        name.size() >= 4 ? std::u16string_view(name).substr(name.size() - 4) : std::u16string_view();
    if (SameNoCase(extension, u".lnk")) {
      if (const auto target = prescan::ShortcutTarget(path)) Examine(*target, u"CAutoPreScan::FileSystemScanRecursive");
    } else if (SameNoCase(extension, u".exe")) {
      Examine(path, u"CAutoPreScan::FileSystemScanRecursive");
    }
  } while (Continues() && FindNextFileW(find, &found));
  FindClose(find);
  return 1;
}

std::u16string CAutoPreScan::InstallFolderToScan() const {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\PTX", 0, KEY_READ, &key) == ERROR_SUCCESS) {
    WCHAR value[MAX_PATH + 1] = {};
    // The size passed is one character short of the zero-filled buffer, so a zero always follows
    // whatever the call writes.
    DWORD size = MAX_PATH * sizeof(WCHAR);
    DWORD type = 0;
    const LSTATUS status = RegQueryValueExW(key, u"Install Dir", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (status == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
      // For example, "C:\Program Files\Halvex\PTX" stored with its terminator gives 28 units, the
      // last of them 0, and the folder becomes "C:\Program Files\Halvex". Stored without the
      // terminator, the text is used whole.
      const std::size_t units = size / sizeof(WCHAR);
      std::u16string folder(value, units);
      // Stored with its terminator, the value names the product's own folder: its parent
      // holds the maker's programs.
      if (units != 0 && value[units - 1] == 0) {
        folder = value;
        const auto slash = folder.find_last_of(u'\\');
        // A value with no backslash leaves an empty folder, which FoldersScan skips.
        folder.resize(slash == std::u16string::npos ? 0 : slash);
      }
      return folder;
    }
  }
  WCHAR programFiles[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, programFiles))) return {};
  return std::u16string(programFiles) + u"\\Halvex";
}

void CAutoPreScan::FoldersScan() {
  // The install folder comes first, then the common-files Halvex folder and the all-users and
  // current-user start-up folders, each added only when its lookup succeeds.
  std::vector<std::u16string> folders = {InstallFolderToScan()};
  WCHAR path[MAX_PATH] = {};
  if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, SHGFP_TYPE_CURRENT, path)))
    folders.push_back(std::u16string(path) + u"\\Halvex");
  for (const int startup : {CSIDL_COMMON_STARTUP, CSIDL_STARTUP}) {
    if (SUCCEEDED(SHGetFolderPathW(nullptr, startup, nullptr, SHGFP_TYPE_CURRENT, path))) folders.push_back(path);
  }
  for (const auto& folder : folders) {
    if (!folder.empty()) FileSystemScanRecursive(folder.c_str());
  }
}
