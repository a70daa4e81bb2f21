/*
 * Loads the library kLibraryName and binds its exports, by name, into a table of entry points.
 * Load tries the host program's folder first, then the folder recorded in the registry, then the
 * newest version folder under the platform's common files folder, then that folder itself.
 * LoadFromVersionFolder records the folder it found when the process runs as administrator, so
 * later loads succeed at the second step. Load calls methods that take m_lock again while it holds
 * it, so the lock must let one thread re-enter.
 */
#include "shared/suite/hv_util.h"

#include "shared/registry/registry_value.h"
#include "shared/suite/process_administrator.h"
#include "shared/suite/suite_folders.h"

#include <array>
#include <string>
#include <vector>

namespace {

constexpr char16_t kPlatformKey[] = u"SOFTWARE\\Halvex\\Platform";
constexpr char16_t kInstallDirValue[] = u"hvutil64_install_dir";

// "a,b,c,d" with four unsigned numbers and nothing else.
bool ParseVersion(const std::u16string& name, std::array<unsigned long, 4>& version) {
  // Trace: "10,0,2,5" gives {10,0,2,5}, while "10,0,2", "10,,2,5" and "10,0,2,5a" are refused.
  std::size_t at = 0;
  for (std::size_t field = 0; field < 4; ++field) {
    if (field > 0) {
      if (at >= name.size() || name[at] != u',') return false;
      ++at;
    }
    const std::size_t start = at;
    unsigned long value = 0;
    while (at < name.size() && name[at] >= u'0' && name[at] <= u'9') {
      if (value > 0xFFFFFFFFul / 10) return false;
      value = value * 10 + static_cast<unsigned long>(name[at] - u'0');
      ++at;
    }
    if (at == start || value > 0xFFFFFFFFul) return false;
    version[field] = value;
  }
  return at == name.size();
}

// "hvutil64_install_dir" when it is a non-empty REG_SZ; empty otherwise.
std::u16string InstalledFolder() {
  std::vector<WCHAR> buffer(MAX_PATH + 1);
  DWORD type = 0;
  // The size leaves out the buffer's last character, so the zero-filled buffer stays terminated
  // even when the stored text is not.
  DWORD size = MAX_PATH * sizeof(WCHAR);
  if (ReadRegistryValue(HKEY_LOCAL_MACHINE, kPlatformKey, kInstallDirValue, &type, buffer.data(), &size, 0) !=
          ERROR_SUCCESS ||
      type != REG_SZ) {
    return {};
  }
  return std::u16string(buffer.data());
}

}  // namespace

// Each name's index is the id GetEntry takes, so this order must match the ids.
const std::array<const char*, CHvUtil::kEntryCount> CHvUtil::kEntryNames = {
    "HvModulePathFromCLSIDW", "HvModulePathFromCLSIDA", "HvLoadLibraryW", "HvLoadLibraryA", "HvCreateProcessW",
    "HvCreateProcessA", "HvCreateProcess2W", "HvCreateProcess2A", "HvIsNTAdmin", "HvDoesFileExistW", "HvDoesFileExistA",
    "HvGetProgramFilesPathW", "HvGetProgramFilesPathA", "HvRegDeleteKeyW", "HvRegDeleteKeyA", "HvDeleteFilesDeferedW",
    "HvDeleteFilesDeferedA", "HvDeleteDirectoryDeferedW", "HvDeleteDirectoryDeferedA", "HvCopyFilesW", "HvCopyFilesA",
    "HvCreateDirWithPermissions", "HvGetApplicationDataDirectory", "HvGetOSVersion", "HvGetOSVersion2",
    "HvGetVescVersion", "HvShellExecute", "IsPPInstalled", "HvCreateTask", "HvDeleteTask", "HvEnableTask",
    "HvDisableTask", "HvIsFullScreen", "HvIsMetroMode", "HvBeginFSMonitor", "HvEndFSMonitor", "HvBeginMetroMonitor",
    "HvEndMetroMonitor", "LaunchUIHost", "IsUIHostRunning", "HvGetHardwareID", "HvGetWindowsID", "HvGetMachineID",
    "HvBeginBMMonitor", "HvEndBMMonitor", "HvIsIdleMode", "HvBeginCSMonitor", "HvEndCSMonitor", "IsCSModeOn",
    "IsCSModeOn2", "GetPlatformType", "GetCPUVendorID"};

CHvUtil::~CHvUtil() {
  Fennrock::CSectionLock guard(m_lock.Get());
  Unbind();
}

