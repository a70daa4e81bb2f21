#include "shared/util/application_info.h"

#include "shared/os/module_version.h"

#include <shellapi.h>
#include <win32/text/casefold.h>

#include <climits>

namespace {

bool IsServiceCase(DWORD error) { return error == ERROR_ACCESS_DENIED || error == ERROR_FILE_NOT_FOUND; }

// Whether the path begins with a drive letter whose drive does not exist.
bool IsOnMissingDrive(const std::u16string& path) {
  if (path.size() < 2 || path[1] != u':') return false;
  const char16_t letter = plat::ToUpper(path[0]);
  if (letter < u'A' || letter > u'Z') return false;
  const char16_t root[] = {path[0], u':', u'\\', 0};
  return GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR;
}

}  // namespace

CApplicationInfo::~CApplicationInfo() = default;

void CApplicationInfo::Clear() {
  m_icon.reset();
  m_description.clear();
  m_company.clear();
  m_iconText.clear();
  m_path.clear();
}

std::u16string CApplicationInfo::GetFileName() const {
  const std::size_t slash = m_path.rfind(u'\\');
  return slash == std::u16string::npos ? m_path : m_path.substr(slash + 1);
}

std::u16string CApplicationInfo::GetDisplayName() const {
  return m_description.empty() ? GetFileName() : m_description;
}

bool CApplicationInfo::Load(LPCWSTR path, bool wantIcon) {
  Clear();
  m_size = 0;
  m_versionMajor = 0;
  m_versionMinor = 0;
  m_needsService = false;
  m_exists = false;

  // The file functions take no path of MAX_PATH characters or more; a shorter piece of
  // it would name another file.
  m_path = path != nullptr ? path : u"";
  if (m_path.size() >= MAX_PATH) return false;
  WCHAR longPath[MAX_PATH] = {};
  const DWORD length = GetLongPathNameW(m_path.c_str(), longPath, MAX_PATH);
  if (length > 0 && length < MAX_PATH) m_path.assign(longPath, length);

  // A drive that does not exist is not asked about its files, nor the service about it.
  if (IsOnMissingDrive(m_path) && !GetFileName().empty()) return false;

  WIN32_FILE_ATTRIBUTE_DATA attributes;
  if (!GetFileAttributesExW(m_path.c_str(), GetFileExInfoStandard, &attributes)) {
    m_needsService = IsServiceCase(GetLastError());
    return false;
  }
  ReadFile(wantIcon);
  m_size = attributes.nFileSizeLow;
  return true;
}

void CApplicationInfo::ReadFile(bool wantIcon) {
  m_exists = true;
  CModuleVersion version;
  if (version.Load(m_path.c_str())) {
    m_versionMajor = HIWORD(version.GetFixedInfo().dwFileVersionMS);
    m_versionMinor = LOWORD(version.GetFixedInfo().dwFileVersionMS);
  }
  m_company = version.GetString(u"CompanyName");
  m_description = version.GetString(u"FileDescription");
  if (m_description.empty()) m_description = version.GetString(u"ProductName");
  if (wantIcon) ReadIcon();
  m_path = plat::ToLower(m_path);
}

void CApplicationInfo::ReadIcon() {
  HICON small = nullptr;
  const UINT found = ExtractIconExW(m_path.c_str(), 0, nullptr, &small, 1);
  if (found == UINT_MAX && IsServiceCase(GetLastError())) m_needsService = true;
  if (small == nullptr) {
    // A file read just now without an icon of its own shows its type's icon: the shell
    // need not open it again for that.
    const UINT byType = found != UINT_MAX ? SHGFI_USEFILEATTRIBUTES : 0;
    SHFILEINFOW info{};
    if (SHGetFileInfoW(m_path.c_str(), 0, &info, sizeof info, SHGFI_ICON | SHGFI_SMALLICON | byType) != 0)
      small = info.hIcon;
  }
  m_icon.reset(small);
}
