/*
 * Virtual wrappers over file-system calls. Most forward straight to the Win32 API or to the core
 * library's helpers, and watchFolder answers as not offered. readTextFile and writeTextFile move
 * text through a file one byte per character, opening it through OpenShared, whose FileHolder
 * closes the handle on every return path.
 */
#include "messagebus/paths/path_api.h"

#include "messagebus/paths/process_api.h"
#include "shared/os/file_system.h"

#include <memory>
#include <type_traits>
#include <vector>

namespace Tavin {
namespace {

// Deleter for FileHolder. A failed CreateFileW yields INVALID_HANDLE_VALUE rather than null, so
// unique_ptr still hands that value to this deleter; the check keeps CloseHandle from being called
// on it.
struct FileClose {
  void operator()(HANDLE file) const {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
};
using FileHolder = std::unique_ptr<std::remove_pointer_t<HANDLE>, FileClose>;

// Shared for reading and writing with other openers, as the stream's own open is.
FileHolder OpenShared(const std::u16string& path, DWORD access, DWORD disposition) {
  return FileHolder(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

PathAPI::~PathAPI() = default;

bool PathAPI::fileExists(const std::u16string& path) { return Fennrock::IsFile(path.c_str()); }

bool PathAPI::folderExists(const std::u16string& path) { return Fennrock::IsDirectory(path.c_str()); }

bool PathAPI::fileType(const std::u16string& path) { return Fennrock::StatFileType(path.c_str()); }

bool PathAPI::deleteMatchingFiles(const std::u16string& pattern, bool recurse) {
  return Fennrock::DeleteDirectoryContents(pattern.c_str(), recurse);
}

bool PathAPI::createFolderTree(const std::u16string& path) {
  // The error code that tree creation reports is received here but not passed on; callers see only
  // the bool.
  DWORD error = 0;
  return Fennrock::CreateDirectoryTree(path.c_str(), &error, nullptr);
}

bool PathAPI::deleteFolderTree(const std::u16string& path) { return Fennrock::DeleteDirectoryTree(path.c_str()); }

HANDLE PathAPI::createFile(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                           DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) {
  return ::CreateFileW(fileName, desiredAccess, shareMode, security, creationDisposition, flagsAndAttributes,
                       templateFile);
}

BOOL PathAPI::moveFile(LPCWSTR existingFileName, LPCWSTR newFileName) {
  return ::MoveFileW(existingFileName, newFileName);
}

BOOL PathAPI::deleteFile(LPCWSTR fileName) { return ::DeleteFileW(fileName); }

BOOL PathAPI::watchFolder(HANDLE, LPVOID, DWORD, BOOL, DWORD, LPDWORD, LPOVERLAPPED, LPOVERLAPPED_COMPLETION_ROUTINE) {
  // Sets ERROR_CALL_NOT_IMPLEMENTED and returns FALSE without reading or writing any argument.
  return internal::NotOffered<BOOL>(FALSE);
}

LPWSTR PathAPI::fileNamePart(LPCWSTR path) { return ::PathFindFileNameW(path); }

DWORD PathAPI::longPath(LPCWSTR shortPath, LPWSTR longPath, DWORD bufferLength) {
  return ::GetLongPathNameW(shortPath, longPath, bufferLength);
}

DWORD PathAPI::sleep(DWORD milliseconds, BOOL alertable) { return ::SleepEx(milliseconds, alertable); }

BOOL PathAPI::cancelIo(HANDLE file, LPOVERLAPPED overlapped) { return CancelIoEx(file, overlapped); }

BOOL PathAPI::closeHandle(HANDLE handle) { return ::CloseHandle(handle); }

HANDLE PathAPI::findFirstFile(LPCWSTR fileName, LPWIN32_FIND_DATAW findData) {
  return ::FindFirstFileW(fileName, findData);
}

BOOL PathAPI::findNextFile(HANDLE find, LPWIN32_FIND_DATAW findData) { return ::FindNextFileW(find, findData); }

BOOL PathAPI::findClose(HANDLE find) { return ::FindClose(find); }

DWORD PathAPI::getLastError() { return ::GetLastError(); }

bool PathAPI::readTextFile(const std::u16string& path, std::u16string& text) {
  const FileHolder file = OpenShared(path, GENERIC_READ, OPEN_EXISTING);
  // Returns false before text is changed; every later path returns true.
  if (file.get() == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  std::vector<BYTE> bytes;
  // A failed size query or an empty file leaves bytes empty, so no read is attempted and text ends
  // up empty.
  if (GetFileSizeEx(file.get(), &size) && size.QuadPart > 0) bytes.resize(static_cast<std::size_t>(size.QuadPart));
  DWORD read = 0;
  // A failed read counts as zero bytes read, and the method still answers true.
  if (!bytes.empty() && !ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr)) read = 0;
  // text gets one character per byte of the file size, each byte widened unchanged (0xE9 becomes
  // U+00E9). Positions past what ReadFile delivered stay NUL: a 10-byte file of which 6 bytes were
  // read gives 6 characters, then 4 NULs.
  text.assign(bytes.size(), u'\0');
  for (DWORD i = 0; i < read; ++i) text[i] = bytes[i];
  return true;
}

bool PathAPI::writeTextFile(const std::u16string& path, const std::u16string& text) {
  // CREATE_ALWAYS makes the file or empties an existing one, so the old content is gone even if
  // nothing is written below.
  const FileHolder file = OpenShared(path, GENERIC_WRITE, CREATE_ALWAYS);
  if (file.get() == INVALID_HANDLE_VALUE) return false;
  // The stream's conversion stops at the first character that has no byte of its own.
  std::vector<BYTE> bytes;
  for (const char16_t c : text) {
    if (c > 0xFF) break;
    bytes.push_back(static_cast<BYTE>(c));
  }
  DWORD written = 0;
  // The result of WriteFile and the written count are not checked; an empty byte list, such as
  // text whose first character is above 0xFF, leaves the file empty.
  if (!bytes.empty()) WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  return true;
}

}  // namespace Tavin
