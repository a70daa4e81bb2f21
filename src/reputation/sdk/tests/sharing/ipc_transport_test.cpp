// The sharing pipe's server against a recording owner and pipe clients of the test: its
// states, the order of each client's events, the stream unmasked, queued writes, the
// instance limit, a stop asked for by a callback or by the owner, and a client that does
// not read.
#include <windows.h>

#include <ptxtest/child_process.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/patience.h>
#include <ptxtest/unique_handle.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "reputation/sdk/sharing/sq_ipc_transport.h"
#include "reputation/sdk/tests/sharing/sharing_pipe_client.h"
#include "reputation/sdk/tests/sharing/transport_recorder.h"

namespace ipc_transport_test {

using sharingtest::PipeClient;
using sharingtest::PublishedPath;
using sharingtest::TransportEvent;
using sharingtest::TransportRecorder;

// Short names for the event types the recorder logs, so expected sequences read as plain lists.
constexpr std::uint32_t kConnected = SQ_IPC_TRANSPORT_EVENT_CLIENT_CONNECTED;
constexpr std::uint32_t kDisconnected = SQ_IPC_TRANSPORT_EVENT_CLIENT_DISCONNECTED;
constexpr std::uint32_t kDisposable = SQ_IPC_TRANSPORT_EVENT_CLIENT_DISPOSABLE;
constexpr std::uint32_t kRead = SQ_IPC_TRANSPORT_EVENT_READ;
constexpr std::uint32_t kStopped = SQ_IPC_TRANSPORT_EVENT_STOPPED;
constexpr std::uint32_t kWritten = SQ_IPC_TRANSPORT_EVENT_WRITE;

// Keeps only each event's type, in the recorder's order, so a whole sequence can be compared with
// one EXPECT_EQ.
std::vector<std::uint32_t> Types(const TransportRecorder::Events& events) {
  std::vector<std::uint32_t> types;
  for (const TransportEvent& event : events) types.push_back(event.type);
  return types;
}

// A transport of its own for each test, stopped and destroyed however the test ends.
class Transport {
 public:
  // Creation answers 1 on success; the destructor destroys only a context that is not null.
  Transport() { EXPECT_EQ(sq_ipc_transport_context_create(&context_), 1); }
  ~Transport() {
    // Stop is called whatever the state and its result ignored: an idle or failed context answers
    // WRONG_STATE, a running one is stopped, and destroy is refused while it runs.
    sq_ipc_transport_process_stop(context_, 0);
    if (context_ != nullptr) {
      EXPECT_EQ(sq_ipc_transport_context_destroy(&context_), 1);
    }
  }
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Zero asks for the default count; the config is kept in config_ so that it lives as long as the
  // transport.
  std::uint32_t Start(std::uint32_t instances = 0) {
    config_ = recorder.Config(nullptr, instances);
    return sq_ipc_transport_process_start(context_, &config_);
  }
  sq_ipc_transport_context* get() const { return context_; }
  // The bytes and length go through as given, so an empty string reaches the transport with length
  // 0.
  std::uint32_t Write(sq_ipc_transport_client* client, const std::string& bytes) {
    return sq_ipc_transport_write(context_, client, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  }

  TransportRecorder recorder;  // outlives the transport

 private:
  sq_ipc_transport_config config_{};
  sq_ipc_transport_context* context_ = nullptr;
};

class IpcTransportThreads : public ptxtest::MachineTest {
 protected:
  // Every test starts with the process-wide state initialised; set_defaults and context creation
  // fail without it.
  IpcTransportThreads() { sq_ipc_transport_global_init(); }

