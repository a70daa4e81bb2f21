// The event logs against what another program may do to them: a reader that holds a log,
// a file in the logs' folder's place, files damaged or put in a log's place, a journal
// left beside one. Every row is written (of those that wait, at most a bound, the
// newest), what cannot serve as a log is kept aside whole with its journal, a writer that
// waits holds up nobody who queues, and the logs' folder is the service's alone to create
// files in.
#include "engine/events/log_file_access.h"
#include "engine/tests/event_log_fixture.h"
#include "engine/tests/log_access_records.h"
#include "shared/base/init_com.h"
#include "shared/tests/access_entries.h"
#include "shared/tests/logging/log_capture.h"

#include <eventbroker/stand_in.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/patience.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace engine_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr ULONGLONG kFirstNew = 7000;  // the time of the rows written after the harm

class HostileEventLogs : public ptxtest::MachineTest {
 protected:
  fs::path DataFolder() { return HostPath("C/ProgramData/Halvex/PTX/data"); }
  fs::path InboundFile() { return DataFolder() / "log.edb"; }
  fs::path OutboundFile() { return DataFolder() / "logout.edb"; }

  // Rows of the log from `from` on; -1 when the log cannot be read.
  static long long RowsFrom(const fs::path& file, ULONGLONG from = 0) {
    RawDatabase raw(file);
    return raw.Number("SELECT count(*) FROM LogEntries WHERE Time >= " + std::to_string(from) + ";");
  }
  // The inbound log holding `rows` rows (times 100 on).
  static void WriteInboundLog(int rows) {
    CLogFileAccessInbound inbound;
    for (int i = 0; i < rows; ++i) inbound.AddEvent(BlockedPacket({8, 8, 8, 8}, 100 + i));
    inbound.Flush();
  }
  // One of the two logs as the tables drive it: its file, a row added (at time `t`), the
  // rows that wait, and a flush.
  struct Log {
    const char* name;
    fs::path file;
    std::function<void(ULONGLONG t)> add;
    std::function<std::size_t()> pending;
    std::function<void()> flush;
  };
  Log Inbound(CLogFileAccessInbound& log, const char* name = "inbound") {
    return {name, InboundFile(), [&log](ULONGLONG t) { log.AddEvent(BlockedPacket({8, 8, 8, 8}, t)); },
            [&log] { return log.PendingCount(); }, [&log] { log.Flush(); }};
  }
  Log Outbound(CLogFileAccessOutbound& log, const char* name = "outbound") {
    return {name, OutboundFile(), [&log](ULONGLONG t) { log.AddEvent(BlockedProgram(6, t), t, FALSE, 0); },
            [&log] { return log.PendingCount(); }, [&log] { log.Flush(); }};
  }
  enum class Harm { kNoise, kFlip, kZero };
  // Overwrites `length` bytes of page `page` (from 1) of the inbound log in place.
  void Damage(std::size_t page, std::size_t offset, std::size_t length, Harm harm) {
    std::fstream file(InboundFile(), std::ios::in | std::ios::out | std::ios::binary);
    std::mt19937 random(94);
    for (std::size_t i = 0; i < length; ++i) {
      const auto at = static_cast<std::streamoff>((page - 1) * 1024 + offset + i);
      char byte = 0;
      file.seekg(at);
      file.get(byte);
      file.seekp(at);
      file.put(harm == Harm::kNoise  ? static_cast<char>(random())
               : harm == Harm::kFlip ? static_cast<char>(~byte)
                                     : '\0');
    }
  }

  CInitCom com;
  eventbroker_stand_in::ScopedEventBroker broker;  // without handlers: the events go nowhere
};

