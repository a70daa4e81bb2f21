// Where an event log lies and what happens to a file that cannot serve as one: a log the
// key cannot read, a damaged one, or a folder or link in its place is renamed aside whole
// ("<name>.bad", then "<name>.1.bad" ...) with its journal, so that a new log can start and
// nothing of the old one is lost. A journal beside a log is played back when the log
// opens; a copy of both taken first is what is kept when the log turns out unreadable
// after the playback.
#pragma once

#include <windows.h>

#include <string>

// Whether the log's name is taken by a folder or a link (dangling ones included): no file
// the log may be written through.
bool IsNotALogFile(const std::u16string& path);

// Renames the file, folder or link at `path` to its first free ".bad" name, and its
// journal beside it, and logs `reason` with both names. The ".bad" name; empty (nothing
// logged) when it cannot be renamed.
std::u16string SetLogAside(const std::u16string& path, const std::u16string& reason);

// Gives the log's folder and the log the access the product's data folder has: only the
// service's account and administrators may write them or create files there; users may
// read. Failures change nothing.
void RestrictLogAccess(const std::u16string& path);

// While it lives: a copy of a log and of the journal beside it, taken when there is a
// journal (one that the opening will play back). Without a journal it holds nothing.
class CJournalPlaybackCopy {
 public:
  explicit CJournalPlaybackCopy(const std::u16string& path);
  ~CJournalPlaybackCopy();
  CJournalPlaybackCopy(const CJournalPlaybackCopy&) = delete;
  CJournalPlaybackCopy& operator=(const CJournalPlaybackCopy&) = delete;

  bool Taken() const { return m_taken; }
  // The played-back log is removed and the copy (with its journal) kept under the ".bad"
  // name instead, logged with `reason`. False when nothing could be kept.
  bool SetAside(const std::u16string& reason);

 private:
  std::u16string m_path;
  std::u16string m_copy;
  bool m_taken = false;
};
