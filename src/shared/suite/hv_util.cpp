#include "engine/suite/hv_util.h"

#include "shared/registry/reg_key.h"

#include <win32/files/shell_folders.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

constexpr char16_t kPlatformKey[] = u"SOFTWARE\\Halvex\\Platform";

// A non-empty string value of the platform's key; empty otherwise.
std::u16string ReadPlatformValue(LPCWSTR name) {
  Fennrock::CRegKey key;
  std::u16string value;
  if (key.Open(HKEY_LOCAL_MACHINE, kPlatformKey, KEY_READ) != ERROR_SUCCESS) return {};
  if (key.QueryStringValueToString(name, value) != ERROR_SUCCESS) return {};
  while (!value.empty() && value.back() == 0) value.pop_back();
  return value;
}

// The platform's common folder: "CommonFiles Dir", else the common files folder's
// "Halvex\Platform"; empty when neither can be had.
std::u16string PlatformCommonFolder() {
  std::u16string folder = ReadPlatformValue(u"CommonFiles Dir");
  if (!folder.empty()) return folder;
  WCHAR common[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, 0, common))) return {};
  return std::u16string(common) + u"\\Halvex\\Platform";
}

// "a,b,c,d" with four unsigned numbers and nothing else.
bool ParseVersion(const std::u16string& name, std::array<unsigned long, 4>& version) {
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

}  // namespace

CHvUtil::~CHvUtil() {
  Fennrock::CSectionLock guard(m_lock.Get());
  Unbind();
}

DWORD CHvUtil::Load() {
  Fennrock::CSectionLock guard(m_lock.Get());
  if (m_library != nullptr) return 0;
  const std::u16string installed = ReadPlatformValue(u"hvutil64_install_dir");
  if (!installed.empty() && LoadFrom(installed) == 0) return 0;
  const std::u16string common = PlatformCommonFolder();
  WCHAR newest[MAX_PATH] = {};
  if (!common.empty() && FindLatestVersionFolder((common + u"\\hvutil").c_str(), newest, MAX_PATH) &&
      LoadFrom(newest) == 0) {
    return 0;
  }
  return ERROR_MOD_NOT_FOUND;
}

DWORD CHvUtil::LoadFrom(const std::u16string& folder) {
  Fennrock::CSectionLock guard(m_lock.Get());
  std::u16string path = folder;
  if (!path.empty() && path.back() != u'\\') path += u'\\';
  path += kLibraryName;
  if (path.size() >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
  HMODULE library = LoadLibraryW(path.c_str());
  if (library == nullptr) {
    const DWORD error = GetLastError();
    return error == ERROR_MOD_NOT_FOUND ? ERROR_FILE_NOT_FOUND : error;
  }
  Unbind();
  m_library = library;
  Bind();
  return 0;
}

void CHvUtil::Bind() {
  m_getHardwareId = reinterpret_cast<hvutil::HvGetHardwareIDFn>(GetProcAddress(m_library, "HvGetHardwareID"));
  m_isCsModeOn = reinterpret_cast<hvutil::IsCSModeOnFn>(GetProcAddress(m_library, "IsCSModeOn"));
  m_beginCsMonitor = reinterpret_cast<hvutil::HvBeginCSMonitorFn>(GetProcAddress(m_library, "HvBeginCSMonitor"));
  m_endCsMonitor = reinterpret_cast<hvutil::HvEndCSMonitorFn>(GetProcAddress(m_library, "HvEndCSMonitor"));
}

void CHvUtil::Unbind() {
  m_getHardwareId = nullptr;
  m_isCsModeOn = nullptr;
  m_beginCsMonitor = nullptr;
  m_endCsMonitor = nullptr;
  if (m_library != nullptr) FreeLibrary(m_library);
  m_library = nullptr;
}

bool CHvUtil::FindLatestVersionFolder(LPCWSTR folder, LPWSTR buffer, DWORD size) {
  if (folder == nullptr || folder[0] == 0 || buffer == nullptr || size == 0) return false;
  const std::u16string base(folder);
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((base + u"\\*,*,*,*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  std::u16string best;
  std::array<unsigned long, 4> bestVersion{};
  do {
    std::array<unsigned long, 4> version{};
    const std::u16string name(found.cFileName);
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || !ParseVersion(name, version)) continue;
    if (best.empty() || version > bestVersion) {
      best = name;
      bestVersion = version;
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  if (best.empty()) return false;
  const std::u16string path = base + u"\\" + best;
  if (path.size() >= size) return false;
  std::copy(path.begin(), path.end(), buffer);
  buffer[path.size()] = 0;
  return true;
}