// The journal the library would leave holding `page` as the plain image of page 1 of a
// one-page database: a header padded to 512 bytes, then one record (page number, page,
// checksum).
std::string JournalOfFirstPage(const std::string& page) {
  constexpr std::uint32_t kNonce = 0x5EED0094;
  std::string journal(512, '\0');
  const auto put = [](std::string& into, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) into[at + i] = static_cast<char>(value >> (24 - 8 * i));
  };
  const unsigned char magic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
  std::memcpy(journal.data(), magic, sizeof magic);
  put(journal, 8, 1);  // records
  put(journal, 12, kNonce);
  put(journal, 16, 1);  // pages before the write
  put(journal, 20, 512);
  put(journal, 24, 1024);
  std::string record(4, '\0');
  put(record, 0, 1);
  record += page;
  std::uint32_t sum = kNonce;
  for (int i = 1024 - 200; i > 0; i -= 200) sum += static_cast<unsigned char>(page[static_cast<std::size_t>(i)]);
  record.resize(record.size() + 4);
  put(record, record.size() - 4, sum);
  return journal + record;
}

TEST_F(HostileEventLogs, RowsWaitWhileAReaderHoldsTheLogAndAllAreWrittenOnceItLetsGo) {
  ptxtest::LogCapture log;
  CLogFileAccessInbound inbound;
  CLogFileAccessOutbound outbound;
  struct Case : Log {
    std::size_t events;
    std::size_t capacity;
  };
  const Case cases[] = {
      {Inbound(inbound), 484, CLogFileAccessInbound::kCapacity},
      {Outbound(outbound, "outbound, past its capacity"), 75, CLogFileAccessOutbound::kCapacity},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (ULONGLONG t = 1; t <= 20; ++t) c.add(t);  // the log exists, with some rows
    c.flush();
    const long long before = RowsFrom(c.file);
    ASSERT_GT(before, 0);
    {
      RawDatabase reader(c.file);
      ASSERT_EQ(reader.Exec("BEGIN; SELECT count(*) FROM LogEntries;"), SQLITE_OK);
      {
        ptxtest::ClockPump pump(clock(), 20ms);
        for (std::size_t i = 0; i < c.events; ++i) c.add(kFirstNew + i);
      }
      EXPECT_EQ(c.pending(), std::min(c.events, c.capacity)) << "what the capacity holds waits";
      EXPECT_EQ(RowsFrom(c.file, kFirstNew), 0);
      ASSERT_EQ(reader.Exec("COMMIT;"), SQLITE_OK);
    }
    clock().Advance(std::chrono::milliseconds(CLogFileAccessInbound::kRetryAfterMs));
    c.add(kFirstNew + c.events);  // the next row after the retry time takes them all along
    EXPECT_EQ(c.pending(), 0u);
    EXPECT_EQ(RowsFrom(c.file, kFirstNew), static_cast<long long>(std::min(c.events + 1, c.capacity)));
    EXPECT_EQ(RowsFrom(c.file), before + static_cast<long long>(std::min(c.events + 1, c.capacity)));
  }
  // Said once per log that could not be written, once for the rows dropped, and the
  // count when it could be written again.
  std::vector<std::string> lines;
  for (const auto& line : log.LinesOf(u"CLogFileAccess::WriteEntry")) lines.push_back(line.message);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind("Event log data\\log.edb cannot be written now (database is locked, error 5)", 0), 0u)
      << lines[0];
  EXPECT_EQ(lines[1].rfind("Event log data\\logout.edb cannot be written now", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2],
            "Event log data\\logout.edb: more than 60 rows wait to be written; the oldest are dropped until "
            "it can be written");
  EXPECT_EQ(lines[3],
            "Event log data\\logout.edb: 0 events dropped while the log was busy, 16 rows could not be "
            "written");
}

