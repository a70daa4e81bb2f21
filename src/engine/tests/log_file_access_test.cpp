// The event logs' access: each record is queued for its log and raised to the suite's
// handlers (called without the log's mutex held; a handler in a library of its own reads
// every record field at its offset); batches reach the enciphered databases, the size is judged by the pages in use,
// rows pending at the engine's stop are written, and an event dropped at the mutex is logged.
#include "engine/events/log_file_access.h"
#include "engine/service/svc_core.h"
#include "engine/tests/event_log_fixture.h"
#include "engine/tests/log_access_records.h"
#include "shared/base/init_com.h"
#include "shared/tests/logging/log_capture.h"

#include "engine/tests/libs/event_record_reader.h"

#include <eventbroker/stand_in.h>
#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/patience.h>
#include <ptxtest/registry.h>
#include <ptxtest/stack_object.h>
#include <win32/text/utf.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace engine_test {
namespace {

// Whether another thread can take `mutex` now (it lets it go again at once).
bool FreeForOthers(HANDLE mutex) {
  // The probe runs on a fresh thread because a Win32 mutex is recursive: the thread that already
  // owns it would get WAIT_OBJECT_0 again and report the log free even while it is held. get()
  // blocks until that thread has answered.
  return std::async(std::launch::async, [mutex] {
           if (WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0) return false;
           ReleaseMutex(mutex);
           return true;
         }).get();
}

// A handler of the inbound and outbound blocked events that looks, while it is called,
// whether the log's mutex is free for other writers.
class ProbingHandler final : public ptxtest::StackObject<IHvFWBlockedIncomingEvent3, IHvFWBlockedOutgoingEvent> {
 public:
  // Both events share one probe, so `calls` counts inbound and outbound raises together across the
  // test.
  STDMETHODIMP OnBlockedIncomingEvent3(ULONG, HVFW_EVENT_BLOCKED3*) override { return Probe(); }
  STDMETHODIMP OnBlockedOutgoingEvent(HVFW_BLOCKED_APPLICATION*) override { return Probe(); }

  // Set by the test to the log under test before each AddEvent; Probe passes it to FreeForOthers
  // on every call.
  HANDLE mutex = nullptr;
  // Atomic because the count is incremented inside the handler call and read by the test's
  // EXPECTs.
  std::atomic<int> calls{0};
  std::atomic<int> callsWithTheLogFree{0};

