/*
 * Moves an event-log path that cannot serve out of the way under a free ".bad" name, together with
 * its "-journal" file. Also sets access on a log and its folder, and keeps a copy of a log and its
 * journal before SQLite plays the journal back. Every rename goes through MoveWithJournal, so a
 * log and its journal move as a pair. CSqliteDataMgr::Open builds the copy before its first open
 * attempt and calls its SetAside when the opened log fails, falling back to SetLogAside when no
 * copy was taken.
 */
#include "engine/eventlog/log_file_place.h"

#include "shared/logging/logging.h"
#include "shared/settings/settings_file_access.h"

#include <win32/text/utf.h>

#include <string>

namespace {

constexpr WCHAR kLogPlaceFile[] = u"SqliteDataMgr";
constexpr WCHAR kLogOpenFunction[] = u"CSqliteDataMgr::Open";

std::u16string JournalOf(const std::u16string& path) { return path + u"-journal"; }

bool LogPathExists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The first ".bad" name beside `path` that nothing holds.
std::u16string FreeAsideName(const std::u16string& path) {
  std::u16string aside = path + u".bad";
  // Names are tried in order "x.bad", "x.1.bad", "x.2.bad" and so on; the first one with no file
  // attributes wins.
  for (int n = 1; LogPathExists(aside); ++n) aside = path + u"." + plat::Utf8ToUtf16(std::to_string(n)) + u".bad";
  return aside;
}

// Moves `from` to `to`, and the journal of `from` (when there is one) to that of `to`.
bool MoveWithJournal(const std::u16string& from, const std::u16string& to) {
  // With flags 0, MoveFileExW does not replace an existing target, so a ".bad" name taken since
  // the check makes the move fail instead of overwriting it.
  if (!MoveFileExW(from.c_str(), to.c_str(), 0)) return false;
  const std::u16string journal = JournalOf(from);
  // The journal's move result is not checked; only the log's move decides the return.
  if (LogPathExists(journal)) MoveFileExW(journal.c_str(), JournalOf(to).c_str(), 0);
  return true;
}

void LogSetAside(const std::u16string& path, const std::u16string& reason, const std::u16string& aside) {
  ETW_LOG(2, kLogPlaceFile, kLogOpenFunction, u"The event log %s %s; it is kept as %s and a new log is started",
          path.c_str(), reason.c_str(), aside.c_str());
}

}  // namespace

bool IsNotALogFile(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // A path that does not exist gives INVALID_FILE_ATTRIBUTES and so is not reported.
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0;
}

std::u16string SetLogAside(const std::u16string& path, const std::u16string& reason) {
  const std::u16string aside = FreeAsideName(path);
  if (!MoveWithJournal(path, aside)) return {};
  LogSetAside(path, reason, aside);
  return aside;
}

void RestrictLogAccess(const std::u16string& path) {
  // The folder is everything before the last backslash; a bare name has none, and only the file
  // itself is restricted.
  const std::size_t slash = path.find_last_of(u'\\');
  if (slash != std::u16string::npos) RestrictDataFolderAccess(path.substr(0, slash).c_str());
  RestrictDataFileAccess(path.c_str());
}

CJournalPlaybackCopy::CJournalPlaybackCopy(const std::u16string& path) : m_path(path), m_copy(path + u".playback") {
  const std::u16string journal = JournalOf(path);
  // Unless both files exist nothing is copied, m_taken stays false and the destructor does
  // nothing.
  if (!LogPathExists(journal) || !LogPathExists(path)) return;
  ETW_LOG(2, kLogPlaceFile, kLogOpenFunction,
          u"The event log %s was left in the middle of a write; its journal is played back", path.c_str());
  // FALSE lets CopyFileW overwrite, so a stale ".playback" copy is replaced.
  m_taken =
      CopyFileW(path.c_str(), m_copy.c_str(), FALSE) && CopyFileW(journal.c_str(), JournalOf(m_copy).c_str(), FALSE);
  // A half-made copy is removed, so no journal is left under the copy's name without its log.
  if (!m_taken) {
    DeleteFileW(m_copy.c_str());
    DeleteFileW(JournalOf(m_copy).c_str());
  }
}

// A copy not moved aside by SetAside is deleted here.
CJournalPlaybackCopy::~CJournalPlaybackCopy() {
  if (!m_taken) return;
  DeleteFileW(m_copy.c_str());
  DeleteFileW(JournalOf(m_copy).c_str());
}

bool CJournalPlaybackCopy::SetAside(const std::u16string& reason) {
  if (!m_taken) return false;
  const std::u16string aside = FreeAsideName(m_path);
  if (!MoveWithJournal(m_copy, aside)) return false;
  // Cleared so the destructor does not delete the files now under the ".bad" name.
  m_taken = false;
  // What the playback made of the log goes; the copy holds every byte it had.
  DeleteFileW(m_path.c_str());
  DeleteFileW(JournalOf(m_path).c_str());
  LogSetAside(m_path, reason, aside);
  return true;
}