// A log that cannot be opened now (something else holds its folder's name): its rows wait,
// at most 1,000 inbound or 60 outbound, the oldest dropped past that, and the write is
// tried again 5 s of the platform clock after it failed, with every row that waits.
TEST_F(HostileEventLogs, RowsWaitForALogThatCannotBeOpenedUpToTheBoundAndGoInFiveSecondsAfterTheFailure) {
  CLogFileAccessInbound inbound;
  CLogFileAccessOutbound outbound;
  struct Case : Log {
    std::size_t bound;
  };
  const Case cases[] = {{Inbound(inbound), 1000}, {Outbound(outbound), 60}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(DataFolder());
    fs::create_directories(DataFolder().parent_path());
    std::ofstream(DataFolder()) << "not the logs' folder";
    ULONGLONG next = kFirstNew;
    while (next < kFirstNew + c.bound + 5) c.add(next++);  // the first write due fails
    EXPECT_EQ(c.pending(), c.bound);
    fs::remove(DataFolder());
    clock().Advance(4999ms);
    c.add(next++);
    EXPECT_EQ(c.pending(), c.bound) << "not tried again yet";
    EXPECT_FALSE(fs::exists(c.file));
    clock().Advance(1ms);
    c.add(next++);
    EXPECT_EQ(c.pending(), 0u);
    RawDatabase raw(c.file);
    EXPECT_EQ(raw.Rows("SELECT count(*), min(Time), max(Time) FROM LogEntries;"),
              (std::vector<std::vector<std::string>>{
                  {std::to_string(c.bound), std::to_string(next - c.bound), std::to_string(next - 1)}}))
        << "the newest rows";
  }
}

// A writer that waits for a busy database does so without the log's mutex: another event
// is queued meanwhile at once.
TEST_F(HostileEventLogs, AWriterWaitingForABusyLogHoldsUpNobodyWhoQueues) {
  CLogFileAccessInbound inbound;
  inbound.AddEvent(BlockedPacket({8, 8, 8, 8}, 1));
  inbound.Flush();
  RawDatabase reader(InboundFile());
  ASSERT_EQ(reader.Exec("BEGIN; SELECT count(*) FROM LogEntries;"), SQLITE_OK);
  for (ULONGLONG t = 0; t < CLogFileAccessInbound::kFlushAbove; ++t)
    inbound.AddEvent(BlockedPacket({8, 8, 8, 8}, 10 + t));
  std::future<void> writer;
  std::future<void> queuer;
  // However the test ends, the clock moves on until both have returned (a writer waits at
  // most 2 s of it for a busy log).
  struct Finish {
    ptxtest::FakeClock& clock;
    std::future<void>& writer;
    std::future<void>& queuer;
    ~Finish() {
      ptxtest::ClockPump pump(clock, 50ms);
      for (auto* done : {&writer, &queuer})
        if (done->valid()) done->wait();
    }
  } finish{clock(), writer, queuer};
  // The batch's last row writes it; the fake clock stands still, so the writer waits.
  writer = std::async(std::launch::async, [&] { inbound.AddEvent(BlockedPacket({8, 8, 8, 8}, 500)); });
  // Once the writer holds the reserved lock its rows are in and its commit waits (looked at
  // without taking a lock, which would hold the writer up instead).
  sqlite3_file* file = nullptr;
  ASSERT_EQ(sqlite3_file_control(reader.Handle(), "main", SQLITE_FCNTL_FILE_POINTER, &file), SQLITE_OK);
  ASSERT_TRUE(ptxtest::Eventually([&] {
    int reserved = 0;
    return file->pMethods->xCheckReservedLock(file, &reserved) == SQLITE_OK && reserved != 0;
  }));
  queuer = std::async(std::launch::async, [&] { inbound.AddEvent(BlockedPacket({8, 8, 8, 8}, 501)); });
  EXPECT_EQ(queuer.wait_for(10s), std::future_status::ready) << "the log's mutex is held while the writer waits";
  {
    ptxtest::ClockPump pump(clock(), 50ms);
    writer.wait();
    queuer.wait();
  }
  ASSERT_EQ(reader.Exec("COMMIT;"), SQLITE_OK);
  inbound.Flush();
  EXPECT_EQ(RowsFrom(InboundFile()), 1 + static_cast<long long>(CLogFileAccessInbound::kFlushAbove) + 2);
}

