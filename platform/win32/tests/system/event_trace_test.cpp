/*
 * Tests the classic event trace API and the trace file reader. A Provider registers a control
 * callback that logs each enable or disable request. TwoFieldEvent builds a header followed by two
 * MOF pointer fields. ScopedTraceSession starts a session that writes a file. The tests check that
 * enabling reaches the callback whether the provider registers before or after the session enables
 * it, that TraceEvent writes records the reader decodes, and which errors refused calls return.
 * CraftedTraceFile writes a file header and raw record bytes by hand, so TraceFileReader can be
 * tried on partial, malformed and oversized records.
 */
#include <evntrace.h>
#include <ptxtest/event_trace.h>
#include <ptxtest/machine_test.h>
#include <win32/system/trace_file.h>
#include <windows.h>

#include "system/event_trace_record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

using ptxtest::ScopedTraceSession;

// {5B0A9C3E-1F27-4D8B-9E61-3A2C7D4F8B10}
constexpr GUID kProvider = {0x5B0A9C3E, 0x1F27, 0x4D8B, {0x9E, 0x61, 0x3A, 0x2C, 0x7D, 0x4F, 0x8B, 0x10}};
// {A1B2C3D4-0001-0002-0003-000400050006}
constexpr GUID kEventClass = {0xA1B2C3D4, 0x0001, 0x0002, {0x00, 0x03, 0x00, 0x04, 0x00, 0x05, 0x00, 0x06}};
// Most sessions and every crafted file use this path, inside the folder the fixture creates.
constexpr char16_t kTraceFile[] = u"C:\\Traces\\test.etl";

// A provider that records what its control callback is told.
struct Provider {
  // One callback call: the request code, plus the logger handle and the level and flags read back
  // from that handle while the callback runs.
  struct Request {
    WMIDPREQUESTCODE code;
    TRACEHANDLE logger;
    UCHAR level;
    ULONG flags;
  };

  // The context is the Provider passed to RegisterTraceGuidsW. Level and flags are read from the
  // logger while the call lasts, so a test later sees what the session asked for. Every request is
  // answered with success.
  static ULONG Callback(WMIDPREQUESTCODE code, PVOID context, ULONG*, PVOID buffer) {
    auto* self = static_cast<Provider*>(context);
    const TRACEHANDLE logger = GetTraceLoggerHandle(buffer);
    self->requests.push_back({code, logger, GetTraceEnableLevel(logger), GetTraceEnableFlags(logger)});
    return ERROR_SUCCESS;
  }

  // Passes this as the callback context, so the Provider must stay where it is while registered.
  // On success, handle is set and the destructor unregisters it.
  ULONG Register() {
    TRACE_GUID_REGISTRATION registration{&kEventClass, nullptr};
    return RegisterTraceGuidsW(&Callback, this, &kProvider, 1, &registration, nullptr, nullptr, &handle);
  }
  // A zero handle skips unregistering, which lets a test that unregisters by hand clear it first.
  ~Provider() {
    if (handle != 0) UnregisterTraceGuids(handle);
  }

  TRACEHANDLE handle = 0;
  std::vector<Request> requests;
};

// An event of two MOF fields, laid out as a classic provider writes it.
struct TwoFieldEvent {
  EVENT_TRACE_HEADER header{};
  MOF_FIELD fields[2]{};

  TwoFieldEvent(const void* first, ULONG firstLength, const void* second, ULONG secondLength) {
    // 80 bytes here: the 48-byte header plus two 16-byte MOF_FIELDs. With WNODE_FLAG_USE_MOF_PTR,
    // the bytes after the header are read as MOF_FIELD entries, and their count follows from Size.
    header.Size = sizeof *this;
    header.Flags = WNODE_FLAG_TRACED_GUID | WNODE_FLAG_USE_MOF_PTR;
    header.Class.Type = EVENT_TRACE_TYPE_INFO;
    header.Class.Level = 4;
    header.Class.Version = 2;
    header.Guid = kEventClass;
    // Each field holds the caller's address as a 64-bit integer, so the bytes it points to must
    // outlive the TraceEvent call.
    fields[0] = {reinterpret_cast<ULONG64>(first), firstLength, 0};
    fields[1] = {reinterpret_cast<ULONG64>(second), secondLength, 0};
  }
};

