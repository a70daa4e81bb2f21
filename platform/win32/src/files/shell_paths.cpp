/*
 * Resolves shell paths: tests whether a file exists by reading its attributes, finds the name part
 * of a path, and turns a bare name into the full path of the first folder that holds it. The
 * search asks SearchFolders for its folders, in this order: the caller's null-ended list, the
 * current directory, the System and Windows known folders, then each entry of the Path variable
 * with its variables expanded. The first hit whose full path fits in MAX_PATH is written back over
 * the caller's buffer.
 */
#include <knownfolders.h>
#include <win32/files/env.h>
#include <win32/files/file.h>
#include <win32/files/known_folders.h>
#include <win32/files/path.h>
#include <win32/files/shell_paths.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {


// The folders a name is looked up in, in order.
std::vector<std::u16string> SearchFolders(LPCWSTR* otherDirs) {
  std::vector<std::u16string> folders;
  for (auto dir = otherDirs; dir != nullptr && *dir != nullptr; ++dir) folders.emplace_back(*dir);
  folders.push_back(plat::CurrentDirectory());
  for (const auto* id : {&FOLDERID_System, &FOLDERID_Windows})
    if (auto folder = plat::KnownFolderPath(*id)) folders.push_back(std::move(*folder));
  const std::u16string path = plat::EnvironmentValue(u"Path").value_or(std::u16string());
  // The loop runs while start <= size so the entry after the last ';' is still read: "a;;b" gives
  // "a", "" (skipped) and "b", then start reaches 5 and stops.
  for (std::size_t start = 0; start <= path.size();) {
    const auto end = std::min(path.find(u';', start), path.size());
    const std::u16string entry = path.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;
    // Called with no buffer, it returns the length needed including the terminator; the second
    // call fills the string, and pop_back drops that terminator.
    std::u16string expanded(ExpandEnvironmentStringsW(entry.c_str(), nullptr, 0), u'\0');
    ExpandEnvironmentStringsW(entry.c_str(), expanded.data(), static_cast<DWORD>(expanded.size()));
    expanded.pop_back();
    folders.push_back(std::move(expanded));
  }
  return folders;
}

}  // namespace

BOOL PathFileExistsW(LPCWSTR path) { return path != nullptr && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

LPWSTR PathFindFileNameW(LPCWSTR path) {
  if (path == nullptr) return nullptr;
  const WCHAR* name = path;
  for (const WCHAR* p = path; *p != u'\0'; ++p) {
    const bool separator = plat::IsPathSeparator(*p) || *p == u':';
    // A separator moves the name start only when a non-separator follows, so "C:\dir\" gives
    // "dir\" and "C:" is returned whole.
    if (separator && p[1] != u'\0' && !plat::IsPathSeparator(p[1])) name = p + 1;
  }
  return const_cast<LPWSTR>(name);
}

BOOL PathFindOnPathW(LPWSTR file, LPCWSTR* otherDirs) {
  if (file == nullptr || *file == u'\0') return FALSE;
  const std::u16string name(file);
  // Rooted names and names with a drive are never searched.
  if (plat::IsPathSeparator(name[0]) || (name.size() >= 2 && name[1] == u':')) return FALSE;
  for (std::u16string folder : SearchFolders(otherDirs)) {
    while (!folder.empty() && plat::IsPathSeparator(folder.back())) folder.pop_back();
    const std::u16string candidate = folder + u"\\" + name;
    if (!PathFileExistsW(candidate.c_str())) continue;
    const auto full = plat::FullWindowsPath(candidate);
    // A full path too long to leave room for the terminator within MAX_PATH characters is passed
    // over, and the search goes on.
    if (!full || full->size() >= MAX_PATH) continue;
    std::copy(full->begin(), full->end(), file);
    file[full->size()] = u'\0';
    return TRUE;
  }
  return FALSE;
}