 private:
  HRESULT Probe() {
    ++calls;
    if (FreeForOthers(mutex)) ++callsWithTheLogFree;
    return S_OK;
  }
};

class LogFileAccess : public ptxtest::MachineTest {
 protected:
  CInitCom com;
  ProbingHandler handler;  // outlives the broker and the logs, which hold references
  eventbroker_stand_in::ScopedEventBroker broker;
};

TEST_F(LogFileAccess, HandlersAreCalledWithoutTheLogsMutexAndTheRecordIsWritten) {
  // The casts pick which interface pointer the broker hands out; ProbingHandler derives from both
  // interfaces, so a plain conversion to one IUnknown would be ambiguous.
  broker.SetHandler(u"{F8C46E6E-FB7F-41e6-91D8-8383D072B027}", static_cast<IHvFWBlockedIncomingEvent3*>(&handler));
  broker.SetHandler(u"{28A69DCA-188E-4b07-9642-CCCC37159903}", static_cast<IHvFWBlockedOutgoingEvent*>(&handler));
  {
    CLogFileAccessInbound inbound;
    handler.mutex = inbound.Mutex();
    FireCoreTrafficEvent record;
    record.reason = 1;
    record.source = MakeFireAddress(4, {203, 0, 113, 9});
    record.destination = MakeFireAddress(4, {10, 0, 0, 2});
    EXPECT_EQ(inbound.AddEvent(record), TRUE);
    EXPECT_EQ(handler.calls, 1);
    // Equal to `calls` only if every probe found the mutex free, i.e. AddEvent raised the event
    // after letting the mutex go.
    EXPECT_EQ(handler.callsWithTheLogFree, 1);
    // Raised at once yet still queued: one row waits for a later batch write.
    EXPECT_EQ(inbound.PendingCount(), 1u);
    inbound.ResetEventHandlers(TRUE);
  }
  {
    CLogFileAccessOutbound outbound;
    handler.mutex = outbound.Mutex();
    BlockedAppEntry record;
    record.path = u"C:\\Apps\\mail.exe";
    record.direction = 2;  // outbound
    // The tallies keep running from the inbound block, so this single outbound event brings both
    // to 2.
    EXPECT_EQ(outbound.AddEvent(record, 1000, TRUE, 0), TRUE);
    EXPECT_EQ(handler.calls, 2);
    EXPECT_EQ(handler.callsWithTheLogFree, 2);
    EXPECT_EQ(outbound.PendingCount(), 1u);
    outbound.ResetEventHandlers(TRUE);
  }
  // Cleared only after both logs left their scopes, so no log can still raise into the handler
  // once the broker drops it.
  broker.SetHandler(u"{F8C46E6E-FB7F-41e6-91D8-8383D072B027}", nullptr);
  broker.SetHandler(u"{28A69DCA-188E-4b07-9642-CCCC37159903}", nullptr);
}

// ---- The handlers' view and the logs' rows ----------------------------------------------

constexpr char16_t kIncoming3Id[] = u"{F8C46E6E-FB7F-41e6-91D8-8383D072B027}";
constexpr char16_t kIncomingIPv6Id[] = u"{6AF5EAB4-794C-4982-BF83-03946F117CD6}";
constexpr char16_t kIntrusionId[] = u"{3C1E000D-CAAB-467c-9E94-863FA0D187DE}";
constexpr char16_t kOutgoingId[] = u"{28A69DCA-188E-4b07-9642-CCCC37159903}";
constexpr char16_t kApplicationId[] = u"{E16DB5F0-13E8-4536-ACA7-FC340AF64A2A}";

// One event as the reader library reported it, copied field by field in Events(); a kind that does
// not use a field leaves whatever the reader filled there.
struct Seen {
  std::string kind;
  ULONG count = 0;
  ULONG time = 0, source = 0, destination = 0, sourcePort = 0, destinationPort = 0, flags = 0, exCode = 0;
  BYTE source6[16] = {}, destination6[16] = {};
  std::u16string path, md5;
  USHORT promptType = 0;
  BYTE hash[16] = {};
  ULONG permission = 0;
};

// The suite's handler of every event of the two logs, in a library of its own that reads
// each record field at its byte offset: registered as the reader class's in-process
// server and created through COM, as the broker's handlers are.
class LibraryHandler {
 public:
  // Fails the current test when the library cannot be had.
  void Load() {
    // The built reader library is copied into the suite's folder, the path later written as its
    // in-process server.
    const std::u16string library = ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_EVENT_RECORD_READER),
                                                           u"C:\\Program Files\\Halvex\\Suite");
    HKEY key = nullptr;
    // COM finds an in-process server through the default value of its class key's InprocServer32
    // subkey under HKEY_CLASSES_ROOT.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{50585450-0052-0000-0000-0000000000C1}\\InprocServer32", 0,
                              nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // REG_SZ data is given in bytes and must include the terminating null, hence the appended
    // u'\0' before converting.
    const std::vector<BYTE> path = ptxtest::Utf16Bytes(library + u'\0');
    const LONG written = RegSetValueExW(key, nullptr, 0, REG_SZ, path.data(), static_cast<DWORD>(path.size()));
    // Closed before the assertion: a failed ASSERT returns from Load at once and would otherwise
    // leave the key open.
    RegCloseKey(key);
    ASSERT_EQ(written, ERROR_SUCCESS);
    ASSERT_EQ(reader_.CoCreateInstance(CLSID_EventRecordReader), S_OK);
  }
  // The object as the broker hands it out (null until loaded).
  IUnknown* Object() const { return reader_.p; }
  // A snapshot taken now: empty when the reader was never loaded or Count fails, and cut short at
  // the first Event that fails, keeping the events read before it.
  std::vector<Seen> Events() const {
    std::vector<Seen> events;
    ULONG count = 0;
    if (reader_ == nullptr || FAILED(reader_->Count(&count))) return events;
    for (ULONG i = 0; i < count; ++i) {
      RecordedEvent read{};
      if (FAILED(reader_->Event(i, &read))) break;
      Seen& seen = events.emplace_back();
      seen.kind = read.kind;
      seen.count = read.count;
      seen.time = read.time;
      seen.source = read.source;
      seen.destination = read.destination;
      seen.sourcePort = read.sourcePort;
      seen.destinationPort = read.destinationPort;
      seen.flags = read.flags;
      seen.exCode = read.exCode;
      std::memcpy(seen.source6, read.source6, 16);
      std::memcpy(seen.destination6, read.destination6, 16);
      seen.path = read.path;
      seen.md5 = read.md5;
      seen.promptType = read.promptType;
      std::memcpy(seen.hash, read.hash, 16);
      seen.permission = read.permission;
    }
    return events;
  }

 private:
  ATL::CComPtr<IRecordedEvents> reader_;
};

