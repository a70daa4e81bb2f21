/*
 * Maps known folder ids and CSIDL values to fixed Windows-style paths and answers the shell and
 * system-folder queries from them. KnownFolderPath builds its table of paths on each call, placing
 * the profile folders under a user name read from the machine settings. Locate turns an id into a
 * path and, by the flags, creates the host folder or checks that it exists. SHGetKnownFolderPath
 * returns the path in task memory, SHGetFolderPathW first maps the CSIDL through kCsidlFolders,
 * and the Get*Directory functions copy paths out with no host check.
 */
#include <knownfolders.h>
#include <win32/files/known_folders.h>
#include <win32/files/machine.h>
#include <win32/files/path.h>
#include <win32/files/shell_folders.h>
#include <win32/kernel/taskmem.h>
#include <win32/text/utf.h>
#include <winerror.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "text/text_out.h"

namespace plat {
namespace {

constexpr char16_t kWindows[] = u"C:\\Windows";
constexpr char16_t kSystem[] = u"C:\\Windows\\system32";
constexpr char16_t kSystemX86[] = u"C:\\Windows\\SysWOW64";
constexpr char16_t kProgramFiles[] = u"C:\\Program Files";
constexpr char16_t kProgramFilesX86[] = u"C:\\Program Files (x86)";
constexpr char16_t kUsers[] = u"C:\\Users";

struct CsidlFolder {
  int csidl;
  const KNOWNFOLDERID* id;
};

// CSIDL_DESKTOP and CSIDL_DESKTOPDIRECTORY both map to the same folder; a CSIDL not listed here is
// refused with E_INVALIDARG.
constexpr CsidlFolder kCsidlFolders[] = {
    {CSIDL_DESKTOP, &FOLDERID_Desktop},
    {CSIDL_DESKTOPDIRECTORY, &FOLDERID_Desktop},
    {CSIDL_PERSONAL, &FOLDERID_Documents},
    {CSIDL_STARTUP, &FOLDERID_Startup},
    {CSIDL_COMMON_STARTUP, &FOLDERID_CommonStartup},
    {CSIDL_COMMON_DESKTOPDIRECTORY, &FOLDERID_PublicDesktop},
    {CSIDL_APPDATA, &FOLDERID_RoamingAppData},
    {CSIDL_LOCAL_APPDATA, &FOLDERID_LocalAppData},
    {CSIDL_COMMON_APPDATA, &FOLDERID_ProgramData},
    {CSIDL_WINDOWS, &FOLDERID_Windows},
    {CSIDL_SYSTEM, &FOLDERID_System},
    {CSIDL_PROGRAM_FILES, &FOLDERID_ProgramFiles},
    {CSIDL_PROFILE, &FOLDERID_Profile},
    {CSIDL_SYSTEMX86, &FOLDERID_SystemX86},
    {CSIDL_PROGRAM_FILESX86, &FOLDERID_ProgramFilesX86},
    {CSIDL_PROGRAM_FILES_COMMON, &FOLDERID_ProgramFilesCommon},
    {CSIDL_PROGRAM_FILES_COMMONX86, &FOLDERID_ProgramFilesCommonX86},
    {CSIDL_COMMON_DOCUMENTS, &FOLDERID_PublicDocuments},
};

// The folder, made with its parents under KF_FLAG_CREATE. Nothing when it is missing
// and must exist (unless KF_FLAG_DONT_VERIFY); `hr` then gets the failure.
std::optional<std::u16string> Locate(REFKNOWNFOLDERID id, DWORD flags, HRESULT& hr) {
  // An id missing from the table gives E_INVALIDARG before any host access.
  auto path = KnownFolderPath(id);
  if (!path) {
    hr = E_INVALIDARG;
    return std::nullopt;
  }
  const bool create = (flags & KF_FLAG_CREATE) != 0;
  const auto host = HostPathOf(*path);
  std::error_code ec;
  // Creation errors are ignored here; the directory check below catches a folder that still is not
  // there.
  if (host && create) std::filesystem::create_directories(*host, ec);
  // Creating always implies checking, so KF_FLAG_DONT_VERIFY only skips the check when
  // KF_FLAG_CREATE is absent.
  const bool verify = create || (flags & KF_FLAG_DONT_VERIFY) == 0;
  if (!host || (verify && !std::filesystem::is_directory(*host, ec))) {
    // A folder that could not be made reads as access denied, a missing one as not found; a path
    // with no host mapping gets the same codes.
    hr = HRESULT_FROM_WIN32(create ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
    return std::nullopt;
  }
  hr = S_OK;
  return path;
}

UINT FolderOut(REFKNOWNFOLDERID id, LPWSTR buffer, UINT size) {
  // An unknown id copies out an empty path.
  return detail::CopyOut(KnownFolderPath(id).value_or(std::u16string()), buffer, size);
}

}  // namespace

std::optional<std::u16string> KnownFolderPath(REFKNOWNFOLDERID id) {
  const std::u16string profiles = kUsers;
  const std::u16string profile = profiles + u"\\" + Utf8ToUtf16(MachineSettingName("user_name", "User"));
  const std::u16string common = std::u16string(kProgramFiles) + u"\\Common Files";
  const std::u16string commonX86 = std::u16string(kProgramFilesX86) + u"\\Common Files";
  const std::u16string programs = u"\\Microsoft\\Windows\\Start Menu\\Programs";
  const std::pair<const KNOWNFOLDERID*, std::u16string> folders[] = {
      {&FOLDERID_Windows, kWindows},
      {&FOLDERID_System, kSystem},
      {&FOLDERID_SystemX86, kSystemX86},
      {&FOLDERID_ProgramData, u"C:\\ProgramData"},
      {&FOLDERID_ProgramFiles, kProgramFiles},
      {&FOLDERID_ProgramFilesX64, kProgramFiles},
      {&FOLDERID_ProgramFilesX86, kProgramFilesX86},
      {&FOLDERID_ProgramFilesCommon, common},
      {&FOLDERID_ProgramFilesCommonX64, common},
      {&FOLDERID_ProgramFilesCommonX86, commonX86},
      {&FOLDERID_UserProfiles, profiles},
      {&FOLDERID_Public, profiles + u"\\Public"},
      {&FOLDERID_PublicDocuments, profiles + u"\\Public\\Documents"},
      {&FOLDERID_PublicDesktop, profiles + u"\\Public\\Desktop"},
      {&FOLDERID_Profile, profile},
      {&FOLDERID_RoamingAppData, profile + u"\\AppData\\Roaming"},
      {&FOLDERID_LocalAppData, profile + u"\\AppData\\Local"},
      {&FOLDERID_LocalAppDataLow, profile + u"\\AppData\\LocalLow"},
      {&FOLDERID_Documents, profile + u"\\Documents"},
      {&FOLDERID_Desktop, profile + u"\\Desktop"},
      {&FOLDERID_Startup, profile + u"\\AppData\\Roaming" + programs + u"\\Startup"},
      {&FOLDERID_CommonStartup, u"C:\\ProgramData" + programs + u"\\StartUp"},
  };
  // Lookup is linear over the table, and the first matching id wins.
  for (const auto& [known, path] : folders)
    if (*known == id) return path;
  return std::nullopt;
}

}  // namespace plat

UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) { return plat::FolderOut(FOLDERID_System, buffer, size); }

UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) { return plat::FolderOut(FOLDERID_Windows, buffer, size); }

UINT GetSystemWow64DirectoryW(LPWSTR buffer, UINT size) { return plat::FolderOut(FOLDERID_SystemX86, buffer, size); }

HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID id, DWORD flags, HANDLE, PWSTR* path) {
  if (path == nullptr) return E_INVALIDARG;
  *path = nullptr;
  HRESULT hr = S_OK;
  const auto folder = plat::Locate(id, flags, hr);
  if (!folder) return hr;
  // Room for the path and its terminator; the caller frees the block with CoTaskMemFree.
  auto* block = static_cast<PWSTR>(CoTaskMemAlloc((folder->size() + 1) * sizeof(WCHAR)));
  if (block == nullptr) return E_OUTOFMEMORY;
  std::copy(folder->begin(), folder->end(), block);
  block[folder->size()] = u'\0';
  *path = block;
  return S_OK;
}

HRESULT SHGetFolderPathW(HWND, int folder, HANDLE, DWORD, LPWSTR path) {
  if (path == nullptr) return E_INVALIDARG;
  // The buffer holds an empty string on every later failure.
  path[0] = u'\0';
  // Flag bits such as CSIDL_FLAG_CREATE are masked off for the lookup and turned into KF flags
  // below.
  const int csidl = folder & ~CSIDL_FLAG_MASK;
  const auto entry = std::find_if(std::begin(plat::kCsidlFolders), std::end(plat::kCsidlFolders),
                                  [&](const plat::CsidlFolder& f) { return f.csidl == csidl; });
  if (entry == std::end(plat::kCsidlFolders)) return E_INVALIDARG;
  DWORD flags = 0;
  if ((folder & CSIDL_FLAG_CREATE) != 0) flags |= KF_FLAG_CREATE;
  if ((folder & CSIDL_FLAG_DONT_VERIFY) != 0) flags |= KF_FLAG_DONT_VERIFY;
  HRESULT hr = S_OK;
  const auto found = plat::Locate(*entry->id, flags, hr);
  if (!found) return hr;
  // S_OK only when CopyOut returns less than MAX_PATH; otherwise the result is a buffer overflow.
  return plat::detail::CopyOut(*found, path, MAX_PATH) < MAX_PATH ? S_OK : HRESULT_FROM_WIN32(ERROR_BUFFER_OVERFLOW);
}