class EventTraceTest : public ptxtest::MachineTest {
 protected:
  // Without this folder, StartTraceW fails with ERROR_PATH_NOT_FOUND, as RefusedCalls shows.
  EventTraceTest() { CreateDirectoryW(u"C:\\Traces", nullptr); }
};

TEST_F(EventTraceTest, EnabledProviderWritesItsEventsToTheSessionFile) {
  Provider provider;
  ASSERT_EQ(provider.Register(), ERROR_SUCCESS);
  ScopedTraceSession session(u"Test Session", kTraceFile);
  ASSERT_EQ(session.Enable(kProvider, 5, 0x30), ERROR_SUCCESS);
  ASSERT_EQ(provider.requests.size(), 1u);
  const auto enabled = provider.requests[0];
  EXPECT_EQ(enabled.code, WMI_ENABLE_EVENTS);
  EXPECT_EQ(enabled.level, 5);
  EXPECT_EQ(enabled.flags, 0x30u);
  // The callback's logger is compared with the session handle only in its low 16 bits.
  EXPECT_EQ(enabled.logger & 0xFFFF, session.handle());

  const BYTE record[] = {1, 2, 3};
  const char text[] = "hello";
  // A length of 5 leaves out the terminating zero of "hello".
  TwoFieldEvent event(record, sizeof record, text, 5);
  // The event goes through the logger handle the callback received, not the session handle.
  ASSERT_EQ(TraceEvent(enabled.logger, &event.header), ERROR_SUCCESS);

  const auto trace = ptxtest::ReadTraceFile(kTraceFile);
  ASSERT_TRUE(trace);
  ASSERT_EQ(trace->records.size(), 1u);
  const auto& written = trace->records[0];
  // 80 is the Size set in TwoFieldEvent: the header plus both MOF_FIELD entries.
  EXPECT_EQ(written.headerSize, 80);
  // The two flags set in TwoFieldEvent, TRACED_GUID (0x00020000) and USE_MOF_PTR (0x00100000),
  // combined.
  EXPECT_EQ(written.flags, 0x00120000u);
  EXPECT_EQ(written.type, EVENT_TRACE_TYPE_INFO);
  EXPECT_EQ(written.level, 4);
  EXPECT_EQ(written.version, 2);
  EXPECT_EQ(written.guid, kEventClass);
  EXPECT_EQ(written.threadId, GetCurrentThreadId());
  EXPECT_EQ(written.processId, GetCurrentProcessId());
  // The record holds copies of the bytes the fields pointed to, not the pointers.
  EXPECT_THAT(written.fields,
              testing::ElementsAre(std::vector<BYTE>{1, 2, 3}, std::vector<BYTE>{'h', 'e', 'l', 'l', 'o'}));
}

// The session is enabled first, so Register itself triggers the enable callback with the session's
// level and flags.
TEST_F(EventTraceTest, ProviderRegisteredLaterIsEnabledAtRegistration) {
  ScopedTraceSession session(u"Early", kTraceFile);
  ASSERT_EQ(session.Enable(kProvider, 2, 7), ERROR_SUCCESS);
  Provider provider;
  ASSERT_EQ(provider.Register(), ERROR_SUCCESS);
  ASSERT_EQ(provider.requests.size(), 1u);
  EXPECT_EQ(provider.requests[0].code, WMI_ENABLE_EVENTS);
  EXPECT_EQ(provider.requests[0].level, 2);
  EXPECT_EQ(provider.requests[0].flags, 7u);
}