class EventLogAccess : public ptxtest::MachineTest {
 protected:
  void SetUp() override {
    // Load's ASSERTs only return from Load itself; this wrapper stops SetUp too, so no handler is
    // registered when loading failed.
    ASSERT_NO_FATAL_FAILURE(handler.Load());
    // The same reader object answers all five event ids, so Events() lists every kind in the order
    // raised.
    for (const char16_t* id : {kIncoming3Id, kIncomingIPv6Id, kIntrusionId, kOutgoingId, kApplicationId})
      broker.SetHandler(id, handler.Object());
  }
  // Runs before the members are destroyed (broker, then handler, then com), so the broker lets go
  // of the reader while it still exists.
  ~EventLogAccess() override {
    for (const char16_t* id : {kIncoming3Id, kIncomingIPv6Id, kIntrusionId, kOutgoingId, kApplicationId})
      broker.SetHandler(id, nullptr);
  }

  std::filesystem::path InboundFile() { return HostPath("C/ProgramData/Halvex/PTX/data/log.edb"); }
  std::filesystem::path OutboundFile() { return HostPath("C/ProgramData/Halvex/PTX/data/logout.edb"); }
  // A file not yet written counts as 0 rows without being created; `where` is pasted after the
  // table name as SQL text.
  long long Rows(const std::filesystem::path& file, const std::string& where = "") {
    if (!std::filesystem::exists(file)) return 0;
    RawDatabase raw(file);
    return raw.Number("SELECT count(*) FROM LogEntries " + where + ";");
  }

  CInitCom com;
  LibraryHandler handler;  // outlives the broker and the logs, which hold references
  eventbroker_stand_in::ScopedEventBroker broker;
};

TEST_F(EventLogAccess, InboundRowsReachTheLogWhenThe121stArrivesAllInArrivalOrder) {
  CLogFileAccessInbound inbound;
  // Times fall from 4999 down to 4880 as i rises, so arrival order and time order are opposite.
  for (ULONGLONG i = 1; i <= 120; ++i) inbound.AddEvent(BlockedPacket({203, 0, 113, 9}, 5000 - i));
  EXPECT_EQ(handler.Events().size(), 120u) << "each event is raised at once";
  EXPECT_EQ(Rows(InboundFile()), 0);
  EXPECT_EQ(inbound.PendingCount(), 120u);
  // The 121st (time 4879) makes the log write its whole queue, leaving nothing pending.
  inbound.AddEvent(BlockedPacket({203, 0, 113, 9}, 5000 - 121));
  EXPECT_EQ(inbound.PendingCount(), 0u);
  RawDatabase raw(InboundFile());
  const auto rows = raw.Rows("SELECT EntryID, Time, IPFrom, IPTo, PortFrom, PortTo, Flags, TCPControl FROM LogEntries ORDER BY EntryID;");
  ASSERT_EQ(rows.size(), 121u);
  EXPECT_EQ(rows.front(), (std::vector<std::string>{"1", "4999", "158400715", "33554442", "20480", "47873", "1", "6"}));
  EXPECT_EQ(rows.back()[1], "4879") << "written oldest first";
}

