// The event-log databases: the enciphered file system under them (nothing plain in the
// file, journals plain and played back enciphered), the data managers' tables, encodings,
// statements and queries, the key setting, and the unreadable log set aside.
#include "engine/eventlog/event_data_mgrs.h"
#include "engine/tests/event_log_fixture.h"
#include "shared/registry/ptx_product_key.h"
#include "shared/registry/registry_value.h"
#include "shared/tests/logging/log_capture.h"

#include <ptxtest/machine_test.h>
#include <win32/files/path.h>
#include <win32/text/utf.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace engine_test {
namespace {

// SQLite's plain header text; it must not appear at offset 0 of an enciphered file, but it does
// come back when the header is read through the file system.
constexpr char kPlainHeader[] = "SQLite format 3";
// Text written into rows and then searched for in the raw bytes of files and journals.
constexpr char kMarker[] = "PLAIN-SAMPLE-ROW-TEXT";

class EventLogDatabase : public ptxtest::MachineTest {
 protected:
  // Maps a machine path to its host path; value() throws if there is none.
  std::filesystem::path Host(const std::u16string& path) { return plat::HostPathOf(path).value(); }
  // The host files behind "data\\log.edb" and "data\\logout.edb", as the existence checks after
  // opening a manager show.
  std::filesystem::path InboundFile() { return HostPath("C/ProgramData/Halvex/PTX/data/log.edb"); }
  std::filesystem::path OutboundFile() { return HostPath("C/ProgramData/Halvex/PTX/data/logout.edb"); }

  // Fixed fields, so rows differ only in time, remote address and local port; IPTo, PortFrom,
  // Flags and TCPControl are read back in the encoding test.
  static _logentry Packet(LONGLONG time, DWORD remote, USHORT localPort) {
    _logentry entry;
    entry.Time = time;
    entry.IPFrom = remote;
    entry.IPTo = 0x0200000A;
    entry.PortFrom = 0x5000;
    entry.PortTo = localPort;
    entry.Flags = 3;
    entry.TCPControl = 6;
    return entry;
  }

