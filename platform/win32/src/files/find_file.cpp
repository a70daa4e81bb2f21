/*
 * Implements the FindFirstFile family over host folders. FindFirstFileExW splits the query into a
 * folder and a name pattern, resolves the folder and builds the whole matching listing at once
 * with ListEntries. The listing goes into a FindSearch object behind a new handle, after its first
 * entry has been written to the caller. FindNextFileW hands out the following entries one per call
 * from that object's cursor, and FindClose drops the handle; the folder is not read again after
 * the first call.
 */
#include <win32/text/casefold.h>
#include <win32/kernel/handle.h>
#include <win32/kernel/lasterror.h>
#include <win32/text/utf.h>

#include <algorithm>
#include <vector>

#include "files/file_common.h"
#include "files/wildcard.h"

namespace plat::detail {
namespace {

struct FoundEntry {
  std::u16string name;
  FileInfo info;
};

// A folder listing taken when the search starts; later changes to the folder do not
// show in it.
class FindSearch final : public KernelObject {
 public:
  explicit FindSearch(std::vector<FoundEntry> entries) : entries_(std::move(entries)) {}
  ObjectKind Kind() const override { return ObjectKind::FindSearch; }

  // Fills the next entry; false at the end.
  bool Next(WIN32_FIND_DATAW& data) {
    // next_ only grows, so once the end is reached every later call returns false.
    if (next_ == entries_.size()) return false;
    const FoundEntry& entry = entries_[next_++];
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    entry.info.Fill(attributes);
    data = WIN32_FIND_DATAW{};
    data.dwFileAttributes = attributes.dwFileAttributes;
    data.ftCreationTime = attributes.ftCreationTime;
    data.ftLastAccessTime = attributes.ftLastAccessTime;
    data.ftLastWriteTime = attributes.ftLastWriteTime;
    data.nFileSizeHigh = attributes.nFileSizeHigh;
    data.nFileSizeLow = attributes.nFileSizeLow;
    // Names are cut to MAX_PATH - 1 characters; the structure was zeroed above, so the last
    // character stays the terminator.
    const std::size_t length = std::min<std::size_t>(entry.name.size(), MAX_PATH - 1);
    std::copy_n(entry.name.begin(), length, data.cFileName);
    return true;  // no 8.3 names here: the alternate name stays empty
  }

 private:
  std::vector<FoundEntry> entries_;
  std::size_t next_ = 0;
};

HANDLE Invalid(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

// The listing of `folder` that matches `pattern`, in name order after "." and "..".
std::vector<FoundEntry> ListEntries(const ExistingFile& folder, std::u16string_view pattern, bool caseSensitive,
                             bool foldersOnly) {
  std::vector<FoundEntry> entries;
  // Entries whose information cannot be read are skipped, as are non-folders when the search is
  // limited to folders.
  const auto add = [&](std::u16string name, const std::optional<FileInfo>& info) {
    if (!info || (foldersOnly && !info->IsDirectory())) return;
    if (MatchesFilePattern(pattern, name, caseSensitive)) entries.push_back({std::move(name), *info});
  };
  // A path of at most three characters, such as "C:\", counts as a drive root, which lists no "."
  // or "..".
  const bool driveRoot = folder.path.windows.size() <= 3;
  if (!driveRoot) {
    add(u".", folder.info);
    add(u"..", InfoOfPath(folder.path.host.parent_path()));
  }
  // The dot entries stay first; only the entries after them are sorted.
  const auto dots = entries.size();
  std::error_code ec;
  // A folder that cannot be read sets ec and yields no entries beyond the dot entries.
  for (const auto& item : std::filesystem::directory_iterator(folder.path.host, ec)) {
    add(Utf8ToUtf16(item.path().filename().string()), InfoOfPath(item.path()));
  }
  std::sort(entries.begin() + static_cast<std::ptrdiff_t>(dots), entries.end(),
            [](const FoundEntry& a, const FoundEntry& b) { return CompareNoCase(a.name, b.name) < 0; });
  return entries;
}

// The folder ("." when none is given) and the name pattern of a search.
std::pair<std::u16string, std::u16string_view> SplitPattern(std::u16string_view text) {
  const auto cut = text.find_last_of(u"\\/");
  // The separator stays with the folder: "C:\dir\*.txt" splits into "C:\dir\" and "*.txt".
  if (cut != std::u16string_view::npos) return {std::u16string(text.substr(0, cut + 1)), text.substr(cut + 1)};
  // Without a separator a drive prefix is split off: "C:*.txt" gives "C:" and "*.txt".
  if (text.size() >= 2 && text[1] == u':') return {std::u16string(text.substr(0, 2)), text.substr(2)};  // "C:name"
  return {std::u16string(u"."), text};
}

}  // namespace
}  // namespace plat::detail

using namespace plat::detail;

HANDLE FindFirstFileExW(LPCWSTR fileName, FINDEX_INFO_LEVELS infoLevel, LPVOID findFileData, FINDEX_SEARCH_OPS searchOp,
                        LPVOID, DWORD additionalFlags) {
  if (fileName == nullptr || findFileData == nullptr || infoLevel >= FindExInfoMaxInfoLevel ||
      searchOp > FindExSearchLimitToDirectories)
    return Invalid(ERROR_INVALID_PARAMETER);
  const std::u16string_view text(fileName);
  const auto [folderText, pattern] = SplitPattern(text);
  // A query ending in a separator has an empty pattern and finds nothing.
  if (pattern.empty()) return Invalid(ERROR_FILE_NOT_FOUND);

  const auto folder = ResolveExisting(folderText.c_str());
  // A missing folder is reported as a missing path, not a missing file.
  if (!folder) return Invalid(GetLastError() == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : GetLastError());
  if (!folder->info.IsDirectory()) return Invalid(ERROR_DIRECTORY);
  if (!text.starts_with(u"\\\\?\\") && folder->path.windows.size() + 1 + pattern.size() >= MAX_PATH)
    return Invalid(ERROR_PATH_NOT_FOUND);

  auto entries = ListEntries(*folder, pattern, (additionalFlags & FIND_FIRST_EX_CASE_SENSITIVE) != 0,
                      searchOp == FindExSearchLimitToDirectories);
  if (entries.empty()) return Invalid(ERROR_FILE_NOT_FOUND);
  auto search = std::make_shared<FindSearch>(std::move(entries));
  // The first entry always exists here, since an empty listing returned above.
  search->Next(*static_cast<WIN32_FIND_DATAW*>(findFileData));
  SetLastError(ERROR_SUCCESS);
  return plat::InsertHandle(std::move(search));
}

HANDLE FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findFileData) {
  return FindFirstFileExW(fileName, FindExInfoStandard, findFileData, FindExSearchNameMatch, nullptr, 0);
}

BOOL FindNextFileW(HANDLE findFile, LPWIN32_FIND_DATAW findFileData) {
  const auto search = plat::LookupHandleAs<FindSearch>(findFile);
  if (!search) return plat::FailWith(ERROR_INVALID_HANDLE);
  if (findFileData == nullptr) return plat::FailWith(ERROR_INVALID_PARAMETER);
  return search->Next(*findFileData) ? TRUE : plat::FailWith(ERROR_NO_MORE_FILES);
}

BOOL FindClose(HANDLE findFile) {
  // Only a search handle is accepted; any other kind of handle is refused and stays open.
  if (!plat::LookupHandleAs<FindSearch>(findFile) || !plat::RemoveHandle(findFile)) return plat::FailWith(ERROR_INVALID_HANDLE);
  return TRUE;
}
