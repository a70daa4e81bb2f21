// The sharing service started directly over a scripted network manager, with pipe clients of
// the test: every relayed request is answered exactly once, whatever the manager does with it
// (refuses it, completes it inside the send, fails it, answers it late), and a client that
// never reads its answers is cut off.
#include <windows.h>

#include <ptxtest/machine_test.h>
#include <ptxtest/patience.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/api/sq_trace.h"
#include "reputation/sdk/sharing/sq_connsharing_servinteg.h"
#include "reputation/sdk/sharing/sq_connsharing_servinteg_record.h"
#include "reputation/sdk/tests/rating/scripted_netmanager.h"
#include "reputation/sdk/tests/sdk_fixture.h"
#include "reputation/sdk/tests/sharing/sharing_handle_fixture.h"
#include "reputation/sdk/tests/sharing/sharing_requests.h"
#include "reputation/sdk/tests/trace_messages.h"

namespace sharing_relay_test {

using namespace sharingtest;
using sdktest::AnswerField;
using sdktest::Reply;
using sdktest::Script;
using sdktest::ScriptedManager;

// Microseconds in one second: request packets give their time-outs in microseconds, so 2 * kSecond
// is two seconds for each attempt.
constexpr std::uint32_t kSecond = 1000000;

// Every answer any client of this suite read, by packet id: each request is answered once
// at most, and packet ids are never used twice.
class Answers {
 public:
  // One atomic counter serves every test in the process, starting at 1000, and post-increment
  // hands out the old value. Ids from different tests therefore never meet in the shared count
  // map, even when a late answer of an earlier test is counted.
  static std::uint32_t NextId() {
    static std::atomic<std::uint32_t> next{1000};
    return next++;
  }
  // Under the lock, operator[] first inserts a zero entry for an unseen id, then raises it. A
  // second answer to the same id therefore shows as 2.
  static void Count(std::uint32_t id) {
    std::lock_guard guard(Lock());
    ++Counts()[id];
  }
  // An id that was never read gives 0. The lookup also inserts that zero entry, which no check
  // depends on.
  static int Of(std::uint32_t id) {
    std::lock_guard guard(Lock());
    return Counts()[id];
  }

 private:
  // Function-local statics are built on their first call, so the lock and the map exist before any
  // test counts, whatever order static objects are initialised in.
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::map<std::uint32_t, int>& Counts() {
    static std::map<std::uint32_t, int> counts;
    return counts;
  }
};

// The mode is set on the handle before the manager and the service are made, and the service is
// then started directly. The closing Take empties the recorded log, so a test's trace counts begin
// with its own work.
class SharingRelayThreads : public SharingHandleTest {
 protected:
  SharingRelayThreads() {
    handle_->network.mode = sqsdk::kModeSharingService;
    manager_ = std::make_unique<ScriptedManager>(handle_);
    EXPECT_EQ(sq_connsharing_servinteg_start(handle_), 1);
    sdktest::RecordedLog::Take();
  }
  ~SharingRelayThreads() override {
    // The manager's end completes what it holds, then the service stops.
    DestroyHandle();
    manager_.reset();
  }

