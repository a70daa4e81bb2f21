/*
 * Owns one SQLite connection to an event log opened through the page-encrypting file system, and
 * caches prepared statements. Run executes them with bound text values and an optional row
 * callback. Open sets aside whatever cannot serve as the log (a folder or link in its place, or a
 * file that fails the open checks), then opens a new file and creates the tables when missing. Run
 * stores each result in m_lastResult, which Open reads to choose the reason, and throws on
 * anything but done. The busy handler retries for up to kBusyTimeoutMs from the first busy result
 * of each Run.
 */
#include "engine/eventlog/sqlite_data_mgr.h"

#include "engine/eventlog/codec_vfs.h"
#include "engine/eventlog/log_file_place.h"
#include "shared/util/ptx_data_path.h"

#include <sqlite3.h>
#include <win32/files/path.h>
#include <win32/text/utf.h>
#include <windows.h>

#include <string_view>

namespace {

constexpr WCHAR kDataPrefix[] = u"data\\";
// LIKE in SQLite ignores ASCII case, so the match is case-insensitive for table names.
constexpr char kLookupTable[] = "SELECT name FROM sqlite_master WHERE type='table' AND name like upper('%s');";
constexpr char kVersionTable[] = "CREATE TABLE %sVersion( VersionID INTEGER PRIMARY KEY, BuildNumber INTEGER);";
constexpr char kVersionRow[] = "INSERT into %sVersion VALUES(NULL, '%d');";
constexpr char kDeleteAll[] = "DELETE FROM LogEntries;";
constexpr char kDeleteById[] = "DELETE from LogEntries WHERE EntryID = '%d';";
constexpr int kBuildNumber = 18800;

// The statement with each quoted value place ('%d', '%s') made a parameter.
std::string PreparedText(std::string_view format) {
  std::string text;
  text.reserve(format.size());
  for (std::size_t i = 0; i < format.size(); ++i) {
    // Only the four-character quoted forms become '?', so "VALUES(NULL, '%d');" becomes
    // "VALUES(NULL, ?);". The unquoted %s of a table name is left for WithTableName.
    if (format.compare(i, 4, "'%d'") == 0 || format.compare(i, 4, "'%s'") == 0) {
      text += '?';
      i += 3;
    } else {
      text += format[i];
    }
  }
  return text;
}

// The table name put in for the name place (%s) of a statement.
std::string WithTableName(std::string_view format, const std::string& table) {
  std::string text(format);
  const std::size_t at = text.find("%s");
  // Only the first %s is replaced, so kVersionTable gives "CREATE TABLE LogEntriesVersion(..." for
  // LogEntries.
  if (at != std::string::npos) text.replace(at, 2, table);
  return text;
}

// Whether a statement's result is the moment's, not the file's: another connection holds
// the database, memory or the disk ran short, an I/O call failed.
bool IsPassing(int code) {
  // The low byte is the primary result code, so extended codes such as I/O read errors count under
  // SQLITE_IOERR.
  switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_INTERRUPT:
      return true;
    default:
      return false;
  }
}

// The open's phrase for a log that cannot serve, by the failed statement's result.
std::u16string UnreadableReason(int code) {
  return code == SQLITE_NOTADB ? u"cannot be read with its key" : u"is damaged";
}

}  // namespace

CSqliteDataMgr::CSqliteDataMgr(LPCWSTR name, LPCWSTR tableName, const char* createTable, const std::string& key)
    : m_tableName(tableName), m_createTable(createTable), m_codec(std::make_shared<CPageCodec>(key)) {
  const std::u16string_view given(name);
  // Names starting with "data\\" are resolved in the product's common data folder; any other name
  // is used as given.
  m_path = given.starts_with(kDataPrefix) ? PtxDataFilePath(name, kPtxCommonDataFolder) : std::u16string(given);
  // Checked before Open, so no file is created or set aside with a key the codec cannot use.
  if (!m_codec->Valid()) throw CSqliteException(SQLITE_CANTOPEN, u"the event-log key is not 64 hexadecimal digits");
  Open();
}

CSqliteDataMgr::~CSqliteDataMgr() { Close(); }

bool CSqliteDataMgr::IsUnreadable(int code) { return code == SQLITE_NOTADB || code == SQLITE_CORRUPT; }