  // A client connected to the published pipe, its connected event seen; retried while the
  // worker has not made its next listener yet.
  static std::unique_ptr<PipeClient> Connect(Transport& transport, std::size_t connectedBefore) {
    std::unique_ptr<PipeClient> client;
    // Each attempt opens a fresh client because the worker may not yet have a listening instance
    // after the last connection; the error printed is the last attempt's.
    EXPECT_TRUE(ptxtest::Eventually([&] {
      client = std::make_unique<PipeClient>(PublishedPath());
      return client->connected();
    })) << client->error();
    // The owner must have seen one more connected event than before, so Connect(transport, 1)
    // waits for the second; Connected(n) then finds this client.
    EXPECT_TRUE(transport.recorder.WaitForCount(kConnected, connectedBefore + 1));
    return client;
  }
};

TEST_F(IpcTransportThreads, StartAndStopCheckTheirArgumentsAndTheState) {
  // The process-wide state is torn down first, so set_defaults and context creation are both shown
  // refusing until it is initialised again.
  sq_ipc_transport_global_cleanup();
  sq_ipc_transport_config config{};
  sq_ipc_transport_context* none = nullptr;
  EXPECT_EQ(sq_ipc_transport_config_set_defaults(&config), 0) << "not before the process-wide start";
  EXPECT_EQ(sq_ipc_transport_context_create(&none), 0);
  sq_ipc_transport_global_init();
  EXPECT_EQ(sq_ipc_transport_config_set_defaults(nullptr), 0);

  {
    Transport transport;
    // 32 instances is refused as an argument, and that failure leaves the context so that even a
    // valid 31 is answered WRONG_STATE.
    config = transport.recorder.Config(nullptr, 32);
    EXPECT_EQ(sq_ipc_transport_process_start(transport.get(), &config), SQ_IPC_TRANSPORT_INVALID_ARGUMENT);
    config.max_instances = 31;
    EXPECT_EQ(sq_ipc_transport_process_start(transport.get(), &config), SQ_IPC_TRANSPORT_WRONG_STATE)
        << "a failed context is not started again";
  }
  {
    Transport transport;
    // The config kept from above, now with 31 instances, so a missing callback is its only fault.
    config.callback = nullptr;
    EXPECT_EQ(sq_ipc_transport_process_start(transport.get(), &config), SQ_IPC_TRANSPORT_INVALID_ARGUMENT);
  }
  {
    Transport transport;
    EXPECT_EQ(sq_ipc_transport_process_start(transport.get(), nullptr), SQ_IPC_TRANSPORT_INVALID_ARGUMENT);
  }
  EXPECT_EQ(sq_ipc_transport_process_start(nullptr, &config), SQ_IPC_TRANSPORT_INVALID_ARGUMENT);
  EXPECT_EQ(sq_ipc_transport_process_stop(nullptr, 0), SQ_IPC_TRANSPORT_INVALID_ARGUMENT);

  Transport transport;
  // A context that was created but never started cannot be stopped.
  EXPECT_EQ(sq_ipc_transport_process_stop(transport.get(), 0), SQ_IPC_TRANSPORT_WRONG_STATE) << "idle";
  ASSERT_EQ(transport.Start(0), SQ_IPC_TRANSPORT_OK) << "0 instances: 31";
  EXPECT_EQ(transport.Start(0), SQ_IPC_TRANSPORT_WRONG_STATE);
  // The refused second start has left the first one serving.
  const auto client = Connect(transport, 0);  // it still runs
  sq_ipc_transport_context* context = transport.get();
  // A copy of the pointer is passed, so the Transport still holds its context for the stop below
  // and for its destructor.
  EXPECT_EQ(sq_ipc_transport_context_destroy(&context), 0) << "not while it runs";
  EXPECT_EQ(sq_ipc_transport_process_stop(transport.get(), 0), SQ_IPC_TRANSPORT_OK);
  EXPECT_EQ(sq_ipc_transport_process_stop(transport.get(), 0), SQ_IPC_TRANSPORT_WRONG_STATE);

  const struct {
    std::uint32_t system;
    std::uint32_t mapped;
  } errors[] = {{ERROR_ACCESS_DENIED, 12}, {ERROR_INVALID_PARAMETER, 13}, {ERROR_PIPE_BUSY, 17},
                {ERROR_BROKEN_PIPE, 11}, {0, 11}};
  // The last row shows a zero code mapped to the same value as ERROR_BROKEN_PIPE.
  for (const auto& error : errors) EXPECT_EQ(sq_ipc_transport_map_error(error.system), error.mapped) << error.system;
}

TEST_F(IpcTransportThreads, ANamePublishedByARunningServiceStaysAndAStaleOneIsTakenOver) {
  // A name is left published at the default location; the first transport to start serves under it
  // rather than drawing its own.
  ASSERT_EQ(sq_ipc_pipename_publish(nullptr, "left-by-a-service-that-died"), 1);
  Transport first;
  ASSERT_EQ(first.Start(), SQ_IPC_TRANSPORT_OK);
  const std::string path = PublishedPath();
  EXPECT_EQ(path, "\\\\.\\pipe\\left-by-a-service-that-died");

  Transport second;
  // The second transport's start fails while the first serves that name, and its worker still
  // reports a stopped event carrying the failed status.
  EXPECT_EQ(second.Start(), SQ_IPC_TRANSPORT_FAILED);
  ASSERT_TRUE(second.recorder.WaitForCount(kStopped, 1));
  EXPECT_EQ(second.recorder.Take().back().status, SQ_IPC_TRANSPORT_FAILED);
  // Its worker ends by itself: already failed (15), or stopped while it ended (11).
  EXPECT_NE(sq_ipc_transport_process_stop(second.get(), 0), SQ_IPC_TRANSPORT_OK);
  EXPECT_EQ(second.Start(), SQ_IPC_TRANSPORT_WRONG_STATE) << "failed";
  EXPECT_EQ(PublishedPath(), path) << "the running service's name stays";
  const auto client = Connect(first, 0);

  EXPECT_EQ(sq_ipc_transport_process_stop(first.get(), 0), SQ_IPC_TRANSPORT_OK);
  // Stopping withdraws the name, so the default location reads empty.
  EXPECT_EQ(PublishedPath(), "");

  // Nothing published: a name is drawn and published.
  ASSERT_EQ(first.Start(), SQ_IPC_TRANSPORT_OK);
  const std::string drawn = PublishedPath();
  EXPECT_EQ(drawn.size(), 9u + 31u) << drawn;
  EXPECT_NE(drawn, path);
}

TEST_F(IpcTransportThreads, AClientsEventsComeInOrderWithItsStreamUnmasked) {
  Transport transport;
  ASSERT_EQ(transport.Start(), SQ_IPC_TRANSPORT_OK);
  auto client = Connect(transport, 0);
  // Connected(0) is the client handle given with the first connected event; the owner passes it
  // back to write and destroy.
  sq_ipc_transport_client* served = transport.recorder.Connected(0);
  ASSERT_NE(served, nullptr);

  ASSERT_TRUE(client->Send("hello, service"));
  // One message may arrive over several read events, so the bytes of all of them are joined before
  // comparing.
  ASSERT_TRUE(transport.recorder.WaitFor([&](const TransportRecorder::Events& events) {
    std::string read;
    for (const TransportEvent& event : events)
      if (event.type == kRead) read += event.bytes;
    return read == "hello, service";
  }));
  EXPECT_EQ(transport.Write(served, "an answer"), SQ_IPC_TRANSPORT_OK);
  EXPECT_EQ(client->Receive(9), "an answer");
  ASSERT_TRUE(transport.recorder.WaitForCount(kWritten, 1));

  // Neither an empty write nor a null buffer with a nonzero length is queued; both are argument
  // errors.
  EXPECT_EQ(transport.Write(served, ""), SQ_IPC_TRANSPORT_INVALID_ARGUMENT);
  EXPECT_EQ(sq_ipc_transport_write(transport.get(), served, nullptr, 3), SQ_IPC_TRANSPORT_INVALID_ARGUMENT);
  // Destroying is refused with 0 while the client is connected; it belongs after the disposable
  // event.
  EXPECT_EQ(sq_ipc_transport_destroy_client(transport.get(), served), 0) << "still connected";

  client->Close();
  ASSERT_TRUE(transport.recorder.WaitForCount(kDisposable, 1));
  const auto events = transport.recorder.Of(served);
  std::vector<std::uint32_t> types = Types(events);
  ASSERT_GE(types.size(), 5u);
  EXPECT_EQ(types.front(), kConnected);
  // After Close, the client's last three events are the completed write, the disconnect and the
  // disposable event.
  EXPECT_EQ(std::vector<std::uint32_t>(types.end() - 3, types.end()),
            (std::vector<std::uint32_t>{kWritten, kDisconnected, kDisposable}));
  // Every event between the first and the final three must be a read; with exactly five events
  // only index 1 is checked.
  for (std::size_t i = 1; i + 3 < types.size(); ++i) EXPECT_EQ(types[i], kRead);
  const TransportEvent& written = events[events.size() - 3];
  EXPECT_EQ(written.bytes, "an answer") << "unmasked again";
  EXPECT_EQ(written.length, 9u);
  EXPECT_EQ(events[events.size() - 2].reason, SQ_IPC_TRANSPORT_REASON_BROKEN);
  EXPECT_EQ(events.back().destroyed, 1) << "destroyed from inside the callback";
  for (const TransportEvent& event : events) {
    EXPECT_EQ(event.status, SQ_IPC_TRANSPORT_OK);
    EXPECT_EQ(event.state, SQ_IPC_TRANSPORT_STATE_RUNNING);
    EXPECT_EQ(event.errorRecorded, 0u);
  }
  // Freed once the callback that destroyed it has returned.
  EXPECT_TRUE(ptxtest::Eventually([&] { return transport.Write(served, "late") == SQ_IPC_TRANSPORT_INVALID_ARGUMENT; }))
      << "a client that is gone";
  // Destroying a client that is already freed also answers 0.
  EXPECT_EQ(sq_ipc_transport_destroy_client(transport.get(), served), 0);

  // One connected event was seen before, so this waits for the second.
  const auto next = Connect(transport, 1);
  EXPECT_TRUE(next->connected()) << "the instance listens again";
}

TEST_F(IpcTransportThreads, WritesQueuedBehindOneInFlightLeaveInOrder) {
  Transport transport;
  ASSERT_EQ(transport.Start(), SQ_IPC_TRANSPORT_OK);
  auto client = Connect(transport, 0);
  sq_ipc_transport_client* served = transport.recorder.Connected(0);
  std::string all;
  std::vector<std::string> writes;
  for (int i = 0; i < 5; ++i) {
    // Each write is a digit and then 40000 copies of one letter, 40001 bytes, so every write
    // differs and reordering would show; all five are queued before the client reads.
    writes.push_back(std::to_string(i) + std::string(40000, static_cast<char>('a' + i)));
    all += writes.back();
    ASSERT_EQ(transport.Write(served, writes.back()), SQ_IPC_TRANSPORT_OK);
  }
  // The client reads the whole stream in one call: 5 × 40001 = 200005 bytes, in the order written.
  EXPECT_EQ(client->Receive(all.size()), all);
  ASSERT_TRUE(transport.recorder.WaitForCount(kWritten, writes.size()));
  std::vector<std::string> reported;
  for (const TransportEvent& event : transport.recorder.Of(served))
    if (event.type == kWritten) {
      EXPECT_EQ(event.status, SQ_IPC_TRANSPORT_OK);
      // Each write event reports its own bytes and length, so the reported list must match the
      // writes one for one.
      EXPECT_EQ(event.length, event.bytes.size());
      reported.push_back(event.bytes);
    }
  EXPECT_EQ(reported, writes);
}

TEST_F(IpcTransportThreads, TheThirtySecondClientFindsNoListenerUntilOneLeaves) {
  Transport transport;
  ASSERT_EQ(transport.Start(0), SQ_IPC_TRANSPORT_OK);
  std::vector<std::unique_ptr<PipeClient>> clients;
  // Connect(transport, i) waits for connected event i + 1, so each client is counted before the
  // next one opens.
  for (std::size_t i = 0; i < SQ_IPC_TRANSPORT_MAX_INSTANCES; ++i) {
    clients.push_back(Connect(transport, i));
    ASSERT_TRUE(clients.back()->connected()) << i;
  }
  // With every instance taken, the extra client's open fails with ERROR_PIPE_BUSY.
  PipeClient refused(PublishedPath(), false);
  EXPECT_FALSE(refused.connected());
  EXPECT_EQ(refused.error(), static_cast<DWORD>(ERROR_PIPE_BUSY));

  // Every client is still served: the last one's bytes arrive.
  ASSERT_TRUE(clients.back()->Send("last"));
  // The last client's handle came with the final connected event, index MAX_INSTANCES - 1.
  sq_ipc_transport_client* last = transport.recorder.Connected(SQ_IPC_TRANSPORT_MAX_INSTANCES - 1);
  EXPECT_TRUE(transport.recorder.WaitFor([&](const TransportRecorder::Events& events) {
    for (const TransportEvent& event : events)
      if (event.type == kRead && event.client == last) return true;
    return false;
  }));

  clients.front()->Close();
  ASSERT_TRUE(transport.recorder.WaitForCount(kDisposable, 1));
  // MAX_INSTANCES connected events came before, so this waits for one more.
  const auto admitted = Connect(transport, SQ_IPC_TRANSPORT_MAX_INSTANCES);
  EXPECT_TRUE(admitted->connected());
}

// Another process holds at most four instances of the pipe: its fifth connection is
// disconnected as it comes, before the owner hears of it, and its four stay served.
using IpcTransportShares = IpcTransportThreads;
TEST_F(IpcTransportShares, AClientProcessHoldsFourInstancesAndItsFifthIsDisconnectedUnheard) {
  Transport transport;
  ASSERT_EQ(transport.Start(), SQ_IPC_TRANSPORT_OK);
  const std::string path = PublishedPath();
  // The clients live in another process, which reports how many connected and whether the fifth
  // sees its pipe end, then waits until the parent has checked.
  ptxtest::ChildProcess other([path](const ptxtest::ChildProcess::Link& link) {
    std::vector<std::unique_ptr<PipeClient>> clients;
    DWORD connected = 0;
    for (int i = 0; i < 5; ++i) {
      clients.push_back(std::make_unique<PipeClient>(path));
      connected += clients.back()->connected() ? 1 : 0;
    }
    link.Tell(connected);
    link.Tell(clients.back()->SeesEnd() ? 1 : 0);
    link.Ready();  // the others stay open until the parent has looked
  });
  EXPECT_EQ(other.Next(), DWORD{5}) << "each connection is taken at first";
  EXPECT_EQ(other.Next(), DWORD{1}) << "the fifth is disconnected";
  // Four connected events and no disconnect: the owner never hears of the fifth connection.
  const auto events = transport.recorder.Take();
  EXPECT_EQ(TransportRecorder::Count(events, kConnected), 4u) << "the owner hears of four";
  EXPECT_EQ(TransportRecorder::Count(events, kDisconnected), 0u);
}

TEST_F(IpcTransportThreads, ACallbackValueStopsTheTransportForGood) {
  Transport transport;
  // The recorder answers 7 to the first read event; the transport takes that nonzero answer as a
  // stop carrying that value.
  transport.recorder.AnswerOnce(kRead, 7);
  ASSERT_EQ(transport.Start(), SQ_IPC_TRANSPORT_OK);
  auto first = Connect(transport, 0);
  auto second = Connect(transport, 1);
  ASSERT_TRUE(first->Send("stop here"));
  // One read from the first client ends the whole transport, the second client included.
  ASSERT_TRUE(transport.recorder.WaitForCount(kStopped, 1));

  const auto events = transport.recorder.Take();
  for (std::size_t n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    // Each client's last two events are its disconnect and its disposable event, both reported as
    // FAILED while stopping.
    const auto of = transport.recorder.Of(transport.recorder.Connected(n));
    ASSERT_GE(of.size(), 3u);
    const TransportEvent& disconnected = of[of.size() - 2];
    EXPECT_EQ(disconnected.type, kDisconnected);
    EXPECT_EQ(disconnected.reason, SQ_IPC_TRANSPORT_REASON_STOPPING);
    EXPECT_EQ(disconnected.status, SQ_IPC_TRANSPORT_FAILED) << "reported while stopping";
    EXPECT_EQ(disconnected.errorRecorded, 1u);
    EXPECT_EQ(disconnected.state, SQ_IPC_TRANSPORT_STATE_STOPPING);
    EXPECT_EQ(of.back().type, kDisposable);
    EXPECT_EQ(of.back().status, SQ_IPC_TRANSPORT_FAILED);
    EXPECT_EQ(of.back().destroyed, 1);
  }
  EXPECT_EQ(events.back().type, kStopped);
  // The stopped event carries the callback's value as its status.
  EXPECT_EQ(events.back().status, 7u);
  // A stop asked for by a callback leaves the context failed: neither stop nor start is accepted,
  // unlike after an owner's stop.
  EXPECT_EQ(sq_ipc_transport_process_stop(transport.get(), 0), SQ_IPC_TRANSPORT_WRONG_STATE);
  EXPECT_EQ(transport.Start(), SQ_IPC_TRANSPORT_WRONG_STATE) << "failed";
  EXPECT_TRUE(first->SeesEnd());
  EXPECT_TRUE(second->SeesEnd());
  EXPECT_TRUE(ptxtest::Eventually([] { return PublishedPath().empty(); })) << "the name goes with the transport";
}

TEST_F(IpcTransportThreads, StopCarriesItsValueAndLeavesTheContextIdle) {
  Transport transport;
  ASSERT_EQ(transport.Start(), SQ_IPC_TRANSPORT_OK);
  auto client = Connect(transport, 0);
  // The owner's stop value reaches the stopped event as stopValue, while its status stays OK.
  EXPECT_EQ(sq_ipc_transport_process_stop(transport.get(), 42), SQ_IPC_TRANSPORT_OK);

  const auto events = transport.recorder.Take();
  // With one client, the whole log is exactly these four events.
  ASSERT_EQ(Types(events), (std::vector<std::uint32_t>{kConnected, kDisconnected, kDisposable, kStopped}));
  EXPECT_EQ(events[1].reason, SQ_IPC_TRANSPORT_REASON_STOPPING);
  EXPECT_EQ(events[1].status, SQ_IPC_TRANSPORT_FAILED);
  EXPECT_EQ(events[2].status, SQ_IPC_TRANSPORT_FAILED);
  EXPECT_EQ(events[3].status, SQ_IPC_TRANSPORT_OK);
  EXPECT_EQ(events[3].stopValue, 42u);
  EXPECT_EQ(events[3].state, SQ_IPC_TRANSPORT_STATE_STOPPING);
  ptxtest::UniqueKey key;
  // The default key itself is gone, not just its value.
  EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, SQ_IPC_PIPENAME_DEFAULT_SUBKEY, 0, KEY_READ, key.put()), ERROR_SUCCESS)
      << "the key of the name is removed";
  EXPECT_TRUE(client->SeesEnd());
  EXPECT_EQ(transport.Start(), SQ_IPC_TRANSPORT_OK) << "idle again";
}