  // A client that fails to connect is only an expectation failure: the caller still gets the
  // unconnected client, and its later sends fail on their own.
  std::unique_ptr<PipeClient> Client() {
    auto client = std::make_unique<PipeClient>(PublishedPath());
    EXPECT_TRUE(client->connected()) << client->error();
    return client;
  }
  // Sends a request under a new id; its id.
  static std::uint32_t Ask(PipeClient& client, std::uint32_t attemptMicros = 2 * kSecond, std::uint32_t attempts = 3) {
    // One fresh id is both the packet id and the query's first argument. The defaults give two
    // seconds for each of three attempts.
    const std::uint32_t id = Answers::NextId();
    EXPECT_TRUE(client.Send(Text(RequestPacket(id, ConnectionQuery(id, "192.0.2.9"), attemptMicros, attempts))));
    return id;
  }
  // The next reply, counted.
  static std::optional<sharingtest::Reply> Next(PipeClient& client) {
    // NextReply gives nothing when no whole, parsable packet arrives in time, so only answers that
    // were really read are counted under their ids.
    auto reply = NextReply(client);
    if (reply) Answers::Count(reply->id);
    return reply;
  }
  // Scripts pushed here are used by the requests relayed after them, which is why each test pushes
  // before it asks.
  std::unique_ptr<ScriptedManager> manager_;
};

TEST_F(SharingRelayThreads, EachRelayedRequestIsAnsweredOnceWhateverTheManagerDoes) {
  auto client = Client();
  struct Case {
    const char* name;
    Script script;
    bool answered;
    std::uint16_t result;
  };
  // Only the refused case gets no answer, so five of the six requests are answered.
  const Case cases[] = {
      {"refused before queueing", {Reply::kRefuse, {}, 0}, false, 0},
      {"timed out inside the send", {Reply::kCompleteInCall, {}, SQ_TIMEOUT}, true, SQ_CONNSHARING_IPC_RESULT_TIMEOUT},
      {"failed inside the send", {Reply::kCompleteInCall, {}, SQ_ERROR}, true, SQ_CONNSHARING_IPC_RESULT_FAILED},
      {"failed later", {Reply::kFail, {}, SQ_ERROR}, true, SQ_CONNSHARING_IPC_RESULT_FAILED},
      {"ended otherwise", {Reply::kFail, {}, SQ_THROTTLED}, true, SQ_CONNSHARING_IPC_RESULT_OTHER},
      {"answered", {Reply::kAnswer, {sdktest::Rated(10, -20, 60)}, 0}, true, SQ_CONNSHARING_IPC_RESULT_OK},
  };
  std::map<std::uint32_t, const Case*> asked;
  for (const Case& c : cases) {
    manager_->Push(c.script);
    // The 1.5 s per attempt and the two attempts come back below as the manager's attempt time-out
    // and count: 1500000 × 2 gives the 3000000 total.
    asked[Ask(*client, 1500000, 2)] = &c;
  }
  std::map<std::uint32_t, sharingtest::Reply> replies;
  // A sixth read would only wait out the patience, because the refused request has nothing coming.
  for (std::size_t i = 0; i < 5; ++i) {
    const auto reply = Next(*client);
    ASSERT_TRUE(reply) << i;
    replies[reply->id] = *reply;
  }
  // Late failures arrive after the send returns, so the manager must finish its scripted work
  // before the counts mean anything.
  ASSERT_TRUE(manager_->WaitUntilFinished());
  // One more answered request: the answers before it have all arrived.
  manager_->Push({Reply::kAnswer, {}, 0});
  const std::uint32_t last = Ask(*client);
  const auto lastReply = Next(*client);
  ASSERT_TRUE(lastReply);
  EXPECT_EQ(lastReply->id, last);

  // A duplicate answer to any case would have been read before the last reply and failed that
  // reply's id check. The count here then proves exactly one or none.
  for (const auto& [id, c] : asked) {
    SCOPED_TRACE(c->name);
    EXPECT_EQ(Answers::Of(id), c->answered ? 1 : 0);
    if (!c->answered) continue;
    EXPECT_EQ(replies[id].type, SQ_CONNSHARING_IPC_TYPE_RESPONSE);
    EXPECT_EQ(replies[id].code, c->result);
    // An RPL packet comes back only with an OK result; every other result carries an empty one.
    EXPECT_EQ(replies[id].rpl.empty(), c->result != SQ_CONNSHARING_IPC_RESULT_OK);
  }
  const auto sent = manager_->Sent();
  // The refused request also reached the manager's send. Six cases plus the last request make
  // seven sent requests.
  ASSERT_EQ(sent.size(), asked.size() + 1);
  for (const sdktest::SentRequest& request : sent) {
    EXPECT_NE(request.kind, 0) << "a relay id of the service";
    EXPECT_EQ(request.sequence, 0u);
  }
  // The first request is the refused case, so the service's own time-out values reach the manager
  // even for a request that is then refused.
  EXPECT_EQ(sent[0].attemptTimeout, 1500000u);
  EXPECT_EQ(sent[0].attempts, 2);
  EXPECT_EQ(sent[0].totalTimeout, 3000000u);
  // After all six earlier requests ended, the last one is sent under relay id 1 again. This holds
  // only if the service took back each id it had handed out.
  EXPECT_EQ(sent.back().kind, 1) << "every relay id was given back";
}

TEST_F(SharingRelayThreads, AnswersAfterTheClientLeftGoNowhere) {
  auto client = Client();
  // A held request stays with the manager until ReleaseHeld, so it is still in flight when its
  // client leaves.
  manager_->Push({Reply::kHold, {sdktest::Rated(10, 1, 1)}, 0});
  const std::uint32_t held = Ask(*client);
  // Waiting until the manager has the request makes sure it is outstanding before the close.
  ASSERT_TRUE(ptxtest::Eventually([&] { return manager_->Sent().size() == 1; }));
  client->Close();
  // The disconnect must have finished before the next client connects; otherwise the new client
  // could not take the record the old one had.
  ASSERT_TRUE(ptxtest::Eventually([&] { return Traced("sq_connsharing_servinteg_disconnect-EXIT") > 0; }));
  auto next = Client();  // a new client may take the same pipe client record
  // The answer is released only now. It belongs to a client that is gone, and it must not reach
  // the newcomer.
  manager_->ReleaseHeld();
  ASSERT_TRUE(manager_->WaitUntilFinished());
  // Either trace shows the answer was dropped: no client was found for it, or the record found now
  // belongs to a different client.
  EXPECT_GT(Traced("cannot locate IPC client handle in tree") + Traced("client id from tree element does not match"),
            0u);
  manager_->Push({Reply::kAnswer, {}, 0});
  const std::uint32_t id = Ask(*next);
  const auto reply = Next(*next);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->id, id) << "the new client gets its own answer only";
  EXPECT_EQ(Answers::Of(held), 0);
}

