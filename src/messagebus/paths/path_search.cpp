/*
 * Keeps an ordered list of folders and looks for a file name in them, the first match winning.
 * Existence checks go through the PathAPI, so a fake PathAPI changes what is found.
 */
#include "messagebus/paths/path_search.h"

#include "shared/logging/logging.h"

namespace Tavin {

PathSearch::PathSearch(std::shared_ptr<PathAPI> paths, std::shared_ptr<DllAPI> dlls)
    : m_paths(paths ? std::move(paths) : std::make_shared<PathAPI>()),
      m_dlls(dlls ? std::move(dlls) : std::make_shared<DllAPI>()) {}

PathSearch::~PathSearch() = default;

// Returns a copy; changing it does not change the search list.
std::vector<std::u16string> PathSearch::searchList() const { return m_searchList; }

void PathSearch::addSearchList(const std::vector<std::u16string>& folders) {
  m_searchList.insert(m_searchList.end(), folders.begin(), folders.end());
}

// A null folder adds an empty entry rather than being skipped; that entry later tests "\" followed
// by the file name.
void PathSearch::addFolder(const WCHAR* folder) { m_searchList.emplace_back(folder != nullptr ? folder : u""); }

void PathSearch::addFolder(const std::u16string& folder) { m_searchList.push_back(folder); }

bool PathSearch::findFilePath(const std::u16string& fileName, std::u16string& folder) {
  ETW_LOG(1, u"PathSearch", u"Tavin::PathSearch::findFilePath", u"Entering findFilePath for file %ls", fileName.c_str());
  for (const std::u16string& candidate : m_searchList) {
    // Folder and name are always joined with one backslash, so "C:\Tools\" and "a.dll" test
    // "C:\Tools\\a.dll"; a folder listed twice is simply tested again.
    if (!checkIfExists(candidate + u"\\" + fileName)) continue;
    folder = candidate;
    // Only one trailing backslash is dropped: "C:\Tools\" gives "C:\Tools".
    if (!folder.empty() && folder.back() == u'\\') folder.pop_back();
    ETW_LOG(1, u"PathSearch", u"Tavin::PathSearch::findFilePath", u"File found at path %ls. Returning success.",
            folder.c_str());
    return true;
  }
  ETW_LOG(2, u"PathSearch", u"Tavin::PathSearch::findFilePath", u"File not found.");
  return false;
}

bool PathSearch::checkIfExists(const std::u16string& path) {
  ETW_LOG(1, u"PathSearch", u"Tavin::PathSearch::checkIfExists", u"Entering checkIfExists for %ls", path.c_str());
  if (m_paths->fileExists(path)) {
    ETW_LOG(1, u"PathSearch", u"Tavin::PathSearch::checkIfExists", u"File exists");
    return true;
  }
  ETW_LOG(2, u"PathSearch", u"Tavin::PathSearch::checkIfExists", u"File does not exist.");
  return false;
}

}  // namespace Tavin