TEST_F(EventLogAccess, TheHandlersReadEveryFieldOfTheRecordsAtItsOffset) {
  CLogFileAccessInbound inbound;
  // The second argument ends up in the high 16 bits of the raised flags: 0x12 here, so flags = 1 |
  // 0x12 << 16.
  inbound.AddEvent(BlockedPacket({203, 0, 113, 9}, 777), 0x12);
  inbound.AddEvent(BlockedPacket({203, 0, 113, 9}, 778, CLogFileAccessInbound::kIntrusionReason), 2);
  FireCoreTrafficEvent v6 = BlockedPacket({}, 779);
  v6.source = MakeFireAddress(6, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5});
  v6.destination = MakeFireAddress(6, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  inbound.AddEvent(v6, 1);
  v6.reason = CLogFileAccessInbound::kIntrusionReason;
  inbound.AddEvent(v6, 1);  // an IPv6 intrusion raises nothing
  const auto events = handler.Events();
  // Three events, not four: the IPv6 intrusion raised nothing.
  ASSERT_EQ(events.size(), 3u);
  // The IPv4 block of both records, each field as the handler read it.
  struct Block {
    const char* kind;
    ULONG time, flags, exCode;
  };
  // The intrusion's flags are 131200 = 128 | 2 << 16, the 2 being the second argument at its
  // AddEvent.
  const Block blocks[] = {{"incoming3", 777, 1u | 0x12u << 16, 0}, {"intrusion", 778, 131200u /* 128, LAN role */, 7}};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(blocks[i].kind);
    const Seen& seen = events[i];
    EXPECT_EQ(seen.kind, blocks[i].kind);
    // Compared as one vector so a failure prints all eight fields side by side.
    EXPECT_EQ(std::vector<ULONG>({seen.count, seen.time, seen.source, seen.destination, seen.sourcePort,
                                  seen.destinationPort, seen.flags, seen.exCode}),
              std::vector<ULONG>({1u, blocks[i].time, 0x097100CBu, 0x0200000Au, 0x5000u, 0xBB01u, blocks[i].flags,
                                  blocks[i].exCode}));
  }
  EXPECT_EQ(events[0].path, u"C:\\Apps\\server.exe");
  EXPECT_EQ(events[0].md5, u"00112233445566778899AABBCCDDEEFF");
  EXPECT_EQ(events[2].kind, "ipv6");
  EXPECT_EQ(events[2].count, 1u);
  EXPECT_EQ(events[2].time, 779u);
  const BYTE remote6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
  const BYTE local6[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(0, std::memcmp(events[2].source6, remote6, 16));
  EXPECT_EQ(0, std::memcmp(events[2].destination6, local6, 16));
  EXPECT_EQ(events[2].sourcePort, 0x5000u);
  EXPECT_EQ(events[2].destinationPort, 0xBB01u);
  // The low half is 1 as for the IPv4 block; the high half is the 1 passed with this record.
  EXPECT_EQ(events[2].flags, 1u | 1u << 16);
  EXPECT_EQ(events[2].exCode, 0u);
}