TEST_F(EventTraceTest, StoppingOrDisablingCallsTheProviderAndEndsTheHandle) {
  Provider provider;
  ASSERT_EQ(provider.Register(), ERROR_SUCCESS);
  ScopedTraceSession first(u"First", kTraceFile);
  ScopedTraceSession second(u"Second", u"C:\\Traces\\second.etl");
  first.Enable(kProvider, 4);
  second.Enable(kProvider, 4);
  // Requests 0 and 1 are the two enables. The disable from second and the stop of first then
  // become requests 2 and 3.
  const TRACEHANDLE firstLogger = provider.requests.at(0).logger;

  ASSERT_EQ(second.Disable(kProvider), ERROR_SUCCESS);
  ASSERT_EQ(first.Stop(), ERROR_SUCCESS);
  ASSERT_EQ(provider.requests.size(), 4u);
  EXPECT_EQ(provider.requests[2].code, WMI_DISABLE_EVENTS);
  EXPECT_EQ(provider.requests[3].code, WMI_DISABLE_EVENTS);
  // The stopping session's handle is valid during the callback, and not after it.
  EXPECT_EQ(provider.requests[3].logger, firstLogger);

  TwoFieldEvent event(nullptr, 0, nullptr, 0);
  // Once the session has stopped, its logger handle is refused. GetTraceEnableLevel then returns 0
  // and sets the last error.
  EXPECT_EQ(TraceEvent(firstLogger, &event.header), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetTraceEnableLevel(firstLogger), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(EventTraceTest, UnregisteredProviderIsNotCalledAgain) {
  ScopedTraceSession session(u"S", kTraceFile);
  Provider provider;
  ASSERT_EQ(provider.Register(), ERROR_SUCCESS);
  // A second unregister of the same handle is refused. The handle is then zeroed so the destructor
  // does not try a third time.
  ASSERT_EQ(UnregisterTraceGuids(provider.handle), ERROR_SUCCESS);
  EXPECT_EQ(UnregisterTraceGuids(provider.handle), ERROR_INVALID_PARAMETER);
  provider.handle = 0;
  session.Enable(kProvider, 4);
  EXPECT_TRUE(provider.requests.empty());
}

// Without USE_MOF_PTR, the bytes between the header and Size form a single field: here 48 + 4 =
// 52.
TEST_F(EventTraceTest, EventWithoutMofPointersCarriesTheBytesAfterItsHeader) {
  ScopedTraceSession session(u"S", kTraceFile);
  struct {
    EVENT_TRACE_HEADER header{};
    BYTE data[4] = {9, 8, 7, 6};
  } event;
  event.header.Size = sizeof(EVENT_TRACE_HEADER) + sizeof event.data;
  event.header.Guid = kEventClass;
  ASSERT_EQ(TraceEvent(session.handle(), &event.header), ERROR_SUCCESS);
  const auto trace = ptxtest::ReadTraceFile(kTraceFile);
  ASSERT_TRUE(trace);
  ASSERT_EQ(trace->records.size(), 1u);
  EXPECT_THAT(trace->records[0].fields, testing::ElementsAre(std::vector<BYTE>{9, 8, 7, 6}));
}

TEST_F(EventTraceTest, RefusedCalls) {
  ScopedTraceSession session(u"Taken", kTraceFile);
  // The 64 bytes after the properties struct hold the log file name that LogFileNameOffset points
  // at.
  std::vector<std::uint8_t> block(sizeof(EVENT_TRACE_PROPERTIES) + 64);
  auto* properties = reinterpret_cast<EVENT_TRACE_PROPERTIES*>(block.data());
  properties->Wnode.BufferSize = static_cast<ULONG>(block.size());
  properties->LogFileNameOffset = sizeof(EVENT_TRACE_PROPERTIES);
  // Zeroing first leaves the copied name terminated, as long as it fills at most 62 of the 64
  // bytes.
  const auto setFile = [&](std::u16string_view name) {
    std::memset(block.data() + sizeof(EVENT_TRACE_PROPERTIES), 0, 64);
    std::memcpy(block.data() + sizeof(EVENT_TRACE_PROPERTIES), name.data(), 2 * name.size());
  };
  TRACEHANDLE handle = 0;
  EVENT_TRACE_HEADER shortHeader{};
  // Size is one byte less than the header itself.
  shortHeader.Size = sizeof shortHeader - 1;
  TwoFieldEvent tooMany(nullptr, 0, nullptr, 0);
  // Size claims 17 MOF fields after the header.
  tooMany.header.Size = sizeof(EVENT_TRACE_HEADER) + 17 * sizeof(MOF_FIELD);
  TwoFieldEvent good(nullptr, 0, nullptr, 0);
  // With the header added, this single field makes the event larger than the largest record.
  const std::vector<BYTE> large(plat::detail::kMaxTraceRecordSize, 'x');
  TwoFieldEvent tooLarge(large.data(), static_cast<ULONG>(large.size()), nullptr, 0);

  const struct {
    const char* what;
    std::function<ULONG()> call;
    ULONG error;
  } cases[] = {
      {"a running session's name",
       [&] {
         setFile(u"C:\\Traces\\b.etl");
         // "TAKEN" clashes with the running "Taken", so session names match regardless of case.
         return StartTraceW(&handle, u"TAKEN", properties);
       },
       ERROR_ALREADY_EXISTS},
      {"a missing folder",
       [&] {
         setFile(u"C:\\Nowhere\\b.etl");
         return StartTraceW(&handle, u"Other", properties);
       },
       ERROR_PATH_NOT_FOUND},
      {"real-time mode",
       [&] {
         setFile(u"C:\\Traces\\b.etl");
         properties->LogFileMode = 0x100;
         const ULONG error = StartTraceW(&handle, u"Other", properties);
         // The mode is reset so later cases start from LogFileMode 0 again.
         properties->LogFileMode = 0;
         return error;
       },
       ERROR_NOT_SUPPORTED},
      {"no file name",
       [&] {
         setFile(u"");
         return StartTraceW(&handle, u"Other", properties);
       },
       ERROR_INVALID_PARAMETER},
      {"stopping an unknown session", [&] { return StopTraceW(0, u"Unknown", properties); },
       ERROR_WMI_INSTANCE_NOT_FOUND},
      {"enabling for an unknown session", [&] { return EnableTrace(TRUE, 0, 4, &kProvider, 999); },
       ERROR_INVALID_HANDLE},
      {"an event without header", [&] { return TraceEvent(session.handle(), nullptr); }, ERROR_INVALID_PARAMETER},
      {"a header shorter than itself", [&] { return TraceEvent(session.handle(), &shortHeader); },
       ERROR_INVALID_PARAMETER},
      {"17 MOF fields", [&] { return TraceEvent(session.handle(), &tooMany.header); }, ERROR_INVALID_PARAMETER},
      {"the logger handle 0", [&] { return TraceEvent(0, &good.header); }, ERROR_INVALID_HANDLE},
      {"an event past 64 KiB", [&] { return TraceEvent(session.handle(), &tooLarge.header); },
       ERROR_ARITHMETIC_OVERFLOW},
  };
  // The cases run in order and share properties, handle and the events. SCOPED_TRACE labels any
  // failure with the case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), c.error);
  }
  // None of the refused events reached the session's file.
  EXPECT_EQ(ptxtest::ReadTraceFile(kTraceFile)->records.size(), 0u);
}

// A trace file written by hand: the header, then whatever bytes a case needs.
class CraftedTraceFile {
 public:
  CraftedTraceFile() {
    // The file header carries start ticks of 42, which StartTicks later reports.
    const auto header = plat::detail::TraceFileHeader(42);
    Append(header);
  }

  // The record of one event with these data fields.
  static std::vector<std::uint8_t> Record(std::vector<BYTE> first, std::vector<BYTE> second) {
    // The event is encoded with thread 7, process 8 and ticks 9, as
    // ReaderWaitsForARecordStillBeingWritten checks.
    TwoFieldEvent event(first.data(), static_cast<ULONG>(first.size()), second.data(),
                        static_cast<ULONG>(second.size()));
    std::vector<std::uint8_t> record;
    // ASSERT cannot return from a function that returns a vector, so a failed encoding is only
    // reported.
    EXPECT_TRUE(plat::detail::EncodeTraceEvent(event.header, 7, 8, 9, record));
    return record;
  }

  void Append(const std::vector<std::uint8_t>& bytes) const {
    // FILE_APPEND_DATA with OPEN_ALWAYS adds each call's bytes at the end, and creates the file if
    // it is missing. The handle is closed after each write.
    const HANDLE file = CreateFileW(kTraceFile, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    CloseHandle(file);
  }
};

// The first data field of each record.
std::vector<std::vector<BYTE>> FirstFields(const std::vector<plat::TraceRecord>& records) {
  std::vector<std::vector<BYTE>> fields;
  // at(0) throws if a record has no fields.
  for (const auto& record : records) fields.push_back(record.fields.at(0));
  return fields;
}

TEST_F(EventTraceTest, ReaderTakesTheRecordsAsTheSessionWritesThem) {
  plat::TraceFileReader reader(kTraceFile);
  std::vector<plat::TraceRecord> records;
  // The reader exists before the file, and Read reports kNoFile rather than failing for good.
  EXPECT_EQ(reader.Read(records), plat::TraceRead::kNoFile) << "no session has made the file yet";

  ScopedTraceSession session(u"Followed", kTraceFile);
  const auto write = [&](BYTE value) {
    const BYTE first[] = {value};
    TwoFieldEvent event(first, 1, nullptr, 0);
    ASSERT_EQ(TraceEvent(session.handle(), &event.header), ERROR_SUCCESS);
  };
  write(1);
  // Each Read continues from where the last one ended and appends only the new records.
  ASSERT_EQ(reader.Read(records), plat::TraceRead::kOk);
  EXPECT_THAT(FirstFields(records), testing::ElementsAre(std::vector<BYTE>{1}));
  EXPECT_NE(reader.StartTicks(), 0u);

  // Cleared so the next check sees only what the second Read adds.
  records.clear();
  EXPECT_EQ(reader.Read(records), plat::TraceRead::kOk);
  EXPECT_TRUE(records.empty()) << "nothing new";
  write(2);
  write(3);
  ASSERT_EQ(reader.Read(records), plat::TraceRead::kOk);
  EXPECT_THAT(FirstFields(records), testing::ElementsAre(std::vector<BYTE>{2}, std::vector<BYTE>{3}));
  // RecordCount covers all three records read so far, not just the last batch.
  EXPECT_EQ(reader.RecordCount(), 3u);
}

TEST_F(EventTraceTest, ReaderWaitsForARecordStillBeingWritten) {
  const CraftedTraceFile file;
  const auto record = CraftedTraceFile::Record({5}, {'x'});
  // Only the first 30 of the record's bytes are in the file, so Read returns kOk with no record
  // yet.
  file.Append({record.begin(), record.begin() + 30});
  plat::TraceFileReader reader(kTraceFile);
  std::vector<plat::TraceRecord> records;
  ASSERT_EQ(reader.Read(records), plat::TraceRead::kOk);
  EXPECT_TRUE(records.empty());
  file.Append({record.begin() + 30, record.end()});
  ASSERT_EQ(reader.Read(records), plat::TraceRead::kOk);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].threadId, 7u);
  EXPECT_EQ(records[0].processId, 8u);
  EXPECT_EQ(records[0].ticks, 9u);
  EXPECT_EQ(reader.StartTicks(), 42u);
}

