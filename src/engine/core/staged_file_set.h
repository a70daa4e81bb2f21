// Replacing several files as one: each new file is copied beside its target first, and
// only when every copy exists are they swapped in; a swap that fails puts back the files
// already replaced. Whatever fails, the targets hold either all old or all new content.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

class CStagedFileSet {
 public:
  CStagedFileSet() = default;
  // Removes the copies that were not swapped in.
  ~CStagedFileSet();
  CStagedFileSet(const CStagedFileSet&) = delete;
  CStagedFileSet& operator=(const CStagedFileSet&) = delete;

  // Copies `source` beside `target`; false, with the thread's last error, when it cannot.
  bool Stage(const std::u16string& source, const std::u16string& target);
  // Swaps every staged copy in, in order; false, with the thread's last error and the
  // failed pair, after putting back the targets already replaced.
  bool Commit();
  // Removes the staged copies.
  void Discard();

  // The pairs (source, target) staged, in order.
  const std::vector<std::pair<std::u16string, std::u16string>>& Copied() const { return m_files; }
  const std::u16string& FailedSource() const { return m_failedSource; }
  const std::u16string& FailedTarget() const { return m_failedTarget; }

 private:
  static std::u16string StagedPath(const std::u16string& target) { return target + u".new"; }
  static std::u16string OldPath(const std::u16string& target) { return target + u".old"; }
  // Puts back the first `count` targets.
  void RollBack(std::size_t count);

  std::vector<std::pair<std::u16string, std::u16string>> m_files;
  std::vector<bool> m_hadTarget;  // per swapped target: an old file was moved aside
  std::u16string m_failedSource;
  std::u16string m_failedTarget;
};