TEST_F(SharingRelayThreads, AClientWithTooManyRequestsInFlightIsRefusedTheNextOne) {
  auto client = Client();
  auto other = Client();
  // With a hold as the default, every request that has no pushed script stays in flight until
  // released.
  manager_->SetDefault({Reply::kHold, {sdktest::Rated(10, 1, 1)}, 0});
  std::vector<std::uint32_t> held;
  for (std::uint32_t i = 0; i < sharing::kMaxInFlightPerClient; ++i) held.push_back(Ask(*client));
  // Each request must have reached the manager before the next Ask, so all of them count as in
  // flight.
  ASSERT_TRUE(ptxtest::Eventually([&] { return manager_->Sent().size() == held.size(); }));
  // This request is one past the limit. It is answered at once with a busy error and never sent
  // on, since the sent count below rises only by the other client's request.
  const std::uint32_t refused = Ask(*client);
  const auto busy = Next(*client);
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->type, SQ_CONNSHARING_IPC_TYPE_ERROR);
  EXPECT_EQ(busy->id, refused);
  EXPECT_EQ(busy->code, SQ_CONNSHARING_IPC_ERROR_BUSY);
  Ask(*other);
  ASSERT_TRUE(ptxtest::Eventually([&] { return manager_->Sent().size() == held.size() + 1; }))
      << "another client is not held back";

  // The default is switched to an answer before release, so the later request is answered at once
  // instead of being held.
  manager_->SetDefault({Reply::kAnswer, {sdktest::Rated(10, 1, 1)}, 0});
  // The release also frees the other client's held request.
  manager_->ReleaseHeld();
  for (std::size_t i = 0; i < held.size(); ++i) ASSERT_TRUE(Next(*client)) << i;
  ASSERT_TRUE(Next(*other));
  const std::uint32_t again = Ask(*client);
  const auto reply = Next(*client);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->id, again);
  EXPECT_EQ(reply->type, SQ_CONNSHARING_IPC_TYPE_RESPONSE) << "answered requests no longer count";
  for (std::uint32_t id : held) EXPECT_EQ(Answers::Of(id), 1) << id;
  // The busy error counts as the refused request's single answer.
  EXPECT_EQ(Answers::Of(refused), 1);
}

TEST_F(SharingRelayThreads, AClientThatNeverReadsIsCutOffPastAMebibyte) {
  auto client = Client();
  // Answers of 30 KB each (a group holds at most 32 KB): forty of them are more than a client
  // may leave unread.
  manager_->SetDefault({Reply::kAnswer, {{10, sdktest::Bytes(30000, 'a')}}, 0});
  // Forty answers of 30000 bytes make 1,200,000 bytes, more than the 1,048,576 of a mebibyte,
  // while this client reads none of them.
  for (int i = 0; i < 40; ++i) Ask(*client);
  ASSERT_TRUE(ptxtest::Eventually([&] { return Traced("sq_connsharing_servinteg_disconnect-EXIT") > 0; }));
  ASSERT_TRUE(manager_->WaitUntilFinished());
  std::size_t replies = 0;
  while (Next(*client)) ++replies;
  EXPECT_LT(replies, 40u) << "the pipe ended before the last answers";
}

