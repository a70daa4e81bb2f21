// CPtxpFileList: the files the product file version text lists, versioned files (reported
// with their file version) and then data files (reported with their MD5 digest). Rows of
// the outside host-intrusion-prevention engine lie in its folders (HKLM
// "Software\Halvex\HIP" "INSTALLPATH" and "INSTALLPATH32"), read when the list is built;
// when a folder cannot be read, its rows are looked for in the product's install folder.
#pragma once

#include <string>
#include <vector>

namespace providers {

struct PtxpFileEntry {
  std::u16string subfolder;  // put between folder and name ("data\" or empty)
  std::u16string name;
  std::u16string folder;    // empty: the product's install folder
  std::u16string reported;  // empty: the name

  const std::u16string& ReportedName() const { return reported.empty() ? name : reported; }
};

class CPtxpFileList {
 public:
  // Reads the engine's folders (logging a folder that cannot be read) and builds the list.
  CPtxpFileList();

  // The list of this process, built on first use.
  static const CPtxpFileList& Instance();

  const std::vector<PtxpFileEntry>& VersionedFiles() const { return m_versioned; }
  const std::vector<PtxpFileEntry>& DataFiles() const { return m_data; }

 private:
  std::vector<PtxpFileEntry> m_versioned;
  std::vector<PtxpFileEntry> m_data;
};

}  // namespace providers