TEST_F(EventLogAccess, PrivateAddressesIntrusionsAndIPv6AreRaisedButNeverWritten) {
  {
    CLogFileAccessInbound inbound;
    FireCoreTrafficEvent v6 = BlockedPacket({}, 1);
    v6.source = MakeFireAddress(6, {0x20, 0x01});
    v6.destination = MakeFireAddress(6, {0xfe, 0x80});
    // 192.168/16, 10/8 and both ends of 172.16–172.31 are private; the intrusion uses a public
    // address so that its reason alone excludes it.
    const FireCoreTrafficEvent skipped[] = {
        BlockedPacket({192, 168, 1, 20}, 1), BlockedPacket({10, 1, 1, 1}, 1),
        BlockedPacket({172, 16, 0, 1}, 1),   BlockedPacket({172, 31, 255, 1}, 1),
        BlockedPacket({8, 8, 8, 8}, 1, CLogFileAccessInbound::kIntrusionReason), v6};
    for (const auto& record : skipped) inbound.AddEvent(record);
    EXPECT_EQ(inbound.PendingCount(), 0u);
    // All six reach the handlers although none was queued.
    EXPECT_EQ(handler.Events().size(), 6u);
    // Just outside the ranges, and the address 0, are written.
    for (const auto& remote :
         {BlockedPacket({172, 32, 0, 1}, 1), BlockedPacket({11, 0, 0, 1}, 1), BlockedPacket({0, 0, 0, 0}, 1)})
      inbound.AddEvent(remote);
    EXPECT_EQ(inbound.PendingCount(), 3u);
    // The log's destructor at the end of the scope comes before the rows are counted.
    inbound.Flush();
  }
  EXPECT_EQ(Rows(InboundFile()), 3);
}

TEST_F(EventLogAccess, The11thOutboundRecordWrites11RowsAUdpProgramAsTypeZero) {
  CLogFileAccessOutbound outbound;
  // Only the first program uses protocol 17; the other nine use 6, and ten queued rows stay
  // unwritten.
  for (ULONGLONG i = 1; i <= 10; ++i) outbound.AddEvent(BlockedProgram(i == 1 ? 17 : 6, i), 9000 + i, FALSE, 0);
  EXPECT_EQ(Rows(OutboundFile()), 0);
  // The 11th is protocol 1, and adding it writes all 11 rows at once.
  outbound.AddEvent(BlockedProgram(1, 11), 9011, FALSE, 0);
  RawDatabase raw(OutboundFile());
  const auto rows = raw.Rows("SELECT EntryID, Time, ProcID, ApplicationPath, Type FROM LogEntries ORDER BY EntryID;");
  ASSERT_EQ(rows.size(), 11u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"1", "9001", "1", EncodeOutboundPath(u"C:\\Apps\\mail.exe"), "0"}));
  EXPECT_EQ(rows[1][4], "1");
  EXPECT_EQ(rows[10][4], "1") << "ICMP is not UDP";
  // Each call passed FALSE and 0 as its last two arguments, and none raised an event.
  EXPECT_TRUE(handler.Events().empty()) << "neither reported nor a first block";
}

TEST_F(EventLogAccess, AFirstBlockRaisesTheApplicationEventWithItsMd5BeforeTheBlockedOutgoingEvent) {
  CLogFileAccessOutbound outbound;
  // Fourth argument 1: an application event with the program's hash; third argument FALSE: no
  // blocked-outgoing event.
  outbound.AddEvent(BlockedProgram(6, 1), 100, FALSE, 1);
  BlockedAppEntry inbound = BlockedProgram(6, 2);
  inbound.direction = 1;
  outbound.AddEvent(inbound, 101, TRUE, 0);  // not an outbound block: no blocked-outgoing event
  // Both flags set on an outbound record: the application event comes first, then the outgoing
  // one, which carries this call's time 102.
  outbound.AddEvent(BlockedProgram(6, 3), 102, TRUE, 1);
  const auto events = handler.Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].kind, "application");
  EXPECT_EQ(events[0].promptType, 256);
  EXPECT_EQ(events[0].time, 0u);
  EXPECT_EQ(events[0].permission, 0u);
  for (BYTE i = 0; i < 16; ++i) EXPECT_EQ(events[0].hash[i], 0xA0 + i) << "hash byte " << int{i};
  EXPECT_EQ(events[0].path, u"C:\\Apps\\mail.exe");
  EXPECT_EQ(events[1].kind, "application");
  EXPECT_EQ(events[2].kind, "outgoing");
  EXPECT_EQ(events[2].time, 102u);
  EXPECT_EQ(events[2].exCode, 0u);
  EXPECT_EQ(events[2].path, u"C:\\Apps\\mail.exe");
}