TEST_F(IpcTransportThreads, AClientThatReadsNothingIsCutOffPastAMebibyteQueued) {
  Transport transport;
  ASSERT_EQ(transport.Start(), SQ_IPC_TRANSPORT_OK);
  auto client = Connect(transport, 0);
  sq_ipc_transport_client* served = transport.recorder.Connected(0);
  // The client never reads, so the pipe fills and further writes wait in the transport's queue.
  const std::string block(64 * 1024, 'z');
  // Each write is queued for the worker; once it has cut the client off, writes are refused.
  std::size_t queued = 0;
  // Writing goes on until one write is refused or four times the queue limit has been queued, so
  // the loop ends even if no cut comes.
  while (queued < 4 * SQ_IPC_TRANSPORT_MAX_QUEUED_WRITES && transport.Write(served, block) == SQ_IPC_TRANSPORT_OK)
    queued += block.size();
  ASSERT_TRUE(transport.recorder.WaitForCount(kDisposable, 1));
  EXPECT_TRUE(ptxtest::Eventually([&] { return transport.Write(served, block) == SQ_IPC_TRANSPORT_INVALID_ARGUMENT; }))
      << "destroyed";
  std::size_t written = 0;
  // Adds up the bytes each write event reports as sent; a logged disconnect must be reported as
  // broken.
  for (const TransportEvent& event : transport.recorder.Of(served)) {
    if (event.type == kWritten) written += event.length;
    if (event.type == kDisconnected) {
      EXPECT_EQ(event.reason, SQ_IPC_TRANSPORT_REASON_BROKEN);
    }
  }
  EXPECT_LT(written, SQ_IPC_TRANSPORT_MAX_QUEUED_WRITES) << "what went out before the cut";
  EXPECT_LT(client->Receive(4 * SQ_IPC_TRANSPORT_MAX_QUEUED_WRITES).size(), queued)
      << "what was written reaches the client, then its pipe ends";
}

