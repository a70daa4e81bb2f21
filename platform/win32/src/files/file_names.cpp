/*
 * Names files and folders for the path calls: temporary folders and file names, the current
 * folder, full paths, and long and short forms. Paths come from the shared path helpers and are
 * handed out through CopyOut. GetTempFileNameW either only builds a name from the caller's number,
 * or tries numbers taken from the clock, creating each candidate with CREATE_NEW until one is
 * free.
 */
#include <knownfolders.h>
#include <win32/threads/clock.h>
#include <win32/files/env.h>
#include <win32/files/known_folders.h>
#include <win32/kernel/lasterror.h>
#include <win32/files/path.h>

#include <array>

#include "files/file_object.h"
#include "text/text_out.h"

namespace plat::detail {
namespace {

bool EndsWithSeparator(std::u16string_view text) {
  return !text.empty() && (text.back() == u'\\' || text.back() == u'/');
}

// "name" + 4 upper-case hexadecimal digits + ".tmp".
std::u16string TempName(std::u16string_view folder, std::u16string_view prefix, UINT unique) {
  std::u16string name(folder);
  if (!EndsWithSeparator(name)) name += u'\\';
  // Only the first three characters of the prefix are used: folder "C:\\Temp", prefix "abcd" and
  // number 0x1A2B give "C:\\Temp\\abc1A2B.tmp".
  name += prefix.substr(0, 3);
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) name += kHex[(unique >> shift) & 0xF];
  return name + u".tmp";
}

// The long or short form of an existing path: the path itself, as there are no 8.3
// names to expand or to make.
DWORD SamePathIfExists(LPCWSTR path, LPWSTR buffer, DWORD size) {
  if (path == nullptr) return plat::FailWith<DWORD>(ERROR_INVALID_PARAMETER);
  const std::u16string text(path);  // the buffers may be the same
  if (!ResolveExisting(path)) return 0;
  return CopyOut(text, buffer, size);
}

}  // namespace
}  // namespace plat::detail

using namespace plat::detail;

DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer) {
  std::optional<std::u16string> folder;
  // An unset or empty variable moves on to the next one; if all three are unset or empty, the
  // Windows folder is used.
  for (const char16_t* name : {u"TMP", u"TEMP", u"USERPROFILE"}) {
    folder = plat::EnvironmentValue(name);
    if (folder && !folder->empty()) break;
    folder.reset();
  }
  if (!folder) folder = plat::KnownFolderPath(FOLDERID_Windows);
  // A value that cannot be made a full path is handed out as written.
  std::u16string path = plat::FullWindowsPath(*folder).value_or(*folder);
  if (!EndsWithSeparator(path)) path += u'\\';
  return CopyOut(path, buffer, bufferLength);
}

UINT GetTempFileNameW(LPCWSTR pathName, LPCWSTR prefixString, UINT unique, LPWSTR tempFileName) {
  if (pathName == nullptr || tempFileName == nullptr) return plat::FailWith<DWORD>(ERROR_INVALID_PARAMETER);
  const std::u16string_view prefix = prefixString != nullptr ? prefixString : u"";
  const auto handOut = [&](const std::u16string& name, UINT number) -> UINT {
    if (CopyOut(name, tempFileName, MAX_PATH) > MAX_PATH - 1) return plat::FailWith<DWORD>(ERROR_BUFFER_OVERFLOW);
    return number;
  };
  // With a caller's number, no file is made and only the number's low 16 bits reach the name, yet
  // the full number is returned.
  if (unique != 0) return handOut(TempName(pathName, prefix, unique & 0xFFFF), unique);

  // Numbers are tried from one taken from the clock, skipping 0, until a name is free.
  const auto start = static_cast<UINT>(plat::GetClock().MonotonicNanos() / 1'000'000);
  for (UINT i = 0; i < 0xFFFF; ++i) {
    // (start + i) % 0xFFFF runs over 0 to 0xFFFE, so the numbers are 1 to 0xFFFF, each tried once;
    // a start of 70000 tries 4466 first.
    const UINT number = (start + i) % 0xFFFF + 1;
    const std::u16string name = TempName(pathName, prefix, number);
    const auto file = OpenFile(name.c_str(), GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
    // The empty file made by CREATE_NEW stays on disk and holds the name for the caller.
    if (file) return handOut(name, number);
    const DWORD error = GetLastError();
    // A missing folder is reported as ERROR_DIRECTORY. Any failure other than an existing name
    // ends the search with that error already set.
    if (error == ERROR_PATH_NOT_FOUND) return plat::FailWith<DWORD>(ERROR_DIRECTORY);
    if (error != ERROR_FILE_EXISTS) return 0;
  }
  return plat::FailWith<DWORD>(ERROR_FILE_EXISTS);
}

DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer) {
  return CopyOut(plat::CurrentDirectory(), buffer, bufferLength);
}

BOOL SetCurrentDirectoryW(LPCWSTR pathName) {
  if (pathName == nullptr) return plat::FailWith(ERROR_INVALID_PARAMETER);
  DWORD error = ERROR_PATH_NOT_FOUND;
  return plat::SetCurrentDirectoryPath(pathName, &error) ? TRUE : plat::FailWith(error);
}

DWORD GetFullPathNameW(LPCWSTR fileName, DWORD bufferLength, LPWSTR buffer, LPWSTR* filePart) {
  if (fileName == nullptr) return plat::FailWith<DWORD>(ERROR_INVALID_PARAMETER);
  const std::u16string_view text(fileName);
  DWORD error = ERROR_INVALID_NAME;
  const auto full = plat::FullWindowsPath(text, &error);
  if (!full) return plat::FailWith<DWORD>(error);
  // The long-path prefix of the input is kept on the result, and so is a trailing separator.
  std::u16string result = text.starts_with(u"\\\\?\\") ? u"\\\\?\\" + *full : *full;
  if (EndsWithSeparator(text) && !EndsWithSeparator(result)) result += u'\\';
  const DWORD copied = CopyOut(result, buffer, bufferLength);
  // filePart is set only when the count is below the buffer length. It is null when the result
  // ends in a separator, and otherwise points at the last name.
  if (filePart != nullptr && copied < bufferLength) {
    const auto slash = result.rfind(u'\\');
    *filePart = slash + 1 == result.size() ? nullptr : buffer + slash + 1;
  }
  return copied;
}

DWORD GetLongPathNameW(LPCWSTR shortPath, LPWSTR longPath, DWORD bufferLength) {
  return SamePathIfExists(shortPath, longPath, bufferLength);
}

DWORD GetShortPathNameW(LPCWSTR longPath, LPWSTR shortPath, DWORD bufferLength) {
  return SamePathIfExists(longPath, shortPath, bufferLength);
}