// The pages in use decide, not the file's size, which never shrinks: after a purge the
// log is small again and the next check leaves it.
TEST_F(EventLogAccess, TheLogIsEmptiedWhenItsPagesInUsePass2MiBAndNotAgainAfterThePurge) {
  // With 1024-byte pages, 2048 pages is exactly 2 MiB: the first pass stays at the limit, the
  // second is one page over it.
  for (const long long pages : {2048LL, 2049LL}) {
    SCOPED_TRACE(pages);
    std::filesystem::remove(InboundFile());
    { CInboundEventDataMgr make(u"data\\log.edb", kDefaultEventLogKey); }
    {
      // One row whose blob fills the pages in use up to `pages`.
      RawDatabase raw(InboundFile());
      ASSERT_EQ(raw.Exec("INSERT INTO LogEntries(Reserved) VALUES(zeroblob(2000000));"), SQLITE_OK);
      // Pages in use are the file's pages minus those on the free list, the count the log's size
      // check goes by.
      const auto used = [&] { return raw.Number("PRAGMA page_count;") - raw.Number("PRAGMA freelist_count;"); };
      for (int i = 0; i < 5 && used() != pages; ++i) {
        // About 1020 blob bytes per missing page, estimated and corrected for up to five passes
        // before the ASSERT below checks the exact count.
        const long long blob = raw.Number("SELECT length(Reserved) FROM LogEntries;") + (pages - used()) * 1020;
        ASSERT_EQ(raw.Exec("UPDATE LogEntries SET Reserved=zeroblob(" + std::to_string(blob) + ");"), SQLITE_OK);
      }
      ASSERT_EQ(used(), pages);
    }
    CLogFileAccessInbound inbound;
    inbound.AddEvent(BlockedPacket({8, 8, 8, 8}, 1));
    inbound.Flush();  // a drain of one row, then the first size check
    const long long left = Rows(InboundFile());
    // At 2048 pages nothing is purged and the blob row plus the new row remain; at 2049 the check
    // empties the log.
    EXPECT_EQ(left, pages > 2048 ? 0 : 2);
    if (pages > 2048) {
      EXPECT_GE(std::filesystem::file_size(InboundFile()), 2049u * 1024) << "the file keeps its size";
      for (int i = 0; i < 100; ++i) {
        inbound.AddEvent(BlockedPacket({8, 8, 8, 8}, 1));
        inbound.Flush();  // the 100th of these drains checks again
      }
      EXPECT_EQ(Rows(InboundFile()), 100);
    }
  }
}

TEST_F(EventLogAccess, AnEventDroppedAtTheMutexLimitIsLoggedWithTheNextWrite) {
  ptxtest::LogCapture log;
  CLogFileAccessInbound inbound;
  {
    std::promise<void> taken;
    std::promise<void> done;
    // A second thread holds the log's mutex, since the test's own thread could always take it
    // again recursively; `taken` makes sure it is owned before AddEvent runs, `done` keeps it
    // owned until AddEvent has returned.
    std::thread holder([&] {
      WaitForSingleObject(inbound.Mutex(), INFINITE);
      taken.set_value();
      done.get_future().wait();
      ReleaseMutex(inbound.Mutex());
    });
    taken.get_future().wait();
    {
      // While AddEvent waits on the held mutex, the fake clock is pumped in 100 ms steps; the test
      // expects that wait to give up and drop the event.
      ptxtest::ClockPump pump(clock(), std::chrono::milliseconds(100));
      inbound.AddEvent(BlockedPacket({8, 8, 8, 8}, 1));
    }
    done.set_value();
    holder.join();
  }
  EXPECT_TRUE(handler.Events().empty()) << "a dropped event is not raised either";
  EXPECT_EQ(inbound.PendingCount(), 0u);
  // As in the first test, the 121st event writes the batch, and that write also logs the drop
  // counted earlier.
  for (int i = 0; i < 121; ++i) inbound.AddEvent(BlockedPacket({8, 8, 8, 8}, 1));
  // 121 rows: the dropped event is not among them.
  EXPECT_EQ(Rows(InboundFile()), 121);
  const auto lines = log.LinesOf(u"CLogFileAccess::WriteEntry");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 2);
  EXPECT_EQ(lines[0].message,
            "Event log data\\log.edb: 1 events dropped while the log was busy, 0 rows could not be written");
}