TEST_F(IpcTransportThreads, AWriteNobodyTakesEndsItsClientAtTheDeadline) {
  Transport transport;
  ASSERT_EQ(transport.Start(), SQ_IPC_TRANSPORT_OK);
  auto client = Connect(transport, 0);
  sq_ipc_transport_client* served = transport.recorder.Connected(0);
  // A 256 KiB write that the client never reads, so it cannot complete.
  ASSERT_EQ(transport.Write(served, std::string(256 * 1024, 'w')), SQ_IPC_TRANSPORT_OK);
  const auto disconnected = [&] { return TransportRecorder::Count(transport.recorder.Take(), kDisconnected); };
  // The test clock moves to one second short of the write deadline; the sleep gives the worker
  // time to act if it were going to.
  clock().Advance(std::chrono::milliseconds(SQ_IPC_TRANSPORT_WRITE_DEADLINE_MS - 1000));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(disconnected(), 0u) << "not before its deadline";
  // Then the clock moves on two seconds per attempt until exactly one disconnect is seen.
  ASSERT_TRUE(ptxtest::Eventually([&] {
    clock().Advance(std::chrono::seconds(2));
    return disconnected() == 1;
  }));
  // Index 1 is the disconnect, right after the connected event.
  EXPECT_EQ(transport.recorder.Of(served)[1].reason, SQ_IPC_TRANSPORT_REASON_BROKEN);
  // The client gets less than the whole write before its pipe ends.
  EXPECT_LT(client->Receive(256 * 1024).size(), 256u * 1024) << "the pipe ended";
}

}  // namespace ipc_transport_test