void CSqliteDataMgr::Open() {
  // Nothing is written through a folder or a link that took the log's name.
  if (IsNotALogFile(m_path) && SetLogAside(m_path, u"is not a file").empty())
    throw CSqliteException(SQLITE_CANTOPEN, u"unable to set aside what holds the event log's name: " + m_path);
  bool tableFound = false;
  {
    // The copy lives through the first attempt and any retry; leaving the block deletes it unless
    // SetAside moved it.
    CJournalPlaybackCopy beforePlayback(m_path);
    if (!TryOpen(tableFound)) {
      const std::u16string reason = UnreadableReason(m_lastResult);
      // When a copy was taken, the played-back log is discarded in favour of the pre-playback
      // copy; otherwise the file itself is renamed aside. The open gives up only when both fail.
      if (!beforePlayback.SetAside(reason) && SetLogAside(m_path, reason).empty())
        throw CSqliteException(SQLITE_CANTOPEN, u"unable to set the unreadable database aside: " + m_path);
      // The retry opens a new file, and its failure is thrown with the failing statement's code.
      if (!TryOpen(tableFound)) Throw(m_lastResult);
    }
  }
  try {
    // A rollback journal is used because the file system refuses write-ahead logs.
    Run("PRAGMA journal_mode=DELETE;", {});
    if (!tableFound) CreateTables();
  } catch (...) {
    // A throwing constructor runs no destructor, so the handle is closed here.
    Close();
    throw;
  }
  RestrictLogAccess(m_path);
}

void CSqliteDataMgr::StartAnew(int code) {
  // Closing first leaves no handle or cached statement on the file being renamed.
  Close();
  if (SetLogAside(m_path, UnreadableReason(code)).empty())
    throw CSqliteException(SQLITE_CANTOPEN, u"unable to set the unreadable database aside: " + m_path);
  Open();
}

void CSqliteDataMgr::OpenHandle() {
  const std::optional<std::filesystem::path> host = plat::HostPathOf(m_path);
  // A path with no host form fails as CANTOPEN before SQLite is called.
  if (!host) throw CSqliteException(SQLITE_CANTOPEN, u"unable to open database: " + m_path);
  const char* vfs = RegisterCodecVfs();
  // The scope must cover sqlite3_open_v2, since the file system takes the opening thread's codec;
  // it ends when OpenHandle returns.
  CCodecKeyScope scope(m_codec);
  const int result = sqlite3_open_v2(host->string().c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs);
  if (result != SQLITE_OK) {
    // SQLite normally returns a handle even on a failed open, carrying the message; a null handle
    // means it could not allocate one.
    std::u16string message = m_db != nullptr ? plat::Utf8ToUtf16(sqlite3_errmsg(m_db)) : u"out of memory";
    Close();
    throw CSqliteException(SQLITE_CANTOPEN, u"unable to open database: " + m_path + u" (" + message + u")");
  }
  // The handler keeps `this`, which Close in the destructor keeps from outliving the connection.
  sqlite3_busy_handler(m_db, &CSqliteDataMgr::BusyHandler, this);
}

bool CSqliteDataMgr::TryOpen(bool& tableFound) {
  OpenHandle();
  try {
    // A new file's pages are 1024 bytes (set before its first table).
    Run("PRAGMA page_size=1024;", {});
    const std::string table = plat::Utf16ToUtf8(m_tableName);
    tableFound = false;
    // The callback sets tableFound and returns false, stopping at the first match.
    Run(kLookupTable, {table}, [&](sqlite3_stmt*) { return !(tableFound = true); });
    // Every page in use must hold together: rows written into a damaged tree could not
    // be read back.
    bool whole = false;
    // quick_check(1) reports at most one row; it reads "ok" only for a sound file, and no row
    // leaves whole false.
    Run("PRAGMA quick_check(1);", {}, [&](sqlite3_stmt* s) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
      whole = text != nullptr && std::string_view(text) == "ok";
      return false;
    });
    if (whole) return true;
    // A failed check is treated as corruption, so Open sets the file aside as damaged.
    m_lastResult = SQLITE_CORRUPT;
  } catch (const CSqliteException& error) {
    Close();
    // Once the handle is open, the open's fixed statements fail only for what the file
    // holds (no database, a damaged one, a format of another version), or for the moment.
    if (!IsPassing(error.Code())) return false;
    throw;
  }
  Close();
  return false;
}

void CSqliteDataMgr::CreateTables() {
  try {
    Run(m_createTable, {});
  } catch (const CSqliteException&) {
    return;  // the first insert reports it
  }
  const std::string table = plat::Utf16ToUtf8(m_tableName);
  try {
    Run(WithTableName(kVersionTable, table), {});
    Run(WithTableName(kVersionRow, table), {std::to_string(kBuildNumber)});
  } catch (const CSqliteException&) {
    // Nothing reads the version table back.
  }
}

void CSqliteDataMgr::Close() noexcept {
  // Statements are finalized before the connection so sqlite3_close_v2 can release it at once.
  for (auto& [format, statement] : m_statements) sqlite3_finalize(statement);
  m_statements.clear();
  if (m_db != nullptr) sqlite3_close_v2(m_db);
  m_db = nullptr;
}

