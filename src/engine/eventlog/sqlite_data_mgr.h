// CSqliteDataMgr: one open event-log database, enciphered page by page (codec_vfs.h).
// Statements are kept in the text the logs have always used, with their values in quoted
// decimal places ('%d', '%s'); they run prepared, each place bound to the same decimal
// text, so SQLite's column affinity stores what the literal statement would. A database
// the key cannot read (another key, a damaged first page) is renamed aside whole
// ("<name>.bad") and a new one is started. A busy database is given up within 2 s of the
// platform clock. Not thread-safe: the log's access object serialises its calls.
#pragma once

#include "engine/eventlog/event_items.h"
#include "engine/eventlog/page_codec.h"
#include "engine/eventlog/sqlite_exception.h"

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class CSqliteDataMgr {
 public:
  // Milliseconds a busy database is waited for.
  static constexpr ULONGLONG kBusyTimeoutMs = 2000;

  // `name`: "data\..." for a file in the product's common data folder (made when
  // missing), else a full path. `key`: the codec's 64 hexadecimal digits. Opens the
  // database and makes `tableName` with `createTable` (and its version table) when the
  // file has no such table. Throws CSqliteException.
  CSqliteDataMgr(LPCWSTR name, LPCWSTR tableName, const char* createTable, const std::string& key);
  virtual ~CSqliteDataMgr();
  CSqliteDataMgr(const CSqliteDataMgr&) = delete;
  CSqliteDataMgr& operator=(const CSqliteDataMgr&) = delete;

  // Empties the table; true. Throws.
  bool DeleteAll();
  // Deletes the item's row; 0. Throws.
  int DeleteById(const CSqliteItem& item);
  // Bytes of the pages that hold data: (page count - free pages) x page size. Throws.
  ULONGLONG UsedBytes();
  // Sets the log aside as unreadable (a statement failed with `code`) and starts a new
  // one in its place. Throws when neither can be done.
  void StartAnew(int code);
  // Whether a statement's result says the file is no database the key reads, or a
  // damaged one.
  static bool IsUnreadable(int code);
  // One transaction around several statements. Throw; Rollback never does.
  void Begin();
  void Commit();
  void Rollback() noexcept;

  const std::u16string& Path() const { return m_path; }
  int LastResult() const { return m_lastResult; }
  // The busy handler: waits while the database has been busy for less than
  // kBusyTimeoutMs, then gives up (0).
  static int BusyHandler(void* context, int attempt);

 protected:
  // A row of a query; false stops it.
  using RowCallback = std::function<bool(sqlite3_stmt*)>;
  // Runs `format` prepared with `values` bound in order to its quoted places; each row
  // through `row`. Throws CSqliteException.
  void Run(const std::string& format, const std::vector<std::string>& values, const RowCallback& row = {});
  sqlite3* Handle() const { return m_db; }
  // Seconds since 1970 on the platform clock.
  static LONGLONG NowSeconds();

 private:
  // Opens the log, setting aside what cannot serve as one, and makes its tables.
  void Open();
  void OpenHandle();
  void Close() noexcept;
  // Opens the file, looks the table up and checks its pages; false when the key cannot
  // read the file or its pages do not hold together (m_lastResult says which).
  bool TryOpen(bool& tableFound);
  void CreateTables();
  sqlite3_stmt* Statement(const std::string& format);
  [[noreturn]] void Throw(int result);

  std::u16string m_path;
  std::u16string m_tableName;
  const char* m_createTable;
  std::shared_ptr<CPageCodec> m_codec;
  sqlite3* m_db = nullptr;
  std::map<std::string, sqlite3_stmt*> m_statements;  // prepared, by format
  int m_lastResult = 0;
  ULONGLONG m_busySince = 0;
};
