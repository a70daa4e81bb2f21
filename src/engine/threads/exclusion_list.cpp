// What the "Application Events" thread knows of the machine: the security advisor's list
// of programs exempt from the reputation check, whether the online anti-virus is present,
// and the controlled folders.
#include "engine/threads/application_events.h"

#include "engine/core/ptx_core.h"
#include "shared/registry/reg_key.h"

#include <shlobj.h>
#include <shlwapi.h>
#include <win32/text/casefold.h>

namespace {

constexpr ULONGLONG kExclusionReadSeconds = 6;
constexpr DWORD kMaxFilterBytes = 5120;
constexpr char16_t kFilterValuePath[] = u"Software\\Halvex\\Vesc\\Settings\\ApplicationInfo\\Vorn\\@filter";
// These are used only when the filter yields no names and the key itself still opens.
constexpr const char16_t* kDefaultExclusions[] = {u"firefox.exe", u"iexplore.exe", u"chrome.exe", u"hvshield.exe"};

// Returns empty when the text is all blanks. Example: "  a.exe\t" gives "a.exe".
std::u16string Trim(const std::u16string& text) {
  const std::size_t first = text.find_first_not_of(u" \t\r\n");
  if (first == std::u16string::npos) return {};
  const std::size_t last = text.find_last_not_of(u" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The "filter" value when it is a string of 1 to 5120 bytes; empty otherwise.
std::u16string ReadFilter() {
  Fennrock::CRegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kVornKey, KEY_READ) != ERROR_SUCCESS) return {};
  DWORD type = 0;
  ULONG bytes = 0;
  if (key.QueryValue(u"filter", &type, nullptr, &bytes) != ERROR_SUCCESS || type != REG_SZ || bytes == 0 ||
      bytes > kMaxFilterBytes)
    return {};
  // The buffer holds one more character than the reported size, so a terminator fits even when the
  // stored value lacks one. Example: 10 bytes gives 6 characters, or 12 bytes.
  std::u16string text(bytes / sizeof(char16_t) + 1, u'\0');
  bytes = static_cast<ULONG>(text.size() * sizeof(char16_t));
  if (key.QueryValue(u"filter", &type, text.data(), &bytes) != ERROR_SUCCESS) return {};
  // Cuts at the first NUL, dropping the terminator and anything after it.
  text.resize(std::char_traits<char16_t>::length(text.c_str()));
  return text;
}

}  // namespace

ULONGLONG CPtxApplicationEvents::ReadExclusionList() {
  Fennrock::CSectionLock guard(m_exclusionLock.Get());
  // m_lastExclusionRead is in whole seconds of tick time, and 0 means no read has happened yet.
  const ULONGLONG now = GetTickCount64() / 1000;
  // Throttled to one read per 6 seconds. The return value is the tick time in milliseconds when
  // the next read is allowed. Example: last read at 100 and now 103 returns 106000. A completed
  // read returns 0.
  if (m_lastExclusionRead != 0 && now - m_lastExclusionRead < kExclusionReadSeconds)
    return (m_lastExclusionRead + kExclusionReadSeconds) * 1000;

  // Cleared first, so a read that fails leaves either the defaults or an empty list, never the old
  // names.
  m_exclusionList.clear();
  const std::u16string filter = ReadFilter();
  if (!filter.empty()) {
    m_engine->CFireCore::Log(3, u"[Vorn] \"%s\" was read from %s", filter, kFilterValuePath);
    // Using `<=` lets the last piece after the final ';' be visited. Example: "a.exe; ;b.exe;"
    // yields "a.exe" and "b.exe"; the blank piece and the empty trailing piece are skipped.
    for (std::size_t start = 0; start <= filter.size();) {
      std::size_t end = filter.find(u';', start);
      if (end == std::u16string::npos) end = filter.size();
      std::u16string piece = Trim(filter.substr(start, end - start));
      if (!piece.empty()) m_exclusionList.push_back(std::move(piece));
      start = end + 1;
    }
  }
  if (m_exclusionList.empty()) {
    m_engine->CFireCore::Log(3, u"[Vorn] No exclusion list was read from %s", kFilterValuePath);
    Fennrock::CRegKey vorn;
    // Whether the key can be opened decides between the defaults and an empty list.
    const LONG opened = vorn.Open(HKEY_LOCAL_MACHINE, kVornKey, KEY_READ);
    if (opened == ERROR_SUCCESS) {
      m_exclusionList.assign(std::begin(kDefaultExclusions), std::end(kDefaultExclusions));
      m_engine->CFireCore::Log(3, u"[Vorn] %s was opened successfully, default exclusion list added", kVornKey);
    } else {
      m_engine->CFireCore::Log(3, u"[Vorn] Failed to open %s with error %d, assume Vorn not installed.", kVornKey,
                               opened);
    }
  }

  Fennrock::CRegKey qvo;
  const LONG opened = qvo.Open(HKEY_LOCAL_MACHINE, kQvoKey, KEY_READ);
  // Presence is re-checked on every full read and is stored under m_exclusionLock for
  // IsQvoInstalled.
  m_qvoInstalled = opened == ERROR_SUCCESS ? 1 : 0;
  if (opened == ERROR_SUCCESS) {
    m_engine->CFireCore::Log(3, u"[PTXCore] HKLM\\%s was opened successfully and qvo was assumed installed", kQvoKey);
  } else {
    m_engine->CFireCore::Log(4, u"[PTXCore] Failed to open HKLM\\%s with win32 error %d, qvo was assumed NOT installed",
                             kQvoKey, opened);
  }
  // Stores 1 when the tick seconds are 0, so that 0 keeps meaning "never read".
  m_lastExclusionRead = now != 0 ? now : 1;
  return 0;
}