// The service's record, outside of any service.
class SharingRecord : public SharingHandleTest {
 protected:
  // Built at the error log level with no service started: these tests call the record's functions
  // one by one.
  SharingRecord() : SharingHandleTest(SQ_LOG_ERROR) {}
};

TEST_F(SharingRecord, AStartRequestIsRecordedOnceAndTakenOnce) {
  int marker = 0;
  // The event starts as a non-null pointer, so each get is seen to overwrite it.
  void* event = &marker;
  std::uint32_t flag = 7;
  // Asking to record no event is refused with 0, and nothing is recorded.
  EXPECT_EQ(sq_connsharing_servinteg_set_start_request(handle_, SQ_CONNSHARING_SERVINTEG_NO_EVENT), 0);
  ASSERT_EQ(sq_connsharing_servinteg_get_start_request(handle_, &event, &flag), 1);
  EXPECT_EQ(event, SQ_CONNSHARING_SERVINTEG_NO_EVENT);
  EXPECT_EQ(flag, 0u) << "the refused request was not recorded";

  // Once recorded, the first get returns the event with flag 1, and the get after it finds
  // nothing: taking the request clears it.
  ASSERT_EQ(sq_connsharing_servinteg_set_start_request(handle_, &marker), 1);
  ASSERT_EQ(sq_connsharing_servinteg_get_start_request(handle_, &event, &flag), 1);
  EXPECT_EQ(event, &marker);
  EXPECT_EQ(flag, 1u);
  ASSERT_EQ(sq_connsharing_servinteg_get_start_request(handle_, &event, &flag), 1);
  EXPECT_EQ(event, SQ_CONNSHARING_SERVINTEG_NO_EVENT);
  EXPECT_EQ(flag, 0u);
  // A null event pointer or a null handle makes the get fail with 0.
  EXPECT_EQ(sq_connsharing_servinteg_get_start_request(handle_, nullptr, &flag), 0);
  EXPECT_EQ(sq_connsharing_servinteg_get_start_request(nullptr, &event, &flag), 0);
  EXPECT_EQ(sq_connsharing_servinteg_has_failed(handle_), 0);
  // A null handle counts as failed.
  EXPECT_EQ(sq_connsharing_servinteg_has_failed(nullptr), 1);
  EXPECT_EQ(sq_connsharing_servinteg_stop(handle_), 1) << "nothing runs";

  // The first call frees the record and returns 1. The second finds no record, returns 0 and logs
  // that fact as its last message.
  ASSERT_EQ(sq_connsharing_servinteg_on_handle_destroy(handle_), 1);
  EXPECT_EQ(sq_connsharing_servinteg_on_handle_destroy(handle_), 0);
  EXPECT_EQ(sdktest::RecordedLog::Take().back().text,
            "sq_connsharing_servinteg_on_handle_destroy: servinteg_instancedata_ptr is null");
  // Without a record, setting a request fails, the handle counts as failed, and start refuses with
  // 0.
  EXPECT_EQ(sq_connsharing_servinteg_set_start_request(handle_, &marker), 0);
  EXPECT_EQ(sq_connsharing_servinteg_has_failed(handle_), 1) << "no record";
  EXPECT_EQ(sq_connsharing_servinteg_start(handle_), 0);
}