// ---- Through the engine ---------------------------------------------------------------

class EngineEventLogs : public EventLogAccess {
 protected:
  CPTXSvcCore core;
};

TEST_F(EngineEventLogs, APacketFromTheAdaptersDnsServerCarriesTheDnsRoleInItsFlags) {
  CPtxNetworkAdapter adapter;
  adapter.AddAddress(MakeFireAddress(4, {192, 168, 1, 5}), 0xFFFFFF00, 24);
  adapter.SetGatewayIp(0xC0A80101);
  adapter.dnsServers.push_back(MakeFireAddress(4, {9, 9, 9, 9}));
  core.NetworkInfo().SetNewAdapters({adapter});
  core.NetworkInfo().CommitAdapters();
  core.LogInboundEvent(BlockedPacket({9, 9, 9, 9}, 1));
  core.LogInboundEvent(BlockedPacket({192, 168, 1, 1}, 1));
  const auto events = handler.Events();
  ASSERT_EQ(events.size(), 2u);
  // A packet from the DNS server gets 4 in the flags' high half.
  EXPECT_EQ(events[0].flags, 1u | 4u << 16);
  EXPECT_EQ(events[1].flags >> 16, 2u | 16u) << "the gateway, on the local subnet";
}

// Fifty inbound rows and ten outbound ones, each fewer than a batch of its log.
TEST_F(EngineEventLogs, RowsPendingInBothLogsWhenTheEngineStopsAreInThemAfterARestart) {
  // Logging starts only once the utility thread is up, so the stop below has a running engine to
  // shut down.
  core.Start(0);
  ASSERT_TRUE(ptxtest::Eventually([&] { return core.UtilThread().IsRunning() != FALSE; }));
  for (ULONGLONG i = 1; i <= 50; ++i) core.LogInboundEvent(BlockedPacket({8, 8, 8, 8}, i));
  for (ULONGLONG i = 1; i <= 10; ++i) core.LogOutboundEvent(BlockedProgram(6, i), 9000 + i, 0);
  // Both counts are below the batch sizes seen above (121 inbound, 11 outbound), so nothing has
  // been written before the stop.
  EXPECT_EQ(core.InboundLog().PendingCount(), 50u);
  EXPECT_EQ(core.OutboundLog().PendingCount(), 10u);
  core.Stop();
  EXPECT_EQ(core.InboundLog().PendingCount(), 0u);
  EXPECT_EQ(core.OutboundLog().PendingCount(), 0u);
  // A new manager opened with the key read back, so the rows must be readable, not merely present.
  CInboundEventDataMgr restarted(u"data\\log.edb", ReadEventLogKey());
  int rows = 0;
  // A captureless lambda can pass as a plain callback; it counts each row through the context
  // pointer, which points at `rows`.
  restarted.Query([](CInboundEventItem&, void* count) { ++*static_cast<int*>(count); }, 0, 0, 0, 0, FALSE, &rows);
  EXPECT_EQ(rows, 50);
  EXPECT_EQ(Rows(OutboundFile()), 10);
}

}  // namespace
}  // namespace engine_test
