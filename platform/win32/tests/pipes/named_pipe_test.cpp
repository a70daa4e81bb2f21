// Named pipes in one process: instances and their limit, waits for clients, overlapped
// reads and writes completed at once or later, broken and cancelled operations, names
// without regard to case, and what bad input gets.
#include "pipes/pipe_fixture.h"

#include <win32/kernel/event_descriptor.h>
#include <win32/security/access_rule.h>

#include <poll.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <numeric>
#include <vector>

namespace {

using namespace pipetest;
// The error ErrorOf gives for an overlapped call that was started and will complete later.
constexpr DWORD kPending = ERROR_IO_PENDING;

class NamedPipes : public ptxtest::MachineTest {};

// Runs `action` when it goes out of scope.
class Finally {
 public:
  explicit Finally(std::function<void()> action) : action_(std::move(action)) {}
  // The action runs on every exit path, including the return of a failed ASSERT, so a thread
  // blocked on a pipe is released before the handles it uses are closed.
  ~Finally() { action_(); }
  Finally(const Finally&) = delete;
  Finally& operator=(const Finally&) = delete;

 private:
  std::function<void()> action_;
};

// Starts an overlapped read into the whole buffer. The byte count pointer is null, so the count
// comes only from the operation's outcome.
DWORD ReadInto(HANDLE pipe, std::vector<char>& into, Operation& operation) {
  return ErrorOf(::ReadFile(pipe, into.data(), static_cast<DWORD>(into.size()), nullptr, &operation.overlapped));
}

// written is optional. The "hello" test reads it after a write that was taken at once.
DWORD WriteText(HANDLE pipe, const std::string& text, Operation& operation, DWORD* written = nullptr) {
  return ErrorOf(::WriteFile(pipe, text.data(), static_cast<DWORD>(text.size()), written, &operation.overlapped));
}

// Whether `fd` is readable: at once (`patient` false) or within the patience.
bool DescriptorReadable(int fd, bool patient) {
  pollfd watched{fd, POLLIN, 0};
  const auto patience = std::chrono::duration_cast<std::chrono::milliseconds>(ptxtest::kPatience).count();
  // poll returns 1 when the one watched descriptor is readable and 0 on timeout; a zero timeout
  // only samples its state.
  return ::poll(&watched, 1, patient ? static_cast<int>(patience) : 0) == 1;
}

TEST_F(NamedPipes, AnInstanceLimitKeepsClientsOutUntilADisconnectedInstanceListensAgain) {
  Connected ends;
  ASSERT_NO_FATAL_FAILURE(ConnectBoth("limited", ends));
  EXPECT_FALSE(Serve("limited")) << "a second instance of one allowed";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
  EXPECT_FALSE(Open("limited"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));

  // Disconnecting breaks the client's end at once but keeps the instance, which takes no client
  // until ConnectNamedPipe is called again.
  ASSERT_TRUE(DisconnectNamedPipe(ends.server.get()));
  std::vector<char> buffer(16);
  Operation read;
  EXPECT_EQ(ReadInto(ends.client.get(), buffer, read), static_cast<DWORD>(ERROR_BROKEN_PIPE)) << "the client's";
  EXPECT_FALSE(Open("limited")) << "a disconnected instance takes nobody";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));

  Operation waiting;
  // No client is waiting this time, so the connect stays pending until Open below arrives and
  // completes it.
  ASSERT_EQ(ErrorOf(ConnectNamedPipe(ends.server.get(), &waiting.overlapped)), kPending);
  EXPECT_FALSE(HasOverlappedIoCompleted(&waiting.overlapped));
  const UniqueHandle next = Open("limited");
  ASSERT_TRUE(next) << GetLastError();
  EXPECT_EQ(waiting.OutcomeOn(ends.server.get()), Outcome{});
  Operation sent;
  EXPECT_EQ(WriteText(next.get(), "again", sent), kOk);
  // The new client's write was taken at once, so a read on the reconnected server completes at
  // once with it.
  EXPECT_EQ(ReadInto(ends.server.get(), buffer, read), kOk) << "what the new client wrote was there";
  EXPECT_EQ(std::string(buffer.data(), 5), "again");
}