TEST_F(EventTraceTest, ReaderSkipsARecordThatDoesNotHoldTogetherAndStopsWhereSizesFail) {
  const auto good = CraftedTraceFile::Record({1}, {});
  auto overlong = CraftedTraceFile::Record({2}, {});
  // Byte 52 is a length byte of the first field.
  overlong[52] = 0x7F;  // the first field claims more bytes than the record holds
  auto tooShort = CraftedTraceFile::Record({3}, {});
  // The record's size in its first two bytes becomes 51, which no longer fits what follows it.
  tooShort[0] = 51;
  tooShort[1] = 0;
  const CraftedTraceFile file;
  file.Append(good);
  file.Append(overlong);
  file.Append(good);
  plat::TraceFileReader reader(kTraceFile);
  std::vector<plat::TraceRecord> records;
  // The first good record is returned, and Read stops at the overlong one with kBadRecord.
  EXPECT_EQ(reader.Read(records), plat::TraceRead::kBadRecord);
  EXPECT_EQ(records.size(), 1u);
  // The next Read skips past the bad record and returns the second good one.
  EXPECT_EQ(reader.Read(records), plat::TraceRead::kOk) << "the reader goes on after the bad record";
  EXPECT_EQ(records.size(), 2u);

  file.Append(tooShort);
  file.Append(good);
  EXPECT_EQ(reader.Read(records), plat::TraceRead::kBroken);
  // Once a size cannot be trusted, every later Read returns kBroken, and the good record after it
  // is never read.
  EXPECT_EQ(reader.Read(records), plat::TraceRead::kBroken) << "nothing can be read after a size that cannot be";
  EXPECT_EQ(records.size(), 2u);
}