// What lies in the log's place when the service opens it: the log is kept aside whole and
// the rows go to a new one.
TEST_F(HostileEventLogs, WhatCannotServeAsALogIsKeptAsideWholeAndEveryRowWritten) {
  enum class Kept { kBytes, kFolder, kLink };
  const struct {
    const char* name;
    std::function<void()> harm;
    Kept kept;
  } cases[] = {
      {"page 2 overwritten with noise", [&] { Damage(2, 0, 1024, Harm::kNoise); }, Kept::kBytes},
      {"16 bytes flipped on pages 4 to 14",
       [&] {
         for (std::size_t p = 4; p <= 14; ++p) Damage(p, 500, 16, Harm::kFlip);
       },
       Kept::kBytes},
      {"the first page zeroed", [&] { Damage(1, 0, 1024, Harm::kZero); }, Kept::kBytes},
      {"a journal beside it whose first page is no database",
       [&] {
         std::ofstream(InboundFile().string() + "-journal", std::ios::binary)
             << JournalOfFirstPage(std::string(1024, '\0'));
       },
       Kept::kBytes},
      {"a folder in its place", [&] { fs::remove(InboundFile()), fs::create_directories(InboundFile() / "inner"); },
       Kept::kFolder},
      {"a dangling link in its place",
       [&] { fs::remove(InboundFile()), fs::create_symlink(DataFolder() / "gone" / "log.edb", InboundFile()); },
       Kept::kLink},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ptxtest::LogCapture log;
    WriteInboundLog(1000);
    c.harm();
    const std::string harmed = c.kept == Kept::kBytes ? FileBytes(InboundFile()) : std::string();
    const fs::path journal = InboundFile().string() + "-journal";
    const std::optional<std::string> harmedJournal =
        fs::exists(journal) ? std::optional(FileBytes(journal)) : std::nullopt;
    {
      CLogFileAccessInbound inbound;
      for (ULONGLONG i = 0; i <= CLogFileAccessInbound::kFlushAbove; ++i)
        inbound.AddEvent(BlockedPacket({8, 8, 8, 8}, kFirstNew + i));
      EXPECT_EQ(inbound.PendingCount(), 0u);
    }
    EXPECT_EQ(RowsFrom(InboundFile()), static_cast<long long>(CLogFileAccessInbound::kFlushAbove) + 1);
    const fs::path aside = InboundFile().string() + ".bad";
    switch (c.kept) {
      case Kept::kBytes:
        EXPECT_TRUE(FileBytes(aside) == harmed)
            << "kept: " << FileBytes(aside).size() << " of " << harmed.size() << " bytes";
        break;
      case Kept::kFolder:
        EXPECT_TRUE(fs::is_directory(aside / "inner"));
        break;
      case Kept::kLink:
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(aside)));
        break;
    }
    // A journal beside it is kept beside it.
    const fs::path asideJournal = aside.string() + "-journal";
    if (harmedJournal) {
      EXPECT_TRUE(fs::exists(asideJournal) && FileBytes(asideJournal) == *harmedJournal) << "its journal is kept too";
    } else {
      EXPECT_FALSE(fs::exists(asideJournal));
    }
    EXPECT_FALSE(fs::exists(journal)) << "the new log has none";
    const auto lines = log.LinesOf(u"CSqliteDataMgr::Open");
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().message.find("; it is kept as C:\\ProgramData\\Halvex\\PTX\\data\\log.edb.bad and a new log "
                                        "is started"),
              std::string::npos)
        << lines.back().message;
    fs::remove_all(DataFolder());
  }
}