DWORD CHvUtil::Load() {
  Fennrock::CSectionLock guard(m_lock.Get());
  // A library that is already loaded is kept, and nothing is tried again.
  if (m_library != nullptr) return 0;
  bool loaded = LoadFrom(nullptr) == 0;
  if (!loaded) {
    const std::u16string installed = InstalledFolder();
    loaded = !installed.empty() && LoadFrom(installed.c_str()) == 0;
  }
  if (!loaded) {
    WCHAR common[MAX_PATH] = {};
    // A failed lookup leaves common empty, which skips the last two tries.
    if (GetPlatformCommonFilesDir(common, MAX_PATH, TRUE) != ERROR_SUCCESS) common[0] = 0;
    // "hvutil" is appended to the common folder with no separator added, and the version folder is
    // tried before the common folder itself.
    loaded = common[0] != 0 && (LoadFromVersionFolder(common) || LoadFrom(common) == 0);
  }
  if (!loaded) return ERROR_MOD_NOT_FOUND;
  BindTable();
  return 0;
}

bool CHvUtil::LoadFromVersionFolder(const std::u16string& commonFolder) {
  WCHAR newest[MAX_PATH] = {};
  if (!FindLatestVersionFolder((commonFolder + u"hvutil").c_str(), newest, MAX_PATH) || LoadFrom(newest) != 0) {
    return false;
  }
  // Only an administrator writes under HKEY_LOCAL_MACHINE. The short path is stored with its
  // terminator so that InstalledFolder finds it next time.
  if (IsProcessAdministrator()) {
    WCHAR shortPath[MAX_PATH] = {};
    const DWORD length = GetShortPathNameW(newest, shortPath, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
      WriteRegistryValue(HKEY_LOCAL_MACHINE, kPlatformKey, kInstallDirValue, REG_SZ, shortPath,
                         (length + 1) * sizeof(WCHAR), 0);
    }
  }
  return true;
}

DWORD CHvUtil::LoadFrom(LPCWSTR folder) {
  Fennrock::CSectionLock guard(m_lock.Get());
  // A null folder means the host program's folder, which comes without a trailing backslash; the
  // next lines add it.
  std::u16string path = folder != nullptr ? std::u16string(folder) : HostProgramFolder();
  if (path.empty()) return ERROR_FILE_NOT_FOUND;
  if (path.back() != u'\\') path += u'\\';
  path += kLibraryName;
  if (path.size() >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
  // LoadLibraryW takes a library loaded already as it is, with a reference for us; it
  // tells a library that is not there by ERROR_MOD_NOT_FOUND.
  HMODULE library = LoadLibraryW(path.c_str());
  if (library == nullptr) {
    const DWORD error = GetLastError();
    return error == ERROR_MOD_NOT_FOUND ? ERROR_FILE_NOT_FOUND : error;
  }
  // Unbind runs only after the new load succeeds, so reloading the same library never drops its
  // last reference in between.
  Unbind();
  m_library = library;
  return 0;
}

bool CHvUtil::BindTable() {
  Fennrock::CSectionLock guard(m_lock.Get());
  for (std::size_t id = 0; id < kEntryCount; ++id) {
    // An export the library lacks leaves its entry null without failing the bind.
    m_entries[id] = m_library != nullptr ? GetProcAddress(m_library, kEntryNames[id]) : nullptr;
  }
  return true;
}

FARPROC CHvUtil::GetEntry(EntryId id) {
  Fennrock::CSectionLock guard(m_lock.Get());
  return id < kEntryCount ? m_entries[id] : nullptr;
}

std::u16string CHvUtil::HostProgramFolder() {
  WCHAR program[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
  // A length of MAX_PATH means the name was cut, so no folder is returned.
  if (length == 0 || length >= MAX_PATH) return {};
  std::u16string folder(program, length);
  const auto slash = folder.rfind(u'\\');
  return slash == std::u16string::npos ? std::u16string() : folder.substr(0, slash);
}

void CHvUtil::Unbind() {
  m_entries.fill(nullptr);
  if (m_library != nullptr) FreeLibrary(m_library);
  m_library = nullptr;
}

bool CHvUtil::FindLatestVersionFolder(LPCWSTR folder, LPWSTR buffer, DWORD size) {
  if (folder == nullptr || folder[0] == 0 || buffer == nullptr || size == 0) return false;
  const std::u16string base(folder);
  WIN32_FIND_DATAW found{};
  // The pattern matches only names containing three commas; ParseVersion then rejects any that are
  // not four numbers.
  HANDLE search = FindFirstFileW((base + u"\\*,*,*,*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  std::u16string best;
  std::array<unsigned long, 4> bestVersion{};
  do {
    std::array<unsigned long, 4> version{};
    const std::u16string name(found.cFileName);
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || !ParseVersion(name, version)) continue;
    // Arrays compare field by field, so 10,0,0,0 beats 9,9,9,9; among equal versions, the first
    // one found stays.
    if (best.empty() || version > bestVersion) {
      best = name;
      bestVersion = version;
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  if (best.empty()) return false;
  const std::u16string path = base + u"\\" + best;
  // The buffer must also hold the terminator, so a path of exactly `size` characters is refused.
  if (path.size() >= size) return false;
  std::copy(path.begin(), path.end(), buffer);
  buffer[path.size()] = 0;
  return true;
}
