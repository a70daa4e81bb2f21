/*
 * Folder and file helpers on Win32 paths. CreateDirectoryTree first makes the path absolute.
 * CreateLevel then recurses from the deepest folder toward the root and creates the missing
 * folders on the way back. DeleteDirectoryTree and DeleteDirectoryContents call each other for
 * subfolders, clearing read-only flags before deleting. The helpers that return a path grow their
 * buffer until the system call's result fits.
 */
#include "shared/os/file_system.h"

#include <sys/stat.h>
#include <win32/files/path.h>

#include <string_view>
#include <vector>

namespace Fennrock {
namespace {

// The long-path prefix is stripped before the path is split at backslashes and put back on each
// parent, so every level keeps it.
constexpr std::u16string_view kLongPathPrefix = u"\\\\?\\";

bool IsEmpty(const WCHAR* path) { return path == nullptr || *path == u'\0'; }

bool IsDotName(std::u16string_view name) { return name == u"." || name == u".."; }

void ClearReadOnly(const std::u16string& path, DWORD attributes) {
  // Attributes that could not be read are left alone; only the read-only bit is removed and the
  // other bits are kept.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
    SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
}

// One level of CreateDirectoryTree: the parents first, then the folder itself.
DWORD CreateLevel(const std::u16string& path, LPSECURITY_ATTRIBUTES security) {
  // Recursion stops at the first level that exists already, so only the missing folders are
  // created.
  if (IsDirectory(path.c_str())) return ERROR_SUCCESS;
  const bool prefixed = path.starts_with(kLongPathPrefix);
  const std::u16string_view bare = prefixed ? std::u16string_view(path).substr(kLongPathPrefix.size()) : path;
  const auto first = bare.find(u'\\');
  // A path with no backslash, such as "C:", is taken as a root and counted as done.
  if (first == std::u16string_view::npos) return ERROR_SUCCESS;
  const auto last = bare.rfind(u'\\');
  // When first equals last, the only backslash is the root's: "C:\a" is created directly, while
  // "C:\a\b" first recurses on "C:\a".
  if (first != last) {
    std::u16string parent(bare.substr(0, last));
    if (prefixed) parent.insert(0, kLongPathPrefix);
    if (const DWORD error = CreateLevel(parent, security); error != ERROR_SUCCESS) return error;
  }
  if (CreateDirectoryW(path.c_str(), security)) return ERROR_SUCCESS;
  const DWORD error = GetLastError();
  // The folder may appear between the test above and this call; already existing counts as
  // success.
  return error == ERROR_ALREADY_EXISTS ? ERROR_SUCCESS : error;
}

// The path made absolute against the current folder, as CreateDirectoryTree takes it.
std::u16string AbsoluteTreePath(std::u16string_view path) {
  // A long-path prefix or a drive letter ("C:\x", and also "C:x") is passed through unchanged.
  if (path.starts_with(kLongPathPrefix) || (path.size() >= 2 && path[1] == u':')) return std::u16string(path);
  const std::u16string current = GetCurrentDirectory();
  // Example: with current folder "D:\work", "logs" becomes "D:\work\logs".
  if (path.find(u'\\') == std::u16string_view::npos) return current + u"\\" + std::u16string(path);
  const std::u16string drive = current.substr(0, 2);
  // The drive is the current folder's first two characters: both "\a\b" and "a\b" become "D:\a\b".
  if (path.front() == u'\\') return drive + std::u16string(path);
  return drive + u"\\" + std::u16string(path);
}

}  // namespace

bool IsDirectory(const WCHAR* path) {
  if (IsEmpty(path)) return false;
  const DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsFile(const WCHAR* path) {
  if (IsEmpty(path)) return false;
  const DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool StatFileType(const WCHAR* path) {
  if (IsEmpty(path)) return false;
  const auto host = plat::HostPathOf(path);
  struct stat st {};
  return host && ::stat(host->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::u16string GetModuleFileName(HMODULE module) {
  constexpr DWORD kStep = 255;
  // A result as long as the buffer means the path was cut, so the buffer grows by 255 characters:
  // a 300-character path fails at 255 and fits at 510.
  for (DWORD size = kStep;; size += kStep) {
    std::vector<WCHAR> buffer(size);
    const DWORD length = GetModuleFileNameW(module, buffer.data(), size);
    if (length == 0) return {};
    if (length < size) return std::u16string(buffer.data(), length);
  }
}

bool SplitModulePath(HMODULE module, std::u16string& folder, bool keepSeparator, std::u16string& file) {
  const std::u16string path = GetModuleFileName(module);
  const auto slash = path.rfind(u'\\');
  if (path.empty() || slash == std::u16string::npos) return false;
  folder = path.substr(0, keepSeparator ? slash + 1 : slash);
  // With keepSeparator the backslash ends up in both parts: "C:\x\a.exe" gives "C:\x\" and
  // "\a.exe".
  file = path.substr(keepSeparator ? slash : slash + 1);
  return true;
}

std::u16string GetCurrentDirectory() {
  // Without a buffer, the call returns the size needed including the terminator; a filled buffer
  // returns the length without it. If the folder grows between calls, the larger size returned is
  // tried next.
  DWORD size = GetCurrentDirectoryW(0, nullptr);
  while (size != 0) {
    std::vector<WCHAR> buffer(size);
    const DWORD length = GetCurrentDirectoryW(size, buffer.data());
    if (length == 0) break;
    if (length < size) return std::u16string(buffer.data(), length);
    size = length;
  }
  return {};
}

bool CreateDirectoryTree(const WCHAR* path, DWORD* error, LPSECURITY_ATTRIBUTES security) {
  DWORD ignored = ERROR_SUCCESS;
  // A null error pointer is redirected to a local, so the result can be written unconditionally.
  DWORD& result = error != nullptr ? *error : ignored;
  if (IsEmpty(path)) {
    result = ERROR_INVALID_PARAMETER;
    return false;
  }
  if (IsDirectory(path)) {
    // An existing folder returns true but reports 183, so the caller can tell it from one created
    // now.
    result = ERROR_ALREADY_EXISTS;
    return true;
  }
  result = CreateLevel(AbsoluteTreePath(path), security);
  return result == ERROR_SUCCESS;
}

bool DeleteDirectoryContents(const WCHAR* pattern, bool recurse) {
  // A bare "." or "..", a pattern without a folder part, and one ending in a backslash are all
  // refused.
  if (IsEmpty(pattern) || IsDotName(pattern)) return false;
  const std::u16string_view text(pattern);
  const auto slash = text.rfind(u'\\');
  if (slash == std::u16string_view::npos || slash + 1 == text.size()) return false;
  const std::u16string folder(text.substr(0, slash + 1));

  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  bool result = true;
  do {
    const std::u16string name(found.cFileName);
    const std::u16string full = folder + name;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      // The "." and ".." entries are skipped so recursion never climbs out of the folder; without
      // recurse, folders are left untouched.
      if (!IsDotName(name) && recurse && !DeleteDirectoryTree(full.c_str())) result = false;
    } else {
      // DeleteFileW fails on a read-only file, so the flag is cleared first.
      ClearReadOnly(full, found.dwFileAttributes);
      if (!DeleteFileW(full.c_str())) result = false;
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return result;
}

bool DeleteDirectoryTree(const WCHAR* path) {
  if (IsEmpty(path) || IsDotName(path) || !IsDirectory(path)) return false;
  const std::u16string folder(path);
  // A read-only folder keeps an ordinary user from removing what it holds on some file
  // systems: it is made writable first, as it goes anyway.
  ClearReadOnly(folder, GetFileAttributesW(path));
  // The contents go first because RemoveDirectoryW removes only an empty folder.
  if (!DeleteDirectoryContents((folder + u"\\*.*").c_str(), true)) return false;
  return RemoveDirectoryW(path) != FALSE;
}

}  // namespace Fennrock