TEST_F(HostileEventLogs, ALogDamagedWhileInUseIsKeptAsideAndTheWaitingRowsGoToANewOne) {
  CLogFileAccessInbound inbound;
  for (ULONGLONG i = 0; i <= CLogFileAccessInbound::kFlushAbove; ++i)
    inbound.AddEvent(BlockedPacket({8, 8, 8, 8}, 100 + i));
  ASSERT_EQ(inbound.PendingCount(), 0u);
  // Its bytes overwritten in place while the service holds it open.
  const auto size = fs::file_size(InboundFile());
  Damage(1, 0, size, Harm::kNoise);
  const std::string noise = FileBytes(InboundFile());
  for (ULONGLONG i = 0; i <= CLogFileAccessInbound::kFlushAbove; ++i)
    inbound.AddEvent(BlockedPacket({8, 8, 8, 8}, kFirstNew + i));
  EXPECT_EQ(inbound.PendingCount(), 0u);
  EXPECT_EQ(RowsFrom(InboundFile()), static_cast<long long>(CLogFileAccessInbound::kFlushAbove) + 1);
  EXPECT_TRUE(FileBytes(InboundFile().string() + ".bad") == noise);
}

// A journal beside a log is played back when it opens, as the library's format has it:
// what keeps a planted one out is that only the service's account and administrators may
// create files in the logs' folder, whatever the file mode mask the folder was made under.
TEST_F(HostileEventLogs, OnlyTheServiceMayCreateFilesInTheLogsFolder) {
  fs::create_directories(DataFolder());
  fs::permissions(DataFolder(), fs::perms::all);
  WriteInboundLog(10);
  fs::permissions(InboundFile(), fs::perms(0666));
  WriteInboundLog(10);  // opened again
  constexpr fs::perms kOthersWrite = fs::perms::group_write | fs::perms::others_write;
  EXPECT_EQ(fs::status(DataFolder()).permissions() & kOthersWrite, fs::perms::none);
  EXPECT_EQ(fs::status(InboundFile()).permissions() & kOthersWrite, fs::perms::none);
  EXPECT_NE(fs::status(InboundFile()).permissions() & fs::perms::others_read, fs::perms::none) << "users still read";
  // Everyone is dropped from the lists; Authenticated Users may read and list (0x1200A9),
  // the folder's entry passed on to what it holds.
  const struct {
    std::u16string path;
    const char* users;
  } lists[] = {{u"C:\\ProgramData\\Halvex\\PTX\\data", "Authenticated Users 0 0x1200A9 3"},
               {u"C:\\ProgramData\\Halvex\\PTX\\data\\log.edb", "Authenticated Users 0 0x1200A9 0"}};
  for (const auto& list : lists) {
    const auto entries = ptxtest::AccessEntries(list.path);
    EXPECT_EQ(
        std::count_if(entries.begin(), entries.end(), [](const std::string& e) { return e.starts_with("Everyone"); }),
        0);
    EXPECT_EQ(std::count(entries.begin(), entries.end(), list.users), 1) << testing::PrintToString(entries);
  }

  // Who may plant one has it played back; the log says so.
  ptxtest::LogCapture log;
  std::string emptyDatabase;
  {
    const fs::path plain = root() / "empty.db";
    RawDatabase raw(plain, "");
    ASSERT_EQ(raw.Exec("PRAGMA page_size=1024; PRAGMA user_version=1;"), SQLITE_OK);
    emptyDatabase = FileBytes(plain).substr(0, 1024);
  }
  std::ofstream(InboundFile().string() + "-journal", std::ios::binary) << JournalOfFirstPage(emptyDatabase);
  WriteInboundLog(1);
  EXPECT_EQ(RowsFrom(InboundFile()), 1);
  const auto lines = log.LinesOf(u"CSqliteDataMgr::Open");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message,
            "The event log C:\\ProgramData\\Halvex\\PTX\\data\\log.edb was left in the middle of a "
            "write; its journal is played back");
}

}  // namespace
}  // namespace engine_test