TEST_F(SharingRecord, AFailedStartIsReportedUntilAStartWorks) {
  sq_ipc_transport_context* other = nullptr;
  // A second transport in this process, started with default settings, takes the pipe name the
  // service would use. Its callback returns 0 for every event.
  ASSERT_EQ(sq_ipc_transport_context_create(&other), 1);
  sq_ipc_transport_config config{};
  sq_ipc_transport_config_set_defaults(&config);
  config.callback = [](sq_ipc_transport_context*, std::uint32_t, std::uint32_t, sq_ipc_transport_callback_data*,
                       void*) -> std::uint32_t { return 0; };
  ASSERT_EQ(sq_ipc_transport_process_start(other, &config), SQ_IPC_TRANSPORT_OK);

  EXPECT_EQ(sq_connsharing_servinteg_start(handle_), 0) << "the name is held";
  EXPECT_EQ(sq_connsharing_servinteg_has_failed(handle_), 1);
  const auto messages = sdktest::RecordedLog::Take();
  ASSERT_FALSE(messages.empty());
  // The first logged message names the call that failed: the transport start.
  EXPECT_NE(messages.front().text.find(
                "failed to allocate/initialize a resource in sq_connsharing_servinteg_start(): "
                "sq_ipc_transport_process_start()"),
            std::string::npos);

  // Stopping and destroying the other transport frees the name, so the next start can work and
  // clears the failure.
  EXPECT_EQ(sq_ipc_transport_process_stop(other, 0), SQ_IPC_TRANSPORT_OK);
  EXPECT_EQ(sq_ipc_transport_context_destroy(&other), 1);
  EXPECT_EQ(sq_connsharing_servinteg_start(handle_), 1);
  EXPECT_EQ(sq_connsharing_servinteg_has_failed(handle_), 0);
  EXPECT_EQ(sq_connsharing_servinteg_start(handle_), 1) << "a running service is left as it is";
  // A running service has its path published, and stop withdraws it.
  EXPECT_NE(PublishedPath(), "");
  EXPECT_EQ(sq_connsharing_servinteg_stop(handle_), 1);
  EXPECT_EQ(PublishedPath(), "");

  // A key without its sub-key says nowhere.
  handle_->network.pipeKey.key = HKEY_LOCAL_MACHINE;
  // With only the key set and no sub-key, start has nowhere to publish and fails.
  EXPECT_EQ(sq_connsharing_servinteg_start(handle_), 0);
  EXPECT_EQ(sq_connsharing_servinteg_has_failed(handle_), 1);
}

}  // namespace sharing_relay_test

namespace sharing_relay_test {

// The service's reading of client streams, served through a sink instead of a transport.
class SharingStreams : public SharingHandleTest {
 protected:
  // ServeThrough puts Sink in place of a transport, so each packet the service sends is captured
  // in sent_ in the order it was sent.
  SharingStreams() : SharingHandleTest(SQ_LOG_INFO) {
    EXPECT_TRUE(sharing::ServeThrough(handle_, Sink, this));
    record_ = sharing::RecordOf(handle_);
    // The address of each int slot stands for one client. Five distinct slots give five distinct
    // client pointers, and each is connected once.
    for (auto& client : clients_) EXPECT_EQ(sq_connsharing_servinteg_connect(record_, Client(client)), 1);
    // The connect messages are discarded, so the count of dropped clients later sees only the
    // test's own.
    sdktest::RecordedLog::Take();
  }
  static sq_ipc_transport_client* Client(int& slot) { return reinterpret_cast<sq_ipc_transport_client*>(&slot); }
  // The bytes reach the service as one chunk from client n, and the service's return value is
  // passed back.
  int Read(int n, const Bytes& bytes) {
    const sq_ipc_transport_callback_datatype_read chunk{Client(clients_[n]), bytes.data(),
                                                        static_cast<std::uint32_t>(bytes.size())};
    return sq_connsharing_servinteg_read(record_, &chunk);
  }
  // The codes of the error packets the client was sent.
  std::vector<std::uint16_t> Errors(int n) {
    std::vector<std::uint16_t> codes;
    // Only packets sent to client n that parse as error packets give a code; every other captured
    // packet is skipped.
    for (const auto& [client, bytes] : sent_) {
      if (client != Client(clients_[n])) continue;
      Buffer wire(bytes);
      Record packet;
      if (sq_connsharing_ipc_rawpacket_parseandcreate(wire.get(), packet.get()) == SQ_CONNSHARING_IPC_PARSE_OK &&
          packet->type == SQ_CONNSHARING_IPC_TYPE_ERROR)
        codes.push_back(packet.body<sq_connsharing_ipc_body_error>().code);
    }
    return codes;
  }
  static Bytes Typed(std::uint16_t type) {
    RawPacket raw;
    raw.type = type;
    // A map packet gets a two-byte zero body, as the other tests give it; every other type is
    // built without a body.
    if (type == SQ_CONNSHARING_IPC_TYPE_MAP) raw.body = sharingtest::Be16(0);
    return raw.Build();
  }

  sq_connsharing_servinteg_instancedata* record_ = nullptr;
  int clients_[5] = {};
  std::vector<std::pair<sq_ipc_transport_client*, Bytes>> sent_;

