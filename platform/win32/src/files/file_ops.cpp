#include <sys/stat.h>
#include <unistd.h>
#include <win32/text/casefold.h>
#include <win32/kernel/lasterror.h>
#include <win32/files/path.h>

#include <cerrno>

#include "files/file_object.h"
#include "files/folder_mark.h"

namespace plat::detail {
namespace {

// A folder path at home leaves room for an 8.3 file name below it.
constexpr std::size_t kFolderPathLimit = MAX_PATH - 12;

// Runs a host call that removes `target`; its errno becomes the home code.
DWORD Removed(int result, const FilePath& target) {
  return result == 0 ? ERROR_SUCCESS : ErrorFromErrno(errno, target.host);
}

// The file whose attributes are asked for: a library's home name ("X.dll") that names no
// file stands for the shared library X.so beside it, the file the loader takes for it.
std::optional<ExistingFile> ResolveForAttributes(LPCWSTR fileName) {
  auto file = ResolveExistingOrLink(fileName);
  if (file || fileName == nullptr) return file;
  const std::u16string_view name(fileName);
  if (name.size() <= 4 || !plat::EqualsNoCase(name.substr(name.size() - 4), u".dll")) return file;
  const DWORD error = GetLastError();
  const std::u16string library = std::u16string(name.substr(0, name.size() - 4)) + u".so";
  auto standIn = ResolveExisting(library.c_str());
  if (standIn && !standIn->info.IsDirectory()) return standIn;
  SetLastError(error);
  return file;
}

}  // namespace
}  // namespace plat::detail

using namespace plat::detail;

DWORD GetFileAttributesW(LPCWSTR fileName) {
  const auto file = ResolveForAttributes(fileName);
  return file ? file->info.Attributes() : INVALID_FILE_ATTRIBUTES;
}

BOOL GetFileAttributesExW(LPCWSTR fileName, GET_FILEEX_INFO_LEVELS infoLevel, LPVOID fileInformation) {
  if (infoLevel != GetFileExInfoStandard || fileInformation == nullptr) return plat::FailWith(ERROR_INVALID_PARAMETER);
  const auto file = ResolveForAttributes(fileName);
  if (!file) return FALSE;
  file->info.Fill(*static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(fileInformation));
  return TRUE;
}

BOOL SetFileAttributesW(LPCWSTR fileName, DWORD fileAttributes) {
  const auto file = ResolveExisting(fileName);
  if (!file) return FALSE;
  const bool readOnly = (fileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  // A folder's read-only attribute is a mark that leaves it writable (files/folder_mark.h).
  if (file->info.IsDirectory()) return Finish(MarkFolderReadOnly(file->path.host, file->info, readOnly));
  return Finish(SetHostReadOnly(file->path.host, file->info.mode, readOnly));
}

BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES) {
  const auto path = ResolveFilePath(pathName, kFolderPathLimit, ERROR_FILENAME_EXCED_RANGE);
  if (!path) return FALSE;
  return Finish(::mkdir(path->host.c_str(), 0777) == 0 ? ERROR_SUCCESS : ErrorFromErrno(errno, path->host));
}

BOOL RemoveDirectoryW(LPCWSTR pathName) {
  const auto folder = ResolveExisting(pathName);
  if (!folder) return FALSE;
  if (!folder->info.IsDirectory()) return plat::FailWith(ERROR_DIRECTORY);
  // A link to a folder goes itself; what it leads to stays.
  if (folder->info.link) return Finish(Removed(::unlink(folder->path.host.c_str()), folder->path));
  if (folder->info.IsReadOnly()) return plat::FailWith(ERROR_ACCESS_DENIED);
  // The process holds its current folder open.
  if (plat::EqualsNoCase(folder->path.windows, plat::CurrentDirectory())) return plat::FailWith(ERROR_SHARING_VIOLATION);
  return Finish(WhileDeleteShared(folder->info, nullptr,
                                  [&] { return Removed(::rmdir(folder->path.host.c_str()), folder->path); }));
}

BOOL DeleteFileW(LPCWSTR fileName) {
  const auto file = ResolveExisting(fileName);
  if (!file) return FALSE;
  if (file->info.IsDirectory() || file->info.IsReadOnly()) return plat::FailWith(ERROR_ACCESS_DENIED);
  return Finish(
      WhileDeleteShared(file->info, nullptr, [&] { return Removed(::unlink(file->path.host.c_str()), file->path); }));
}
