/*
 * Inbound and outbound log managers turn event items into rows of their "LogEntries" tables
 * through the base manager's Run, which makes each quoted '%d' or '%s' in the statement texts
 * below a bound parameter. Every number goes in as the signed decimal text from Decimal. Each
 * insert returns the row id SQLite just assigned on the shared handle. Query builds its statement
 * from the fixed start plus one clause per non-zero filter, and rebuilds an item from each row's
 * columns by position.
 */
#include "engine/eventlog/event_data_mgrs.h"

#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr WCHAR kTableName[] = u"LogEntries";
constexpr char kInboundTable[] =
    "CREATE TABLE LogEntries(EntryID INTEGER PRIMARY KEY,TypeCode INTEGER,IPFrom VARCHAR(8),IPTo VARCHAR(8),"
    "PortFrom INTEGER,PortTo INTEGER,Time TIMESTAMP,Flags INTEGER,Status INTEGER,TCPControl INTEGER,"
    "Reserved INTEGER);";
constexpr char kOutboundTable[] =
    "CREATE TABLE LogEntries(EntryID INTEGER PRIMARY KEY,Time TIMESTAMP,ProcID INTEGER,ApplicationPath VARCHAR,"
    "Type INTEGER);";
constexpr char kInboundInsert[] =
    "INSERT into LogEntries (TypeCode, IPFrom, IPTo, PortFrom, PortTo, Time, Flags, Status, TCPControl, Reserved) "
    "VALUES('%d', '%d', '%d', '%d', '%d', '%d', '%d', '%d', '%d', '%d');";
constexpr char kOutboundInsert[] = "INSERT into LogEntries VALUES(NULL, '%d', '%d', '%s', '%d');";
// The always-true condition lets every filter clause begin with AND, whichever filters are
// present.
constexpr char kQueryStart[] = "SELECT * FROM LogEntries WHERE '1'='1' ";
constexpr char kAfterTime[] = "AND time > '%d' ";
constexpr char kBeforeTime[] = "AND time < '%d' ";
constexpr char kAbovePort[] = "AND PortTo > '%d' ";
constexpr char kAboveAddress[] = "AND IpFrom > '%d' ";
constexpr char kAscending[] = "ORDER BY Time Asc;";
constexpr char kDescending[] = "ORDER BY Time Desc;";

// The signed decimal text of a 32-bit value.
std::string Decimal(DWORD value) { return std::to_string(static_cast<LONG>(value)); }

// The 64-bit column value is cut to 32 bits, so a stored "-1" comes back as 0xFFFFFFFF, undoing
// Decimal.
DWORD Column(sqlite3_stmt* statement, int column) {
  return static_cast<DWORD>(sqlite3_column_int64(statement, column));
}

}  // namespace

CInboundEventDataMgr::CInboundEventDataMgr(LPCWSTR name, const std::string& key)
    : CSqliteDataMgr(name, kTableName, kInboundTable, key) {}

LONG CInboundEventDataMgr::Insert(const CInboundEventItem& item) {
  // Only the low 32 bits of Time are stored, and a Time of 0 is replaced by NowSeconds.
  const auto time = static_cast<DWORD>(item.Time);
  Run(kInboundInsert,
      {Decimal(item.TypeCode), Decimal(item.IPFrom), Decimal(item.IPTo), Decimal(item.PortFrom),
       Decimal(item.PortTo), Decimal(time != 0 ? time : static_cast<DWORD>(NowSeconds())), Decimal(item.Flags),
       Decimal(item.Status), Decimal(item.TCPControl), Decimal(item.Reserved)});
  // The EntryID of the row just inserted on this connection.
  return static_cast<LONG>(sqlite3_last_insert_rowid(Handle()));
}

int CInboundEventDataMgr::Query(QueryCallback callback, LONGLONG timeFrom, LONGLONG timeTo, USHORT localPort,
                                DWORD remoteAddress, BOOL ascending, void* userData) {
  std::string statement = kQueryStart;
  std::vector<std::string> values;
  // The clause and its value are added together, so the bound values keep the order of their
  // places in the text. For example, only timeTo=500 gives "... AND time < ?" bound to "500", then
  // the ORDER BY.
  const auto filter = [&](const char* text, DWORD value) {
    if (value == 0) return;
    statement += text;
    values.push_back(Decimal(value));
  };
  filter(kAfterTime, static_cast<DWORD>(timeFrom));
  filter(kBeforeTime, static_cast<DWORD>(timeTo));
  filter(kAbovePort, localPort);
  filter(kAboveAddress, remoteAddress);
  statement += ascending ? kAscending : kDescending;
  // Returning false ends Run's step loop without an error, so a null callback builds no item and
  // the first row ends the query. Columns are read by index in the order of kInboundTable, with
  // EntryID first.
  const auto row = [&](sqlite3_stmt* s) {
    if (callback == nullptr) return false;
    CInboundEventItem item;
    item.EntryID = static_cast<LONG>(Column(s, 0));
    // The id is copied into the CSqliteItem base too, so DeleteById, which reads EntryId(), can
    // remove this row.
    item.SetEntryId(item.EntryID);
    item.TypeCode = static_cast<USHORT>(Column(s, 1));
    item.IPFrom = Column(s, 2);
    item.IPTo = Column(s, 3);
    item.PortFrom = static_cast<USHORT>(Column(s, 4));
    item.PortTo = static_cast<USHORT>(Column(s, 5));
    item.Time = static_cast<LONG>(Column(s, 6));
    item.Flags = static_cast<BYTE>(Column(s, 7));
    item.Status = static_cast<BYTE>(Column(s, 8));
    item.TCPControl = static_cast<BYTE>(Column(s, 9));
    item.Reserved = static_cast<BYTE>(Column(s, 10));
    callback(item, userData);
    return true;
  };
  // On an unreadable code (NOTADB or CORRUPT), the file is set aside and a new log opened before
  // the rethrow. The caller still sees the failure, but the manager afterwards holds a new, empty
  // log.
  try {
    Run(statement, values, row);
  } catch (const CSqliteException& error) {
    // A log that turned out damaged is kept aside; the next rows go to a new one.
    if (IsUnreadable(error.Code())) StartAnew(error.Code());
    throw;
  }
  return 0;
}


COutboundEventDataMgr::COutboundEventDataMgr(LPCWSTR name, const std::string& key)
    : CSqliteDataMgr(name, kTableName, kOutboundTable, key) {}

LONG COutboundEventDataMgr::Insert(const COutboundEventItem& item) {
  const auto time = static_cast<DWORD>(item.Time);
  // The field need not be NUL-terminated: strnlen stops at its size, so a full 2080-character
  // field is not read past.
  std::string path(item.ApplicationPath, strnlen(item.ApplicationPath, sizeof item.ApplicationPath));
  Run(kOutboundInsert, {Decimal(time != 0 ? time : static_cast<DWORD>(NowSeconds())), Decimal(item.ProcID), path,
                        Decimal(item.Type)});
  return static_cast<LONG>(sqlite3_last_insert_rowid(Handle()));
}