 private:
  // The bytes are copied into sent_, because the service's buffer is not kept. The OK result tells
  // the service that the send worked.
  static std::uint32_t Sink(void* self, sq_ipc_transport_client* client, const void* bytes, std::uint32_t length) {
    const auto* begin = static_cast<const unsigned char*>(bytes);
    static_cast<SharingStreams*>(self)->sent_.emplace_back(client, Bytes(begin, begin + length));
    return SQ_IPC_TRANSPORT_OK;
  }
};

TEST_F(SharingStreams, AStreamThatCannotBeFollowedIsDroppedFromThenOn) {
  RawPacket tooLong;
  // The length field counts from the fifth byte on, so the whole packet is length + 4 bytes. MAX -
  // 4 + 1 + 4 is one byte over the largest packet.
  tooLong.length = SQ_CONNSHARING_SERVINTEG_MAX_PACKET - 4 + 1;
  RawPacket badCheck;
  badCheck.crcFlag = 1;
  // The check flag is set, and four zero bytes follow the body as the check value the test treats
  // as broken.
  badCheck.afterBody = Bytes(4, 0);
  RawPacket shortRequest;  // a request body without room for its time-out
  shortRequest.type = SQ_CONNSHARING_IPC_TYPE_REQUEST;
  shortRequest.body = sharingtest::Be16(0);
  const std::string http = "GET / HTTP/1.1\r\n";
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"a packet longer than any request", tooLong.Build()},
      {"no packet start", Bytes(http.begin(), http.end())},
      {"a broken check", badCheck.Build()},
      {"a malformed body", shortRequest.Build()},
  };
  const Bytes map = Typed(SQ_CONNSHARING_IPC_TYPE_MAP);
  // Each fault goes to its own client, 0 to 3, so one dropped stream cannot hide another. Client 4
  // is kept clean for the last check.
  for (int n = 0; n < 4; ++n) {
    SCOPED_TRACE(cases[n].name);
    // A packet behind the fault in the same read is not read either.
    Bytes chunk = cases[n].bytes;
    // The map packet appended behind the fault would be answered with BAD_TYPE if it were read at
    // all.
    chunk.insert(chunk.end(), map.begin(), map.end());
    EXPECT_EQ(Read(n, chunk), 1) << "the service goes on";
    EXPECT_EQ(Read(n, map), 1);
    EXPECT_EQ(Errors(n), std::vector<std::uint16_t>{}) << "what comes later is not read";
  }
  const auto dropped = sdktest::TakeMessages(SQ_LOG_INFO);
  // The fixture logs at info level so that each of the four drops leaves this message.
  EXPECT_EQ(std::count(dropped.begin(), dropped.end(), "ipc client connection state is cs_error"), 4);
  EXPECT_EQ(Read(4, map), 1);
  EXPECT_EQ(Errors(4), std::vector<std::uint16_t>{SQ_CONNSHARING_IPC_ERROR_BAD_TYPE}) << "other clients are served";
}

TEST_F(SharingStreams, ThePacketsLongestAllowedLengthIsReadInPieces) {
  RawPacket longest;
  // The extra header fills the packet out to exactly the largest allowed size.
  longest.extraHeader = Bytes(SQ_CONNSHARING_SERVINTEG_MAX_PACKET - SQ_CONNSHARING_IPC_PREFIX_LENGTH, 0);
  const Bytes bytes = longest.Build();
  ASSERT_EQ(bytes.size(), SQ_CONNSHARING_SERVINTEG_MAX_PACKET);
  // Pieces of 4096 bytes; std::min shortens the last piece to whatever remains.
  for (std::size_t at = 0; at < bytes.size(); at += 4096) {
    const Bytes piece(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + 4096)));
    ASSERT_EQ(Read(0, piece), 1);
  }
  // A single error shows the packet was put together from its pieces, read once and answered.
  EXPECT_EQ(Errors(0), std::vector<std::uint16_t>{SQ_CONNSHARING_IPC_ERROR_BAD_TYPE}) << "read and answered";
  int stranger = 0;
  const Bytes map = Typed(SQ_CONNSHARING_IPC_TYPE_MAP);
  const sq_ipc_transport_callback_datatype_read unknown{Client(stranger), map.data(),
                                                        static_cast<std::uint32_t>(map.size())};
  // The stranger's slot was never connected, so the service refuses the chunk with 0.
  EXPECT_EQ(sq_connsharing_servinteg_read(record_, &unknown), 0) << "a client the service does not have";
}

}  // namespace sharing_relay_test
