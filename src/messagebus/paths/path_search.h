// Finds a file in an ordered list of folders (the list only grows).
#pragma once

#include "messagebus/paths/dll_api.h"
#include "messagebus/paths/path_api.h"

#include <memory>
#include <string>
#include <vector>

namespace Tavin {

class PathSearch {
 public:
  // Each made by default when empty; the DLL API is kept for the library's users.
  PathSearch(std::shared_ptr<PathAPI> paths = nullptr, std::shared_ptr<DllAPI> dlls = nullptr);
  virtual ~PathSearch();

  virtual std::vector<std::u16string> searchList() const;
  virtual void addSearchList(const std::vector<std::u16string>& folders);
  virtual void addFolder(const WCHAR* folder);
  virtual void addFolder(const std::u16string& folder);
  // The first folder of the list that holds `fileName` (one trailing backslash removed
  // in `folder`); false, `folder` untouched, when none does.
  virtual bool findFilePath(const std::u16string& fileName, std::u16string& folder);
  // Whether `path` names an existing file (not a folder).
  virtual bool checkIfExists(const std::u16string& path);

 private:
  std::shared_ptr<PathAPI> m_paths;
  std::shared_ptr<DllAPI> m_dlls;
  std::vector<std::u16string> m_searchList;
};

}  // namespace Tavin
