#include "shared/os/file_replace.h"

#include "shared/settings/hv_xml_base.h"
#include "shared/base/scoped_handle.h"

#include <string>

namespace {

// How long a temporary file that nobody holds stays before it counts as left behind:
// far longer than the moment between its making and its writer's lock.
constexpr ULONGLONG kStaleAfter = 60ULL * 10'000'000;  // FILETIME ticks
// Names made for a temporary file before one could be held.
constexpr int kAttempts = 4;

// The folder part of a path, with its last backslash ("." for a bare file name).
std::u16string FolderOf(LPCWSTR path) {
  const std::u16string text(path);
  const auto slash = text.find_last_of(u"\\/");
  return slash == std::u16string::npos ? u"." : text.substr(0, slash + 1);
}

std::u16string Within(const std::u16string& folder, std::u16string_view name) {
  return folder + (folder.ends_with(u'\\') || folder.ends_with(u'/') ? u"" : u"\\") + std::u16string(name);
}

ULONGLONG Ticks(const FILETIME& time) { return ULONGLONG{time.dwHighDateTime} << 32 | time.dwLowDateTime; }

// "dat" and one to four hexadecimal digits, ".tmp": the names GetTempFileNameW makes.
bool IsTemporaryName(std::u16string_view name) {
  constexpr std::u16string_view kPrefix = u"dat";
  constexpr std::u16string_view kSuffix = u".tmp";
  if (name.size() < kPrefix.size() + 1 + kSuffix.size() || name.size() > kPrefix.size() + 4 + kSuffix.size() ||
      !plat::EqualsNoCase(name.substr(0, kPrefix.size()), kPrefix) ||
      !plat::EqualsNoCase(name.substr(name.size() - kSuffix.size()), kSuffix))
    return false;
  for (const char16_t c : name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size()))
    if (!iswxdigit(c)) return false;
  return true;
}

OVERLAPPED WholeFile() { return OVERLAPPED{}; }

// Takes the lock that marks a temporary file as its writer's: shared, so that any
// other handle asking for it alone is refused while the writer lives.
bool Hold(HANDLE file) {
  OVERLAPPED from = WholeFile();
  return LockFileEx(file, LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &from) != FALSE;
}

// Removes the temporary files of the folder that no writer holds and that are older than
// `now` allows: those of writers that were killed.
void SweepLeftBehind(const std::u16string& folder, ULONGLONG now, std::u16string_view mine) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(Within(folder, u"dat*.tmp").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::u16string_view name(found.cFileName);
    if (!IsTemporaryName(name) || plat::EqualsNoCase(name, mine) || Ticks(found.ftLastWriteTime) + kStaleAfter > now)
      continue;
    const std::u16string path = Within(folder, name);
    const Fennrock::CScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    OVERLAPPED from = WholeFile();
    if (file.valid() &&
        LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &from))
      DeleteFileW(path.c_str());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// A new temporary file in `folder`, held by `guard` for as long as it lives. The guard
// reads attributes only, so the writer opens the file as it likes.
DWORD MakeTemporary(const std::u16string& folder, WCHAR (&temporary)[MAX_PATH], Fennrock::CScopedHandle& guard) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (GetTempFileNameW(folder.c_str(), u"dat", 0, temporary) == 0) return LastErrorOr(ERROR_CANNOT_MAKE);
    guard.reset(CreateFileW(temporary, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // Swept away before it was held (only another writer's sweep can do that): again.
    if (guard.valid() && Hold(guard.get()) && GetFileAttributesW(temporary) != INVALID_FILE_ATTRIBUTES)
      return ERROR_SUCCESS;
    guard.reset();
  }
  return ERROR_CANNOT_MAKE;
}

}  // namespace

DWORD LastErrorOr(DWORD fallback) {
  const DWORD error = GetLastError();
  return error != ERROR_SUCCESS ? error : fallback;
}

DWORD ReplaceFileThroughTemporary(LPCWSTR target, const std::function<DWORD(LPCWSTR temporary)>& write) {
  if (target == nullptr) return ERROR_INVALID_PARAMETER;
  const std::u16string folder = FolderOf(target);
  WCHAR temporary[MAX_PATH];
  Fennrock::CScopedHandle guard;
  if (const DWORD error = MakeTemporary(folder, temporary, guard); error != ERROR_SUCCESS) return error;
  FILETIME made{};
  if (GetFileTime(guard.get(), nullptr, nullptr, &made)) {
    const std::u16string_view full(temporary);
    SweepLeftBehind(folder, Ticks(made), full.substr(full.find_last_of(u"\\/") + 1));
  }
  SetLastError(ERROR_SUCCESS);
  DWORD error = write(temporary);
  if (error == ERROR_SUCCESS) {
    // A read-only target is replaced all the same, and the new file is writable.
    const HRESULT cleared = CHvXMLBase::ClearReadOnly(target);
    if (FAILED(cleared))
      error = static_cast<DWORD>(cleared);
    else if (!MoveFileExW(temporary, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      error = LastErrorOr(ERROR_WRITE_FAULT);
  }
  if (error != ERROR_SUCCESS) DeleteFileW(temporary);
  return error;
}
