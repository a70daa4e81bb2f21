// Version resources of files: the string values ("ProductVersion", "FileVersion", ...)
// of a file, or of a file in the Windows system folder.
#pragma once

#include "shared/os/shlobj_api.h"

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

namespace Fennrock {

class FileVersionInfo {
 public:
  FileVersionInfo() = default;
  virtual ~FileVersionInfo();

  // Reads the version resource of `path` once: false when it cannot be read, and
  // false on an object already loaded (which keeps its data).
  virtual bool Load(const std::u16string& path);

  // The string `name` of the first translation (in stored order) that has it; empty
  // when not loaded, without a translation list or when no translation has it.
  virtual std::u16string GetStringValue(const std::u16string& name);

 private:
  std::vector<BYTE> m_versionBlock;
  bool m_loaded = false;
};

class SystemFileVersionInfo : public FileVersionInfo {
 public:
  // Without a shell API object a new one is made.
  explicit SystemFileVersionInfo(std::shared_ptr<ShlObjAPI> shell = nullptr);
  ~SystemFileVersionInfo() override;

  // Loads the file of that name in the system folder.
  bool Load(const std::u16string& fileName) override;

  // The system folder with a trailing backslash, cached once found; a single
  // backslash, not cached, while the shell cannot name it.
  std::u16string GetSystemFolder();

 private:
  std::shared_ptr<ShlObjAPI> m_shell;
  std::u16string m_systemFolder;
};

}  // namespace Fennrock