// A record longer than the largest a session writes (64 KiB) is a broken file: the
// reader says so at once, however much follows, instead of waiting for the rest of it
// while what it holds grows with the file. A record of exactly the largest size is read.
TEST_F(EventTraceTest, ReaderCallsAFileBrokenAtARecordLongerThanTheLargest) {
  const auto good = CraftedTraceFile::Record({1}, {});
  // A first field of kMaxTraceRecordSize - 60 bytes gives a record of exactly the largest size, so
  // one field costs 60 bytes of record around it.
  const auto largest = CraftedTraceFile::Record(std::vector<BYTE>(plat::detail::kMaxTraceRecordSize - 60, 'L'), {});
  ASSERT_EQ(largest.size(), plat::detail::kMaxTraceRecordSize);
  const struct {
    const char* what;
    std::uint32_t size;
  } cases[] = {
      {"the largest signed size", 0x7FFFFFFF},
      {"one byte past the largest", plat::detail::kMaxTraceRecordSize + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh file.
    DeleteFileW(kTraceFile);
    const CraftedTraceFile file;
    file.Append(good);
    file.Append(largest);
    auto huge = good;
    // Writes the size into the first four bytes, lowest byte first: 0x7FFFFFFF becomes FF FF FF
    // 7F.
    for (int i = 0; i < 4; ++i) huge[i] = static_cast<std::uint8_t>(c.size >> (8 * i));
    file.Append(huge);
    file.Append(std::vector<std::uint8_t>(1 << 20, 0x55));  // the file goes on growing
    plat::TraceFileReader reader(kTraceFile);
    std::vector<plat::TraceRecord> records;
    EXPECT_EQ(reader.Read(records), plat::TraceRead::kBroken);
    // The good and the largest record are read before the break.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].fields.at(0).size(), plat::detail::kMaxTraceRecordSize - 60);
    EXPECT_EQ(reader.Read(records), plat::TraceRead::kBroken);
  }
}

TEST_F(EventTraceTest, ReaderRefusesAFileThatIsNoTraceFile) {
  const HANDLE file =
      CreateFileW(kTraceFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const char text[] = "PTXTRACX but not quite a trace file";
  DWORD written = 0;
  WriteFile(file, text, sizeof text, &written, nullptr);
  CloseHandle(file);
  plat::TraceFileReader reader(kTraceFile);
  std::vector<plat::TraceRecord> records;
  // The file holds text in place of a trace file header. The refusal repeats on the next Read and
  // adds no records.
  EXPECT_EQ(reader.Read(records), plat::TraceRead::kNotATraceFile);
  EXPECT_EQ(reader.Read(records), plat::TraceRead::kNotATraceFile);
  EXPECT_TRUE(records.empty());
}

}  // namespace