sqlite3_stmt* CSqliteDataMgr::Statement(const std::string& format) {
  const auto found = m_statements.find(format);
  // Keyed by the format text, so each distinct statement is prepared once per connection until
  // Close empties the cache.
  if (found != m_statements.end()) return found->second;
  sqlite3_stmt* statement = nullptr;
  const std::string text = PreparedText(format);
  const int result = sqlite3_prepare_v2(m_db, text.c_str(), static_cast<int>(text.size()), &statement, nullptr);
  if (result != SQLITE_OK) Throw(result);
  m_statements.emplace(format, statement);
  return statement;
}

void CSqliteDataMgr::Run(const std::string& format, const std::vector<std::string>& values,
                         const RowCallback& row) {
  if (m_db == nullptr) throw CSqliteException(SQLITE_MISUSE, u"the database is not open");
  sqlite3_stmt* statement = Statement(format);
  int index = 1;
  for (const std::string& value : values) {
    // SQLITE_TRANSIENT makes SQLite copy each value, so the strings need not outlive the call.
    // Every value binds as text, and column affinity converts numbers.
    sqlite3_bind_text(statement, index++, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  }
  // Zeroing the stamp makes the busy handler time this Run from its first busy result.
  m_busySince = 0;
  int result = SQLITE_OK;
  while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
    if (row && !row(statement)) {
      result = SQLITE_DONE;
      break;
    }
  }
  // Reset and clearing run on failure too, so the cached statement is ready for its next use.
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  // A stop by the callback counts as done; any other code, such as SQLITE_BUSY after the timeout,
  // is thrown.
  m_lastResult = result == SQLITE_DONE ? SQLITE_OK : result;
  if (m_lastResult != SQLITE_OK) Throw(m_lastResult);
}

void CSqliteDataMgr::Throw(int result) {
  m_lastResult = result;
  // Without a connection, only the code's generic text is available.
  const char* message = m_db != nullptr ? sqlite3_errmsg(m_db) : sqlite3_errstr(result);
  throw CSqliteException(result, plat::Utf8ToUtf16(message != nullptr ? message : ""));
}

bool CSqliteDataMgr::DeleteAll() {
  Run(kDeleteAll, {});
  return true;
}

int CSqliteDataMgr::DeleteById(const CSqliteItem& item) {
  Run(kDeleteById, {std::to_string(item.EntryId())});
  return 0;
}

ULONGLONG CSqliteDataMgr::UsedBytes() {
  LONGLONG pages = 0;
  LONGLONG freePages = 0;
  LONGLONG pageSize = 0;
  Run("PRAGMA page_count;", {}, [&](sqlite3_stmt* s) { return pages = sqlite3_column_int64(s, 0), false; });
  Run("PRAGMA freelist_count;", {}, [&](sqlite3_stmt* s) { return freePages = sqlite3_column_int64(s, 0), false; });
  Run("PRAGMA page_size;", {}, [&](sqlite3_stmt* s) { return pageSize = sqlite3_column_int64(s, 0), false; });
  // Bytes in pages in use: 50 pages with 10 free at 1024 bytes give 40960.
  return pages > freePages ? static_cast<ULONGLONG>(pages - freePages) * static_cast<ULONGLONG>(pageSize) : 0;
}

void CSqliteDataMgr::Begin() { Run("BEGIN;", {}); }
void CSqliteDataMgr::Commit() { Run("COMMIT;", {}); }
void CSqliteDataMgr::Rollback() noexcept {
  // ROLLBACK is sent only inside an open transaction, and its result is ignored, so this can run
  // during cleanup.
  if (m_db != nullptr && sqlite3_get_autocommit(m_db) == 0) sqlite3_exec(m_db, "ROLLBACK;", nullptr, nullptr, nullptr);
}

int CSqliteDataMgr::BusyHandler(void* context, int attempt) {
  auto* self = static_cast<CSqliteDataMgr*>(context);
  const ULONGLONG now = GetTickCount64();
  if (attempt == 0 || self->m_busySince == 0) self->m_busySince = now;
  // Returning 0 gives up, so the step returns SQLITE_BUSY; otherwise it sleeps 10 ms and asks for
  // a retry.
  if (now - self->m_busySince >= kBusyTimeoutMs) return 0;
  Sleep(10);
  return 1;
}

LONGLONG CSqliteDataMgr::NowSeconds() {
  FILETIME time{};
  GetSystemTimeAsFileTime(&time);
  const ULONGLONG ticks = (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  // FILETIME counts 100-nanosecond ticks from 1601; subtracting the ticks up to 1970 and dividing
  // by ten million gives Unix seconds.
  return static_cast<LONGLONG>((ticks - 116444736000000000ULL) / 10000000ULL);
}