BOOL CPtxApplicationEvents::IsExcluded(const std::u16string& path) {
  // Only the file name is compared, without regard to case. Example: "C:\Apps\Chrome.exe" matches
  // "chrome.exe". The name is taken before the lock.
  const std::u16string name = std::u16string(PathFindFileNameW(path.c_str()));
  Fennrock::CSectionLock guard(m_exclusionLock.Get());
  for (const std::u16string& excluded : m_exclusionList) {
    if (plat::EqualsNoCase(name, excluded)) return TRUE;
  }
  return FALSE;
}

BOOL CPtxApplicationEvents::IsInControlledFolder(const std::u16string& path) {
  // While the check is disabled, no path is inside a controlled folder.
  if (m_engine->IsCtrlFdlCheckDisabled()) return FALSE;
  // The folder with its separator: "C:\Program Files Tools" is not inside "C:\Program Files".
  const std::u16string text = plat::ToUpper(path);
  Fennrock::CSectionLock guard(m_exclusionLock.Get());
  for (const std::u16string& folder : m_controlledFolders) {
    std::u16string inside = plat::ToUpper(folder);
    if (!inside.ends_with(u'\\')) inside += u'\\';
    // The folder may match at any position of the path, not only at its start.
    if (text.find(inside) != std::u16string::npos) return TRUE;
  }
  return FALSE;
}

BOOL CPtxApplicationEvents::IsQvoInstalled() {
  Fennrock::CSectionLock guard(m_exclusionLock.Get());
  return m_qvoInstalled != 0 ? TRUE : FALSE;
}

std::vector<std::u16string> CPtxApplicationEvents::ExclusionList() {
  Fennrock::CSectionLock guard(m_exclusionLock.Get());
  return m_exclusionList;
}

void CPtxApplicationEvents::BuildControlledFolders() {
  std::vector<std::u16string> folders;
  // A folder that fails or comes back empty is skipped, so the list can hold fewer than three
  // entries.
  for (const int folder : {CSIDL_WINDOWS, CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86}) {
    WCHAR path[MAX_PATH] = {};
    if (SUCCEEDED(SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, path)) && path[0] != 0)
      folders.emplace_back(path);
  }
  std::u16string line = plat::FormatW(u"[Process Check] %d controlled folders added: ", folders.size());
  for (const std::u16string& folder : folders) line += plat::FormatW(u"%s; ", folder);
  m_engine->CFireCore::Log(3, u"%s", line);
  // The list is built and logged without the lock and only swapped in under it.
  Fennrock::CSectionLock guard(m_exclusionLock.Get());
  m_controlledFolders = std::move(folders);
}
