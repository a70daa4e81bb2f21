/*
 * Stage copies each source to target plus ".new" and records the pair. Commit then goes through
 * the pairs in order. For each, it moves an existing target to ".old", moves the staged copy into
 * place, and records whether an old file was there. If any move fails, Commit restores that
 * target, undoes the earlier ones in reverse order, and deletes every staged copy. On success it
 * deletes the ".old" files.
 */
#include "engine/core/staged_file_set.h"

CStagedFileSet::~CStagedFileSet() { Discard(); }

bool CStagedFileSet::Stage(const std::u16string& source, const std::u16string& target) {
  const std::u16string staged = StagedPath(target);
  if (!CopyFileW(source.c_str(), staged.c_str(), FALSE)) {
    const DWORD error = GetLastError();
    // A partial copy is removed, and the copy's error is set again so the delete cannot overwrite
    // it.
    DeleteFileW(staged.c_str());
    SetLastError(error);
    return false;
  }
  m_files.emplace_back(source, target);
  return true;
}

bool CStagedFileSet::Commit() {
  m_hadTarget.clear();
  for (std::size_t i = 0; i < m_files.size(); ++i) {
    const std::u16string& target = m_files[i].second;
    const bool hadTarget = GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES;
    // A target that does not exist needs no move aside, so `aside` counts as done.
    const bool aside = !hadTarget || MoveFileExW(target.c_str(), OldPath(target).c_str(), MOVEFILE_REPLACE_EXISTING);
    if (!aside || !MoveFileExW(StagedPath(target).c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      const DWORD error = GetLastError();
      // The failing pair has no entry in `m_hadTarget` yet. Its target is put back here, because
      // RollBack(i) only covers indices below i.
      if (aside && hadTarget) MoveFileExW(OldPath(target).c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING);
      m_failedSource = m_files[i].first;
      m_failedTarget = target;
      RollBack(i);
      Discard();
      SetLastError(error);
      return false;
    }
    m_hadTarget.push_back(hadTarget);
  }
  for (const auto& file : m_files) DeleteFileW(OldPath(file.second).c_str());
  m_hadTarget.clear();
  return true;
}

void CStagedFileSet::RollBack(std::size_t count) {
  // Targets are undone in reverse order. A target that had no old file is deleted rather than
  // restored.
  for (std::size_t i = count; i-- > 0;) {
    const std::u16string& target = m_files[i].second;
    if (m_hadTarget[i]) {
      MoveFileExW(OldPath(target).c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING);
    } else {
      DeleteFileW(target.c_str());
    }
  }
  m_hadTarget.clear();
}

void CStagedFileSet::Discard() {
  for (const auto& file : m_files) DeleteFileW(StagedPath(file.second).c_str());
}