TEST_F(NamedPipes, AClientThatCameFirstIsThereWhenTheServerWaitsForOne) {
  const UniqueHandle server = Serve("early");
  ASSERT_TRUE(server);
  UniqueHandle client = Open("early");
  ASSERT_TRUE(client) << "a new instance listens before the server waits";
  Operation waiting;
  // A client that is already connected makes ConnectNamedPipe fail with ERROR_PIPE_CONNECTED,
  // which still means connected.
  EXPECT_EQ(ErrorOf(ConnectNamedPipe(server.get(), &waiting.overlapped)), static_cast<DWORD>(ERROR_PIPE_CONNECTED));
  EXPECT_EQ(WaitForSingleObject(waiting.event.get(), 0), WAIT_OBJECT_0) << "and its event is set";

  client.reset();
  std::vector<char> buffer(4);
  Operation read;
  EXPECT_EQ(ReadInto(server.get(), buffer, read), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  EXPECT_EQ(ErrorOf(ConnectNamedPipe(server.get(), &waiting.overlapped)), static_cast<DWORD>(ERROR_NO_DATA))
      << "the client left: disconnect first";
  // client was reset, so its handle is null here and connecting it is refused as an invalid
  // handle.
  EXPECT_EQ(ErrorOf(ConnectNamedPipe(client.get(), &waiting.overlapped)), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(NamedPipes, OnlyOneFirstInstanceOfANameIsMade) {
  // Two instances are allowed, so the refusal just below comes from the first-instance flag and
  // not from the limit.
  const UniqueHandle first = Serve("once", 2, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE);
  ASSERT_TRUE(first) << GetLastError();
  EXPECT_FALSE(Serve("once", 2, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  const UniqueHandle second = Serve("once", 2);
  EXPECT_TRUE(second) << "a further instance";
  // Two instances now exist, so a third is over the limit of 2.
  EXPECT_FALSE(Serve("once", 2));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY)) << "over the limit";
}

TEST_F(NamedPipes, APendingReadIsCompletedByALaterWriteAndItsEventSet) {
  Connected ends;
  ASSERT_NO_FATAL_FAILURE(ConnectBoth("later", ends));
  std::vector<char> buffer(64);
  Operation read;
  // Nothing has been written yet, so the read stays pending.
  ASSERT_EQ(ReadInto(ends.server.get(), buffer, read), kPending);
  EXPECT_FALSE(HasOverlappedIoCompleted(&read.overlapped));
  DWORD bytes = 7;
  // Asked not to wait, GetOverlappedResult reports ERROR_IO_INCOMPLETE for an operation still in
  // flight.
  EXPECT_EQ(ErrorOf(GetOverlappedResult(ends.server.get(), &read.overlapped, &bytes, FALSE)),
            static_cast<DWORD>(ERROR_IO_INCOMPLETE));
  // The event's host descriptor becomes readable once the event is set, which lets the test wait
  // on it with poll.
  const int descriptor = plat::EventDescriptor(read.event.get());
  ASSERT_GE(descriptor, 0);
  EXPECT_FALSE(DescriptorReadable(descriptor, false));
  const UniqueHandle other(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  // The read's event comes second, so once set it is reported as WAIT_OBJECT_0 + 1; other is never
  // set.
  const HANDLE both[] = {other.get(), read.event.get()};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  Operation write;
  DWORD written = 0;
  ASSERT_EQ(WriteText(ends.client.get(), "hello", write, &written), kOk) << "taken at once";
  EXPECT_EQ(written, 5u);
  EXPECT_EQ(WaitForSingleObject(write.event.get(), 0), WAIT_OBJECT_0) << "a write done at once sets its event";

  ASSERT_TRUE(DescriptorReadable(descriptor, true)) << "the read completes on the I/O thread";
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_TRUE(HasOverlappedIoCompleted(&read.overlapped));
  EXPECT_EQ(read.OutcomeOn(ends.server.get()), (Outcome{kOk, 5}));
  EXPECT_EQ(std::string(buffer.data(), 5), "hello");

  // Starting a new read on the same Operation resets its event, so the descriptor is no longer
  // readable.
  ASSERT_EQ(ReadInto(ends.server.get(), buffer, read), kPending);
  EXPECT_FALSE(DescriptorReadable(descriptor, false)) << "the next read reset the event";
}

TEST_F(NamedPipes, OnceAnEndClosedTheOtherEndsReadsAndWritesFindThePipeBroken) {
  // Both directions are checked, since each end must see the other end's close.
  for (const bool serverCloses : {false, true}) {
    SCOPED_TRACE(serverCloses ? "the server closes" : "the client closes");
    Connected ends;
    ASSERT_NO_FATAL_FAILURE(ConnectBoth("broken", ends));
    UniqueHandle& closing = serverCloses ? ends.server : ends.client;
    const HANDLE staying = serverCloses ? ends.client.get() : ends.server.get();
    std::vector<char> buffer(8);
    Operation pending;
    // The read starts before the close, so the close has to complete an operation in flight.
    ASSERT_EQ(ReadInto(staying, buffer, pending), kPending);
    closing.reset();
    EXPECT_EQ(pending.OutcomeOn(staying), (Outcome{ERROR_BROKEN_PIPE, 0})) << "in flight";
    Operation read, write;
    EXPECT_EQ(ReadInto(staying, buffer, read), static_cast<DWORD>(ERROR_BROKEN_PIPE)) << "started later";
    EXPECT_EQ(WriteText(staying, "late", write), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  }
}

TEST_F(NamedPipes, CancelledAndClosedOperationsCompleteAsAborted) {
  Connected ends;
  ASSERT_NO_FATAL_FAILURE(ConnectBoth("cancelled", ends));
  std::vector<char> buffer(8);
  Operation read;
  ASSERT_EQ(ReadInto(ends.server.get(), buffer, read), kPending);
  // CancelIo reaches only the calling thread's operations. From another thread it succeeds but
  // leaves this thread's read pending; get() waits for that thread to finish.
  std::async(std::launch::async, [&] { EXPECT_TRUE(CancelIo(ends.server.get())); }).get();
  EXPECT_FALSE(HasOverlappedIoCompleted(&read.overlapped)) << "another thread's cancel leaves it";
  EXPECT_TRUE(CancelIo(ends.server.get()));
  EXPECT_EQ(read.OutcomeOn(ends.server.get()), (Outcome{ERROR_OPERATION_ABORTED, 0}));

  Operation writeThrough;
  EXPECT_EQ(WriteText(ends.client.get(), "kept", writeThrough), kOk);
  // The cancelled read consumed none of the bytes, so a new read gets all four at once.
  ASSERT_EQ(ReadInto(ends.server.get(), buffer, read), kOk) << "a cancelled read took nothing";
  EXPECT_EQ(std::string(buffer.data(), 4), "kept");

  Operation waiting;
  ASSERT_EQ(ReadInto(ends.client.get(), buffer, waiting), kPending);
  ends.client.reset();
  EXPECT_EQ(WaitForSingleObject(waiting.event.get(), 0), WAIT_OBJECT_0) << "completed before CloseHandle returned";
  // Internal holds the status code, not the Win32 error that OutcomeOn reports.
  EXPECT_EQ(waiting.overlapped.Internal, ULONG_PTR{0xC0000120}) << "STATUS_CANCELLED, as at home";
}

// CancelIoEx reaches the operation of its OVERLAPPED whichever thread started it, and only
// that one.
TEST_F(NamedPipes, CancelIoExCancelsTheOperationOfItsOverlappedFromAnyThread) {
  Connected ends;
  ASSERT_NO_FATAL_FAILURE(ConnectBoth("cancelledex", ends));
  std::vector<char> buffer(8);
  std::vector<char> other(8);
  Operation read;
  Operation second;
  ASSERT_EQ(ReadInto(ends.server.get(), buffer, read), kPending);
  ASSERT_EQ(ReadInto(ends.server.get(), other, second), kPending);
  // Cancelling by OVERLAPPED from another thread hits only read, and second stays pending.
  std::async(std::launch::async, [&] { EXPECT_TRUE(CancelIoEx(ends.server.get(), &read.overlapped)); }).get();
  EXPECT_EQ(read.OutcomeOn(ends.server.get()), (Outcome{ERROR_OPERATION_ABORTED, 0}));
  EXPECT_FALSE(HasOverlappedIoCompleted(&second.overlapped)) << "another operation stays";
  EXPECT_FALSE(CancelIoEx(ends.server.get(), &read.overlapped));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND)) << "nothing in flight with it any more";
  // A null OVERLAPPED cancels every operation on the handle, whichever thread started it.
  std::async(std::launch::async, [&] { EXPECT_TRUE(CancelIoEx(ends.server.get(), nullptr)); }).get();
  EXPECT_EQ(second.OutcomeOn(ends.server.get()), (Outcome{ERROR_OPERATION_ABORTED, 0}));
  EXPECT_FALSE(CancelIoEx(nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(NamedPipes, ASixtyFourKibibyteWriteArrivesInPiecesAndCompletesWhenAllIsRead) {
  Connected ends;
  // One instance with 4096-byte buffers, so a 64 KiB write cannot be taken at once.
  ASSERT_NO_FATAL_FAILURE(ConnectBoth("large", ends, 1, 4096));
  std::vector<char> sent(64 * 1024);
  // The bytes count up and wrap, so a piece that is lost or out of order breaks the comparison
  // below.
  std::iota(sent.begin(), sent.end(), char{0});
  Operation write;
  ASSERT_EQ(ErrorOf(::WriteFile(ends.server.get(), sent.data(), static_cast<DWORD>(sent.size()), nullptr,
                              &write.overlapped)),
            kPending)
      << "more than the server's output buffer holds";
  std::vector<char> received;
  std::vector<char> piece(4096);
  // Each read takes at most 4096 bytes and may complete at once or later, so all 65536 bytes take
  // at least 16 reads.
  while (received.size() < sent.size()) {
    Operation read;
    const DWORD started = ReadInto(ends.client.get(), piece, read);
    ASSERT_TRUE(started == kOk || started == kPending) << started;
    const Outcome outcome = read.OutcomeOn(ends.client.get());
    ASSERT_EQ(outcome.error, kOk);
    ASSERT_GT(outcome.bytes, 0u);
    received.insert(received.end(), piece.begin(), piece.begin() + outcome.bytes);
  }
  EXPECT_TRUE(received == sent);
  // The write completes only after the last piece has been read, reporting the full 65536 bytes.
  EXPECT_EQ(write.OutcomeOn(ends.server.get()), (Outcome{kOk, 64 * 1024}));
}

TEST_F(NamedPipes, NamesThatDifferOnlyInCaseAreOnePipe) {
  // Characters such as / and + stay part of the name; only case is ignored when names are
  // compared.
  const UniqueHandle server = Serve("Case/Name+1", 2);
  ASSERT_TRUE(server) << GetLastError();
  // Another case of an existing name still counts as existing, so creating a first instance is
  // refused.
  EXPECT_FALSE(Serve("case/NAME+1", 2, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  const UniqueHandle further = Serve("CASE/NAME+1", 2);
  ASSERT_TRUE(further) << GetLastError();
  EXPECT_TRUE(Open("CASE/name+1")) << GetLastError();
  EXPECT_TRUE(UniqueHandle(CreateFileA("\\\\.\\PIPE\\case/name+1", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr)))
      << "nor the namespace's";
  EXPECT_FALSE(Open("Case/Name+2"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << "another name";
}

TEST_F(NamedPipes, TheLongestNameIsServedAndBadInputChangesNothing) {
  // A full path may be at most 256 characters. The name fills what the prefix leaves, and tooLong
  // has one character more.
  const std::string longest(256 - PipePath("").size(), 'n');
  EXPECT_TRUE(Serve(longest)) << GetLastError();
  struct Case {
    const char* what;
    const char* path;
    DWORD openMode;
    DWORD pipeMode;
    DWORD maxInstances;
    DWORD error;
  };
  const std::string tooLong = PipePath(longest + "n");
  const DWORD duplex = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
  const Case cases[] = {
      {"a name over 256 characters", tooLong.c_str(), duplex, 0, 1, ERROR_INVALID_PARAMETER},
      {"no name", nullptr, duplex, 0, 1, ERROR_INVALID_PARAMETER},
      {"no instance", "\\\\.\\pipe\\bad", duplex, 0, 0, ERROR_INVALID_PARAMETER},
      {"more instances than 255", "\\\\.\\pipe\\bad", duplex, 0, 256, ERROR_INVALID_PARAMETER},
      {"neither in nor out", "\\\\.\\pipe\\bad", FILE_FLAG_OVERLAPPED, 0, 1, ERROR_INVALID_PARAMETER},
      {"an unknown pipe mode", "\\\\.\\pipe\\bad", duplex, 0x100, 1, ERROR_INVALID_PARAMETER},
      {"messages", "\\\\.\\pipe\\bad", duplex, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, ERROR_NOT_SUPPORTED},
      {"no waiting", "\\\\.\\pipe\\bad", duplex, PIPE_NOWAIT, 1, ERROR_NOT_SUPPORTED},
      {"outside the pipe namespace", "\\\\.\\pip\\bad", duplex, 0, 1, ERROR_INVALID_NAME},
      {"an empty name", "\\\\.\\pipe\\", duplex, 0, 1, ERROR_INVALID_NAME},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(CreateNamedPipeA(c.path, c.openMode, c.pipeMode, c.maxInstances, 4096, 4096, 0, nullptr),
              INVALID_HANDLE_VALUE)
        << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  // None of the refused calls left a pipe named "bad" behind.
  EXPECT_FALSE(Open("bad"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << "nothing is served";

  Connected ends;
  ASSERT_NO_FATAL_FAILURE(ConnectBoth("input", ends));
  Operation read;
  // A null buffer with a nonzero length is rejected before anything is read or written.
  EXPECT_EQ(ErrorOf(::ReadFile(ends.client.get(), nullptr, 4, nullptr, &read.overlapped)),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(ErrorOf(::WriteFile(ends.client.get(), nullptr, 4, nullptr, &read.overlapped)),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  char byte = 0;
  EXPECT_EQ(ErrorOf(::ReadFile(ends.client.get(), &byte, 1, nullptr, nullptr)), static_cast<DWORD>(ERROR_INVALID_PARAMETER))
      << "an overlapped handle without an OVERLAPPED";
  Operation write;
  EXPECT_EQ(WriteText(ends.server.get(), "x", write), kOk) << "nothing was lost";
  EXPECT_EQ(ErrorOf(::ReadFile(ends.client.get(), &byte, 1, nullptr, &read.overlapped)), kOk);
  EXPECT_EQ(byte, 'x');
}

TEST_F(NamedPipes, CreateFileAOpensOtherPathsAsFiles) {
  // A path outside the pipe namespace opens a disk file, reached on the host under root/C.
  const UniqueHandle file(CreateFileA("C:\\narrow \xe9.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(file) << GetLastError();
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(file.get(), "data", 4, &written, nullptr));
  EXPECT_TRUE(std::filesystem::exists(HostPath("C/narrow \xc3\xa9.txt"))) << "the name read as Windows-1252";
  EXPECT_EQ(GetFileType(file.get()), static_cast<DWORD>(FILE_TYPE_DISK));
  EXPECT_FALSE(UniqueHandle(CreateFileA("C:\\missing.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(NamedPipes, HandlesWithoutOverlappedWaitForTheirOperations) {
  // Without FILE_FLAG_OVERLAPPED each call on the handle blocks until it is done, so the server
  // side runs on a thread of its own.
  const UniqueHandle server = Serve("plain", 1, PIPE_ACCESS_DUPLEX);
  ASSERT_TRUE(server);
  auto served = std::async(std::launch::async, [&] {
    std::string got(16, '\0');
    DWORD read = 0;
    // A client may come before the wait: it is there then.
    if (!ConnectNamedPipe(server.get(), nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return std::string("no client");
    if (!::ReadFile(server.get(), got.data(), static_cast<DWORD>(got.size()), &read, nullptr)) return std::string("no read");
    DWORD written = 0;
    ::WriteFile(server.get(), "back", 4, &written, nullptr);
    return got.substr(0, read);
  });
  // However the test ends, the server's waits end first: a disconnect completes them.
  const Finally ended([&] { DisconnectNamedPipe(server.get()); });
  // Flags 0 open the client without overlapped I/O, so its calls block too.
  UniqueHandle client = Open("plain", 0);
  ASSERT_TRUE(client) << GetLastError();
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(client.get(), "plain", 5, &written, nullptr));
  EXPECT_EQ(written, 5u);
  // Waiting for at most the patience keeps a hang from blocking for good; Finally's disconnect
  // then frees the server thread.
  ASSERT_EQ(served.wait_for(ptxtest::kPatience), std::future_status::ready);
  ASSERT_EQ(served.get(), "plain");  // and its answer was written: the read below has it at once
  char back[8] = {};
  DWORD read = 0;
  ASSERT_TRUE(::ReadFile(client.get(), back, sizeof back, &read, nullptr));
  EXPECT_EQ(std::string(back, read), "back");
}

TEST_F(NamedPipes, GetOverlappedResultWaitsForTheEventWhenAsked) {
  Connected ends;
  ASSERT_NO_FATAL_FAILURE(ConnectBoth("waited", ends));
  std::vector<char> buffer(8);
  Operation read;
  ASSERT_EQ(ReadInto(ends.server.get(), buffer, read), kPending);
  auto waited = std::async(std::launch::async, [&] {
    DWORD bytes = 0;
    // Asked to wait, GetOverlappedResult blocks until the write below completes the read, then
    // reports its 3 bytes.
    return GetOverlappedResult(ends.server.get(), &read.overlapped, &bytes, TRUE) ? bytes : 0u;
  });
  // However the test ends, the wait ends first: this thread started the read and cancels it.
  const Finally ended([&] { CancelIo(ends.server.get()); });
  Operation write;
  ASSERT_EQ(WriteText(ends.client.get(), "abc", write), kOk);
  ASSERT_EQ(waited.wait_for(ptxtest::kPatience), std::future_status::ready);
  EXPECT_EQ(waited.get(), 3u);
}

TEST_F(NamedPipes, AServerDescriptorDecidesWhoConnectsAndARefusedClientIsToldSo) {
  struct Case {
    const char* what;
    std::vector<DWORD> grants;  // to Everyone, one entry each
    DWORD error;
  };
  const Case cases[] = {
      {"an empty access list", {}, ERROR_ACCESS_DENIED},
      {"reading alone", {GENERIC_READ}, ERROR_ACCESS_DENIED},
      {"reading and writing", {GENERIC_READ | GENERIC_WRITE}, kOk},
      {"reading, then writing", {FILE_GENERIC_READ, FILE_GENERIC_WRITE}, kOk},
      {"all", {FILE_ALL_ACCESS}, kOk},
  };
  // Each descriptor grants Everyone the listed rights. The client is let in with reading and
  // writing granted, whether in one entry or in two, and refused with reading alone or with no
  // entry.
  for (const Case& c : cases) {
    EveryoneAllowed security(c.grants);
    const UniqueHandle server = Serve("guarded", 1, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, 4096, security.get());
    ASSERT_TRUE(server) << c.what;
    const UniqueHandle client = Open("guarded");
    EXPECT_EQ(client ? kOk : GetLastError(), c.error) << c.what;
    Operation waiting;
    // A refused client leaves the instance free, so the server's wait stays pending; an admitted
    // client makes it report ERROR_PIPE_CONNECTED.
    EXPECT_EQ(ErrorOf(ConnectNamedPipe(server.get(), &waiting.overlapped)),
              static_cast<DWORD>(c.error == kOk ? ERROR_PIPE_CONNECTED : ERROR_IO_PENDING))
        << c.what << ": a refused client takes no instance";
  }
  SECURITY_DESCRIPTOR broken{};
  broken.Revision = 9;
  SECURITY_ATTRIBUTES security{sizeof security, &broken, FALSE};
  EXPECT_FALSE(Serve("guarded", 1, PIPE_ACCESS_DUPLEX, 4096, &security));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SECURITY_DESCR));
}

}  // namespace