  // Collects every row that Query passes to the callback, through the user pointer; a zero from,
  // to, port or address leaves that filter off, and ascending FALSE gives newest first.
  static std::vector<CInboundEventItem> All(CInboundEventDataMgr& db, LONGLONG from = 0, LONGLONG to = 0,
                                            USHORT port = 0, DWORD address = 0, BOOL ascending = FALSE) {
    std::vector<CInboundEventItem> items;
    db.Query([](CInboundEventItem& item, void* user) { static_cast<std::vector<CInboundEventItem>*>(user)->push_back(item); },
             from, to, port, address, ascending, &items);
    return items;
  }
};

TEST_F(EventLogDatabase, AFreshFolderGetsTheFileItsTableAndTheVersionRow) {
  { CInboundEventDataMgr db(u"data\\log.edb", kDefaultEventLogKey); }
  ASSERT_TRUE(std::filesystem::exists(InboundFile()));
  RawDatabase raw(InboundFile());
  EXPECT_EQ(raw.Rows("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name;"),
            (std::vector<std::vector<std::string>>{{"LogEntries"}, {"LogEntriesVersion"}}));
  EXPECT_EQ(raw.Rows("SELECT VersionID, BuildNumber, typeof(BuildNumber) FROM LogEntriesVersion;"),
            (std::vector<std::vector<std::string>>{{"1", "18800", "integer"}}));
  EXPECT_EQ(raw.Number("PRAGMA page_size;"), 1024);
  EXPECT_EQ(raw.Rows("PRAGMA journal_mode;")[0][0], "delete");
}

TEST_F(EventLogDatabase, AnExistingTableIsFoundWhateverItsLetterCaseAndNothingIsMade) {
  std::filesystem::create_directories(Host(u"C:\\logs"));
  {
    RawDatabase raw(Host(u"C:\\logs") / "old.edb");
    // A table in lower case with a different column list, made before any manager opens the file.
    ASSERT_EQ(raw.Exec("CREATE TABLE logentries(EntryID INTEGER PRIMARY KEY,Time TIMESTAMP,ProcID INTEGER,"
                       "ApplicationPath VARCHAR,Type INTEGER);"),
              SQLITE_OK);
  }
  { COutboundEventDataMgr db(u"C:\\logs\\old.edb", kDefaultEventLogKey); }
  RawDatabase raw(Host(u"C:\\logs") / "old.edb");
  // Only the lower-case table is listed: the manager made neither LogEntries nor a version table.
  EXPECT_EQ(raw.Rows("SELECT name FROM sqlite_master WHERE type='table';"),
            (std::vector<std::vector<std::string>>{{"logentries"}}));
}

TEST_F(EventLogDatabase, InboundRowsKeepTheirEncodingsAndTheQueryFiltersAndOrdersThem) {
  CInboundEventDataMgr db(u"data\\log.edb", kDefaultEventLogKey);
  // 1.2.3.200 read as a little-endian signed integer is -939326975; port 443 is 47873.
  _logentry first = Packet(1000, 0xC8030201, 0xBB01);
  // Only the low 16 bits survive: 0x10005 reads back as 5.
  first.TypeCode = 0x10005;
  // The first row of a fresh file gets EntryID 1.
  const LONG id = db.Insert(CInboundEventItem(first));
  EXPECT_EQ(id, 1);
  db.Insert(CInboundEventItem(Packet(3000, 0x057100CB, 0x1600)));  // 203.0.113.5, port 22
  db.Insert(CInboundEventItem(Packet(2000, 0x08080808, 0x5000)));  // 8.8.8.8, port 80
  RawDatabase raw(InboundFile());
  // IPFrom is stored as text, the port and time as integers; the port is stored as given, so
  // 0xBB01 is 47873.
  EXPECT_EQ(raw.Rows("SELECT IPFrom, typeof(IPFrom), PortTo, typeof(PortTo), Time, typeof(Time) FROM LogEntries "
                     "WHERE EntryID=1;"),
            (std::vector<std::vector<std::string>>{{"-939326975", "text", "47873", "integer", "1000", "integer"}}));
  EXPECT_EQ(raw.Rows("SELECT IPFrom FROM LogEntries WHERE EntryID=2;")[0][0], "91291851");

  // Rows come back newest first by time, not in insert order: they were inserted as 1000, 3000,
  // 2000.
  const auto newestFirst = All(db);
  ASSERT_EQ(newestFirst.size(), 3u);
  EXPECT_EQ(newestFirst[0].Time, 3000);
  EXPECT_EQ(newestFirst[1].Time, 2000);
  EXPECT_EQ(newestFirst[2].Time, 1000);
  const CInboundEventItem& back = newestFirst[2];
  EXPECT_EQ(back.EntryId(), 1);
  EXPECT_EQ(back.EntryID, 1);
  EXPECT_EQ(back.IPFrom, 0xC8030201u);
  EXPECT_EQ(back.PortTo, 0xBB01);
  EXPECT_EQ(back.PortFrom, 0x5000);
  EXPECT_EQ(back.TypeCode, 5u) << "16 bits are read back";
  EXPECT_EQ(back.Flags, 3);
  EXPECT_EQ(back.TCPControl, 6);
  EXPECT_EQ(All(db, 0, 0, 0, 0, TRUE)[0].Time, 1000);

  struct Case {
    const char* name;
    LONGLONG from, to;
    USHORT port;
    DWORD address;
    std::vector<LONGLONG> times;
  };
  // Time bounds exclude their ends, so 1000 to 3000 leaves only 2000. The port filter compares
  // stored values: 0x1600 is 5632, and only 20480 and 47873 lie above it.
  const Case cases[] = {
      {"after 1000", 1000, 0, 0, 0, {3000, 2000}},
      {"before 3000", 0, 3000, 0, 0, {2000, 1000}},
      {"between", 1000, 3000, 0, 0, {2000}},
      {"local port above 22 as stored", 0, 0, 0x1600, 0, {2000, 1000}},
      // IpFrom is text: "91291851" and "134744072" sort above "-939326975" and below "9";
      // a numeric comparison would take "-939326975" neither way.
      {"address above 1.0.0.0 as text", 0, 0, 0, 0x00000001, {3000, 2000}},
      {"address above 9.0.0.0 as text ('9' > '1', '91291851' > '9')", 0, 0, 0, 0x00000009, {3000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<LONGLONG> times;
    for (const auto& item : All(db, c.from, c.to, c.port, c.address)) times.push_back(item.Time);
    EXPECT_EQ(times, c.times);
  }
  // A null callback stops at the first row.
  EXPECT_EQ(db.Query(nullptr, 0, 0, 0, 0, FALSE, nullptr), 0);
  // Deletes by the item's entry id, row 1.
  db.DeleteById(back);
  EXPECT_EQ(All(db).size(), 2u);
  EXPECT_TRUE(db.DeleteAll());
  EXPECT_TRUE(All(db).empty());
}

// The statements run prepared with their decimal texts bound: affinity stores what the
// literal statement stores.
TEST_F(EventLogDatabase, BoundDecimalTextsStoreWhatTheLiteralStatementStores) {
  { CInboundEventDataMgr db(u"data\\log.edb", kDefaultEventLogKey); db.Insert(CInboundEventItem(Packet(77, 0xC8030201, 0xBB01))); }
  // A second row inserted by a literal statement in which every value is quoted text.
  RawDatabase raw(InboundFile());
  ASSERT_EQ(raw.Exec("INSERT into LogEntries (TypeCode, IPFrom, IPTo, PortFrom, PortTo, Time, Flags, Status, "
                     "TCPControl, Reserved) VALUES('0', '-939326975', '33554442', '20480', '47873', '77', '3', '0', "
                     "'6', '0');"),
            SQLITE_OK);
  const auto rows = raw.Rows(
      "SELECT TypeCode, typeof(TypeCode), IPFrom, typeof(IPFrom), IPTo, typeof(IPTo), PortFrom, typeof(PortFrom), "
      "PortTo, typeof(PortTo), Time, typeof(Time), Flags, Status, TCPControl, Reserved FROM LogEntries ORDER BY EntryID;");
  ASSERT_EQ(rows.size(), 2u);
  // Equal rows, storage types included, show that the bound decimal texts go through the same
  // affinity conversions as the literal ones.
  EXPECT_EQ(rows[0], rows[1]);
  // And the filter's text comparison agrees both ways.
  EXPECT_EQ(raw.Number("SELECT count(*) FROM LogEntries WHERE '1'='1' AND IpFrom > '9' ;"), 0);
  CInboundEventDataMgr db(u"data\\log.edb", kDefaultEventLogKey);
  // Address 9 compares as '9', and neither stored '-939326975' is above it.
  EXPECT_EQ(All(db, 0, 0, 0, 9).size(), 0u);
  EXPECT_EQ(All(db, 0, 0, 0, 0xFFFFFFFF).size(), 2u) << "'-939326975' > '-1' as text";
}

TEST_F(EventLogDatabase, OutboundRowsCarryTheirPathInBase64AndTheirProtocolClass) {
  struct Case {
    const char* name;
    std::size_t length;
    BYTE type;
    std::size_t stored;
  };
  // Paths are stored as unpadded base64 of UTF-16LE: 778 characters are 1556 bytes, 518 groups of
  // 3 giving 2072 characters plus 3 for the last 2 bytes, so 2075. One character more stores
  // length 0, and 3 characters are 6 bytes and 8 characters.
  const Case cases[] = {{"778 characters, UDP", 778, 0, 2075}, {"779 characters, TCP", 779, 1, 0}, {"short", 3, 1, 8}};
  {
    COutboundEventDataMgr db(u"data\\logout.edb", kDefaultEventLogKey);
    for (const Case& c : cases) {
      _outlogentry entry;
      entry.Time = 500;
      // 0xFFFFFFFF reads back from the column as -1.
      entry.ProcID = 0xFFFFFFFF;
      SetOutboundPath(entry, std::u16string(c.length, u'p'));
      entry.Type = c.type;
      db.Insert(COutboundEventItem(entry));
    }
  }
  RawDatabase raw(OutboundFile());
  const auto rows = raw.Rows("SELECT length(ApplicationPath), Type, ProcID, Time FROM LogEntries ORDER BY EntryID;");
  ASSERT_EQ(rows.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(rows[i], (std::vector<std::string>{std::to_string(cases[i].stored), std::to_string(cases[i].type), "-1", "500"}));
  }
  // "ppp" in UTF-16LE is 70 00 70 00 70 00: "cABwAHAA" without padding.
  EXPECT_EQ(raw.Rows("SELECT ApplicationPath FROM LogEntries WHERE EntryID=3;")[0][0], "cABwAHAA");
  // "a" is 61 00 in UTF-16LE; two bytes give three characters without padding.
  EXPECT_EQ(EncodeOutboundPath(u"a"), "YQA");
}

TEST_F(EventLogDatabase, TimeZeroIsTheInsertsTimeOnThePlatformClock) {
  // Fake clock ticks are 100-ns units since 1601, so adding 42 * 10^7 ticks moves it on 42
  // seconds.
  clock().SetSystemTimeTicks(ptxtest::FakeClock::kDefaultSystemTicks + 42ULL * 10000000ULL);
  // 116444736000000000 ticks separate 1601 from 1970, so the expected Time is the clock's Unix
  // seconds plus 42.
  const LONGLONG expected = static_cast<LONGLONG>((ptxtest::FakeClock::kDefaultSystemTicks - 116444736000000000ULL) / 10000000ULL) + 42;
  CInboundEventDataMgr db(u"data\\log.edb", kDefaultEventLogKey);
  // A Time of 0 asks for the insert's own time.
  db.Insert(CInboundEventItem(Packet(0, 0x08080808, 1)));
  {
    COutboundEventDataMgr out(u"data\\logout.edb", kDefaultEventLogKey);
    out.Insert(COutboundEventItem(_outlogentry{}));
  }
  EXPECT_EQ(All(db)[0].Time, expected);
  RawDatabase raw(OutboundFile());
  EXPECT_EQ(raw.Number("SELECT Time FROM LogEntries;"), expected);
}

TEST_F(EventLogDatabase, TheFileHoldsOnlyCiphertextInWholePages) {
  {
    COutboundEventDataMgr db(u"data\\logout.edb", kDefaultEventLogKey);
    RawDatabase raw(OutboundFile());
    // A raw connection writes through the same enciphered file system while the manager holds the
    // file open.
    ASSERT_EQ(raw.Exec("CREATE TABLE Sample(t TEXT);"), SQLITE_OK);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(raw.Exec(std::string("INSERT INTO Sample VALUES('") + kMarker + "');"), SQLITE_OK);
  }
  const std::string bytes = FileBytes(OutboundFile());
  // 200 copies of the marker need several pages, and the size must be a whole number of 1024-byte
  // pages.
  ASSERT_GE(bytes.size(), 4u * 1024);
  EXPECT_EQ(bytes.size() % 1024, 0u);
  EXPECT_NE(bytes.compare(0, sizeof kPlainHeader - 1, kPlainHeader), 0);
  EXPECT_EQ(bytes.find(kMarker), std::string::npos);
  EXPECT_EQ(bytes.find("LogEntries"), std::string::npos);
  // Read back through the codec, the rows are there; plain, the file is no database.
  RawDatabase raw(OutboundFile());
  EXPECT_EQ(raw.Number("SELECT count(*) FROM Sample;"), 200);
  RawDatabase plain(OutboundFile(), "");
  EXPECT_EQ(plain.Exec("SELECT count(*) FROM sqlite_master;"), SQLITE_NOTADB);
}

TEST_F(EventLogDatabase, AFailedTransactionRollsBackFromAPlainJournalAndTheFileStaysCiphertext) {
  // The folder only: the parent of t.edb.
  const std::filesystem::path file = Host(u"C:\\logs\\t.edb").parent_path();
  std::filesystem::create_directories(file);
  RawDatabase raw(file / "t.edb");
  ASSERT_EQ(raw.Exec("CREATE TABLE T(id INTEGER PRIMARY KEY, t TEXT);"), SQLITE_OK);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(raw.Exec(std::string("INSERT INTO T(t) VALUES('") + kMarker + "');"), SQLITE_OK);
  const std::string before = FileBytes(file / "t.edb");
  // The UPDATE runs inside an open transaction, so the journal is on disk when it is read.
  ASSERT_EQ(raw.Exec("BEGIN; UPDATE T SET t='changed';"), SQLITE_OK);
  const std::string journal = FileBytes(file / "t.edb-journal");
  EXPECT_NE(journal.find(kMarker), std::string::npos) << "the journal holds the plain page images";
  // The duplicate id fails with a constraint error while the transaction stays open.
  EXPECT_EQ(raw.Exec("INSERT INTO T(id, t) VALUES(1, 'duplicate');"), SQLITE_CONSTRAINT);
  ASSERT_EQ(raw.Exec("ROLLBACK;"), SQLITE_OK);
  EXPECT_EQ(raw.Number("SELECT count(*) FROM T WHERE t='" + std::string(kMarker) + "';"), 50);
  // Rollback wrote back enciphered pages equal byte for byte, and delete journal mode removed the
  // journal.
  EXPECT_TRUE(FileBytes(file / "t.edb") == before);
  EXPECT_FALSE(std::filesystem::exists(file / "t.edb-journal"));
}

TEST_F(EventLogDatabase, AJournalLeftByAnInterruptedWriteIsPlayedBackEnciphered) {
  const std::filesystem::path folder = Host(u"C:\\logs\\t.edb").parent_path();
  std::filesystem::create_directories(folder / "copy");
  RawDatabase raw(folder / "t.edb");
  ASSERT_EQ(raw.Exec("CREATE TABLE T(id INTEGER PRIMARY KEY, t TEXT);"), SQLITE_OK);
  ASSERT_EQ(raw.Exec("BEGIN;"), SQLITE_OK);
  // 3000 rows in one transaction spread over many pages.
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(raw.Exec(std::string("INSERT INTO T(t) VALUES('") + kMarker + "');"), SQLITE_OK);
  ASSERT_EQ(raw.Exec("COMMIT;"), SQLITE_OK);
  const std::string committed = FileBytes(folder / "t.edb");
  // A small cache makes the transaction write changed pages into the file before its end.
  ASSERT_EQ(raw.Exec("PRAGMA cache_size=5; BEGIN; UPDATE T SET t='changed';"), SQLITE_OK);
  ASSERT_TRUE(FileBytes(folder / "t.edb") != committed) << "pages were written mid-transaction";
  // Copying the file and its journal mid-transaction leaves a copy with changed pages and a hot
  // journal, as after an interrupted write.
  std::filesystem::copy_file(folder / "t.edb", folder / "copy" / "t.edb");
  std::filesystem::copy_file(folder / "t.edb-journal", folder / "copy" / "t.edb-journal");
  {
    RawDatabase copy(folder / "copy" / "t.edb");
    // Opening the copy plays the journal back: all 3000 rows hold the marker again.
    EXPECT_EQ(copy.Number("SELECT count(*) FROM T WHERE t='" + std::string(kMarker) + "';"), 3000);
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "copy" / "t.edb-journal"));
  const std::string played = FileBytes(folder / "copy" / "t.edb");
  EXPECT_EQ(played.find(kMarker), std::string::npos);
  // The played file can be longer, so only its first committed.size() bytes are compared.
  EXPECT_TRUE(played.substr(0, committed.size()) == committed) << "the pages are back, enciphered as before";
  // Ends the original's open transaction; the result is not checked.
  raw.Exec("ROLLBACK;");
}

TEST_F(EventLogDatabase, TheFileSystemRefusesWriteAheadLogsAndPartialPageWrites) {
  std::filesystem::create_directories(Host(u"C:\\logs"));
  RawDatabase raw(Host(u"C:\\logs") / "w.edb");
  ASSERT_EQ(raw.Exec("CREATE TABLE T(x);"), SQLITE_OK);
  // Asking for WAL leaves the journal mode at delete.
  EXPECT_NE(raw.Rows("PRAGMA journal_mode=WAL;")[0][0], "wal");
  EXPECT_EQ(raw.Rows("PRAGMA journal_mode;")[0][0], "delete");
  // The requested map size is answered with 0, so reads go through the file system's xRead.
  EXPECT_EQ(raw.Number("PRAGMA mmap_size=1000000;"), 0);

  sqlite3_file* file = nullptr;
  // Gets the sqlite3_file so its methods can be called directly, without the pager.
  ASSERT_EQ(sqlite3_file_control(raw.Handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file), SQLITE_OK);
  ASSERT_NE(file, nullptr);
  BYTE buffer[2048] = {};
  // Writes must be whole pages at page offsets: 100 bytes at 0 and 1024 bytes at 512 both fail.
  EXPECT_EQ(file->pMethods->xWrite(file, buffer, 100, 0), SQLITE_IOERR_WRITE);
  EXPECT_EQ(file->pMethods->xWrite(file, buffer, 1024, 512), SQLITE_IOERR_WRITE);
  // The 100-byte header alone reads deciphered; past the end stays zero-filled.
  ASSERT_EQ(file->pMethods->xRead(file, buffer, 100, 0), SQLITE_OK);
  EXPECT_EQ(std::memcmp(buffer, kPlainHeader, sizeof kPlainHeader - 1), 0);
  sqlite3_int64 size = 0;
  ASSERT_EQ(file->pMethods->xFileSize(file, &size), SQLITE_OK);
  std::memset(buffer, 0xAA, sizeof buffer);
  // Starts 100 bytes into the last page, so 924 bytes exist; the other 576 are zero-filled over
  // the 0xAA fill and the read reports SQLITE_IOERR_SHORT_READ.
  EXPECT_EQ(file->pMethods->xRead(file, buffer, 1500, size - 1024 + 100), SQLITE_IOERR_SHORT_READ);
  EXPECT_TRUE(std::all_of(buffer + 924, buffer + 1500, [](BYTE b) { return b == 0; }));
}

TEST_F(EventLogDatabase, AKeySetInTheRegistryOpensOnlyItsOwnFiles) {
  // 64 hex digits in mixed case; ReadEventLogKey returns them as written.
  const std::string other = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";
  const std::u16string wide(other.begin(), other.end());
  ASSERT_EQ(WriteRegistryValue(HKEY_LOCAL_MACHINE, kPtxProductKey, kEventLogKeyValue, REG_SZ, wide.c_str(),
                               static_cast<DWORD>((wide.size() + 1) * 2), kRegValueEnciphered),
            ERROR_SUCCESS);
  EXPECT_EQ(ReadEventLogKey(), other);
  {
    CInboundEventDataMgr db(u"data\\log.edb", ReadEventLogKey());
    db.Insert(CInboundEventItem(Packet(5, 0x08080808, 1)));
  }
  RawDatabase withDefault(InboundFile());
  // Under the built-in key the file is no database.
  EXPECT_EQ(withDefault.Exec("SELECT count(*) FROM LogEntries;"), SQLITE_NOTADB);
  RawDatabase withItsKey(InboundFile(), other);
  EXPECT_EQ(withItsKey.Number("SELECT count(*) FROM LogEntries;"), 1);
}

TEST_F(EventLogDatabase, ARegistryKeyThatIsNoKeyFallsBackToTheBuiltInOne) {
  const std::u16string bad = u"not a key";
  ASSERT_EQ(WriteRegistryValue(HKEY_LOCAL_MACHINE, kPtxProductKey, kEventLogKeyValue, REG_SZ, bad.c_str(),
                               static_cast<DWORD>((bad.size() + 1) * 2), kRegValueEnciphered),
            ERROR_SUCCESS);
  // A value that is no key gives the built-in key rather than a failure.
  EXPECT_EQ(ReadEventLogKey(), kDefaultEventLogKey);
}

TEST_F(EventLogDatabase, ALogTheKeyCannotReadIsSetAsideWholeAndANewOneStarted) {
  ptxtest::LogCapture log;
  struct Case {
    const char* name;
    bool damage;  // else another key
  };
  // The first case writes a log under a key of 64 '1' digits and opens it with the built-in key;
  // the second changes one byte at offset 3, inside the first page, of a log made with the
  // built-in key.
  for (const Case c : {Case{"another key", false}, Case{"a damaged first page", true}}) {
    SCOPED_TRACE(c.name);
    {
      CInboundEventDataMgr db(u"data\\log.edb", c.damage ? std::string(kDefaultEventLogKey) : std::string(64, '1'));
      db.Insert(CInboundEventItem(Packet(5, 0x08080808, 1)));
    }
    if (c.damage) {
      std::fstream file(InboundFile(), std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(3);
      file.put('\x5A');
    }
    const std::string old = FileBytes(InboundFile());
    CInboundEventDataMgr db(u"data\\log.edb", kDefaultEventLogKey);
    // The reopened manager starts empty, the old file having been moved aside.
    EXPECT_TRUE(All(db).empty());
    db.Insert(CInboundEventItem(Packet(6, 0x08080808, 1)));
    EXPECT_EQ(All(db).size(), 1u);
  }
  // Both old files are kept, under names of their own.
  EXPECT_TRUE(std::filesystem::exists(InboundFile().string() + ".bad"));
  // The first set-aside takes .bad; the second finds that name taken and uses .1.bad.
  EXPECT_TRUE(std::filesystem::exists(InboundFile().string() + ".1.bad"));
  const auto lines = log.LinesOf(u"CSqliteDataMgr::Open");
  ASSERT_EQ(lines.size(), 2u);
  // Two lines, one per set-aside; the first has level 2 and the message checked below.
  EXPECT_EQ(lines[0].level, 2);
  EXPECT_EQ(lines[0].message, "The event log C:\\ProgramData\\Halvex\\PTX\\data\\log.edb cannot be read with its key; it "
                              "is kept as C:\\ProgramData\\Halvex\\PTX\\data\\log.edb.bad and a new log is started");
}

TEST_F(EventLogDatabase, ABusyDatabaseIsGivenUpAfterTwoSecondsOfThePlatformClock) {
  CInboundEventDataMgr db(u"data\\log.edb", kDefaultEventLogKey);
  RawDatabase other(InboundFile());
  ASSERT_EQ(other.Exec("BEGIN EXCLUSIVE;"), SQLITE_OK);
  const ULONGLONG start = GetTickCount64();
  {
    // The pump moves the fake clock on in 50 ms steps, so the busy wait can run out.
    ptxtest::ClockPump pump(clock(), std::chrono::milliseconds(50));
    try {
      db.Insert(CInboundEventItem(Packet(1, 0x08080808, 1)));
      ADD_FAILURE() << "written while another connection held the database";
    } catch (const CSqliteException& error) {
      EXPECT_EQ(error.Code(), SQLITE_BUSY);
    }
  }
  // At least kBusyTimeoutMs of platform ticks passed before the insert gave up.
  EXPECT_GE(GetTickCount64() - start, CSqliteDataMgr::kBusyTimeoutMs);
  ASSERT_EQ(other.Exec("COMMIT;"), SQLITE_OK);
  db.Insert(CInboundEventItem(Packet(1, 0x08080808, 1)));
  // Only the second insert is there; the refused one left no row.
  EXPECT_EQ(All(db).size(), 1u);
}

// The path reaches SQLite as UTF-8, whatever code page the thread has: folders and names
// outside ASCII hold the log under the names written.
TEST_F(EventLogDatabase, APathOutsideAsciiOpensUnderTheNameWritten) {
  const std::u16string path = u"C:\\Journaux d'\u00E9v\u00E9nements\\J\u00F6rg\\\u30ED\u30B0.edb";
  std::filesystem::create_directories(Host(path).parent_path());
  {
    CInboundEventDataMgr db(path.c_str(), kDefaultEventLogKey);
    db.Insert(CInboundEventItem(Packet(1, 0x08080808, 1)));
  }
  ASSERT_TRUE(std::filesystem::exists(Host(path)));
  // Exactly one entry in the folder, under the name written.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Host(path).parent_path()), {}), 1)
      << "no second file under a mangled name";
  CInboundEventDataMgr reopened(path.c_str(), kDefaultEventLogKey);
  EXPECT_EQ(All(reopened).size(), 1u);
}

TEST_F(EventLogDatabase, AFileThatCannotBeOpenedThrowsTheOpensError) {
  std::filesystem::create_directories(Host(u"C:\\logs"));
  try {
    CInboundEventDataMgr db(u"C:\\logs\\missing\\t.edb", kDefaultEventLogKey);
    FAIL() << "opened a log in a folder that is not there";
  } catch (const CSqliteException& error) {
    EXPECT_EQ(error.Code(), SQLITE_CANTOPEN);
    // The message carries the path as given.
    EXPECT_NE(error.Message().find(u"unable to open database: C:\\logs\\missing\\t.edb"), std::u16string::npos);
  }
}

// A query that finds the log damaged sets it aside (every byte kept) and the next row
// goes to a new log.
TEST_F(EventLogDatabase, AQueryOfALogDamagedWhileOpenSetsItAsideAndTheNextRowGoesToANewLog) {
  CInboundEventDataMgr db(u"data\\log.edb", kDefaultEventLogKey);
  for (int i = 0; i < 200; ++i) db.Insert(CInboundEventItem(Packet(5, 0x08080808, 1)));
  // Noise of the file's own length, a fixed pattern written over every byte from offset 0.
  std::string noise(std::filesystem::file_size(InboundFile()), '\0');
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>(i * 7919 % 251);
  {
    std::fstream file(InboundFile(), std::ios::in | std::ios::out | std::ios::binary);
    file.write(noise.data(), static_cast<std::streamsize>(noise.size()));
  }
  try {
    All(db);
    FAIL() << "a damaged log answered";
  } catch (const CSqliteException& error) {
    EXPECT_TRUE(CSqliteDataMgr::IsUnreadable(error.Code())) << error.Code();
  }
  // The set-aside file holds exactly the noise.
  EXPECT_TRUE(FileBytes(InboundFile().string() + ".bad") == noise);
  db.Insert(CInboundEventItem(Packet(6, 0x08080808, 1)));
  // Only the row inserted after the failure is found.
  EXPECT_EQ(All(db).size(), 1u);
}

}  // namespace
}  // namespace engine_test
