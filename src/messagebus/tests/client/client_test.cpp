// The client over a recording shim: the non-reply copy of a reply, request indexes and
// how the bus's answers resolve the reply, subscriptions by name and pattern under
// aliases, the session filter, teardown.
#include "fake_shim.h"

#include "messagebus/binding/message_bus_shim_impl.h"
#include "messagebus/client/message_bus_client.h"
#include "shared/tests/logging/log_capture.h"

#include <ptxtest/machine_test.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using bustest::FakeShim;
using bustest::SessionProcess;
using Tavin::Message;
using Tavin::MessageHeader;
using Tavin::MessageBusClient;

class BusClient : public ptxtest::MachineTest {
 protected:
  // Builds a client over whatever shim_ points to at the time of the call, with a process that
  // reports id 4242 in `session`; std::nullopt makes the session lookup fail. A test that swaps
  // shim_ must call Make afterwards, because a client made earlier keeps the old shim.
  std::unique_ptr<MessageBusClient> Make(std::optional<DWORD> session = 1) {
    return std::make_unique<MessageBusClient>(shim_, std::make_shared<SessionProcess>(session));
  }
  // setFlags overwrites the whole flag word, so a case's flags stand exactly as written on the
  // outgoing message.
  static std::shared_ptr<Message> Named(const std::u16string& name, DWORD flags = 0) {
    auto message = Tavin::createMessage(name, u"Test", u"");
    message->header()->setFlags(flags);
    return message;
  }

  // Shared between the test and every client it makes, so each call the client makes to the bus
  // lands in this recorder's public vectors.
  std::shared_ptr<FakeShim> shim_ = std::make_shared<FakeShim>();
};

TEST_F(BusClient, AReplyIsPublishedOnceMoreAsANoticeUnlessItsSenderSaidNo) {
  // Each case gives the flags the message is sent with, the statuses the shim returns to
  // successive publish calls (an empty list means 0), the status publish must return, and what
  // reaches the shim as (flags, reply index). For example, 0x1 goes out as 0x11 with index 7, then
  // a copy goes out as 0x10 with index 0. With 0x11 or 0x9 only the first publish goes out. A
  // refused reply returns the bus's status and sends no copy, while a refused copy leaves publish
  // returning 0.
  const struct {
    const char* what;
    DWORD flags;
    std::vector<DWORD> results;
    DWORD status;
    std::vector<FakeShim::Published> published;
  } cases[] = {
      {"a notice", 0x100, {}, 0, {{0x100, 7, false}}},
      {"a reply", 0x1, {}, 0, {{0x11, 7, false}, {0x10, 0, false}}},
      {"a reply whose copy was sent", 0x11, {}, 0, {{0x11, 7, false}}},
      {"a reply without a copy", 0x9, {}, 0, {{0x9, 7, false}}},
      {"a reply the bus refuses", 0x1, {0x80000007}, 0x80000007, {{0x11, 7, false}}},
      {"a copy the bus refuses", 0x1, {0, 0x80000007}, 0, {{0x11, 7, false}, {0x10, 0, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh shim and client for each case, so `published` and the queued results start empty.
    shim_ = std::make_shared<FakeShim>();
    shim_->publishResults = c.results;
    const auto client = Make();
    auto message = Named(u"N", c.flags);
    message->header()->setReplyIndex(7);
    EXPECT_EQ(client->publish(message), c.status);
    ASSERT_EQ(shim_->published.size(), c.published.size());
    for (std::size_t i = 0; i < c.published.size(); ++i) {
      EXPECT_EQ(shim_->published[i].flags, c.published[i].flags) << i;
      EXPECT_EQ(shim_->published[i].replyIndex, c.published[i].replyIndex) << i;
    }
  }
  // This client sits on the last case's shim, so published.back() is the record left by
  // publishAlt.
  const auto client = Make();
  EXPECT_EQ(client->publish(nullptr), 0x80000008u);
  EXPECT_EQ(client->publishAlt(Named(u"N")), 0u);
  EXPECT_TRUE(shim_->published.back().alternate);
}

// Three requests take indexes 0, 1 and 2. The one the shim refuses still uses index 1 and leaves
// its out-parameter null, and a later answer for it finds no pending entry.
TEST_F(BusClient, RequestsAreNumberedFromZeroAndAFailedOneUsesItsNumber) {
  const auto client = Make();
  std::shared_ptr<Tavin::Reply> reply;
  EXPECT_EQ(client->request(Named(u"Ask"), reply, 5000), 0u);
  ASSERT_NE(reply, nullptr);
  // The shim's request returns this value, and the client passes it straight back to the caller.
  shim_->requestResult = 0x8000000E;
  std::shared_ptr<Tavin::Reply> refused;
  EXPECT_EQ(client->request(Named(u"Ask"), refused, 5000), 0x8000000Eu);
  EXPECT_EQ(refused, nullptr) << "untouched";
  shim_->requestResult = 0;
  bool called = false;
  EXPECT_EQ(client->requestAsyncAlt(Named(u"Ask"), [&](std::shared_ptr<Tavin::Reply>) { called = true; }, 10), 0u);
  ASSERT_EQ(shim_->requests.size(), 3u);
  EXPECT_EQ(shim_->requests[0].index, 0u);
  EXPECT_EQ(shim_->requests[1].index, 1u);
  EXPECT_EQ(shim_->requests[2].index, 2u);
  EXPECT_TRUE(shim_->requests[2].alternate);
  EXPECT_EQ(shim_->requests[2].timeout, 10u);
  // Reply calls the client's own ReplyCallback with index 1, as the bus would, and 0x8000000A
  // shows the client has nothing waiting under that number.
  EXPECT_EQ(shim_->Reply(shim_->requests[1], nullptr, 0), 0x8000000Au) << "the failed request is not pending";
  EXPECT_FALSE(called);
}

TEST_F(BusClient, TheBusesAnswerResolvesTheReplyOnce) {
  // How the status from the bus maps to a Reply status: 0 with a message gives 0, 0x8000000D gives
  // 2, and 0x80000002 or 0x8000000E gives 3. Each case answers the async request first
  // (requests.back()) and the sync request second, then answers the async request again to show
  // that a second answer is refused.
  const struct {
    const char* what;
    DWORD busStatus;
    bool message;
    DWORD status;
  } cases[] = {
      {"a reply", 0, true, 0},
      {"the bus's time-out", 0x8000000D, false, 2},
      {"the bus lost", 0x80000002, false, 3},
      {"no subscribers", 0x8000000E, false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto client = Make();
    std::shared_ptr<Tavin::Reply> reply;
    std::shared_ptr<Tavin::Reply> completed;
    ASSERT_EQ(client->request(Named(u"Ask"), reply, 5000), 0u);
    ASSERT_EQ(client->requestAsync(Named(u"Ask"), [&](std::shared_ptr<Tavin::Reply> r) { completed = r; }, 5000), 0u);
    // A failing bus status comes without a message.
    const auto answer = c.message ? Named(u"Ask.Reply") : nullptr;
    EXPECT_EQ(shim_->Reply(shim_->requests.back(), answer, c.busStatus), 0u);
    EXPECT_EQ(shim_->Reply(shim_->requests[shim_->requests.size() - 2], answer, c.busStatus), 0u);
    EXPECT_EQ(reply->getStatus(), c.status);
    // Reply runs the completion inside the call on this thread, so `completed` is already set when
    // Reply returns.
    ASSERT_NE(completed, nullptr) << "the callback ran on the bus's thread";
    EXPECT_EQ(completed->currentStatus(), c.status) << "resolved before it was handed on";
    EXPECT_EQ(shim_->Reply(shim_->requests.back(), answer, c.busStatus), 0x8000000Au) << "answered once";
  }
}

// The completion throws while Reply still returns 0 to the bus. A request the shim refuses returns
// the shim's status and never calls its completion.
TEST_F(BusClient, ACompletionThatThrowsDoesNotReachTheBusAndAFailedRequestNeverCallsIt) {
  const auto client = Make();
  ASSERT_EQ(client->requestAsync(Named(u"Ask"), [](std::shared_ptr<Tavin::Reply>) { throw std::runtime_error("x"); },
                                 5000),
            0u);
  EXPECT_EQ(shim_->Reply(shim_->requests.back(), Named(u"R"), 0), 0u);
  shim_->requestResult = 0x80000002;
  bool called = false;
  EXPECT_EQ(client->requestAsync(Named(u"Ask"), [&](std::shared_ptr<Tavin::Reply>) { called = true; }, 5000),
            0x80000002u);
  EXPECT_FALSE(called);
}

TEST_F(BusClient, ADestroyedClientLeavesItsWaitersAnInvalidReply) {
  auto client = Make();
  std::shared_ptr<Tavin::Reply> reply;
  ASSERT_EQ(client->request(Named(u"Ask"), reply, 5000), 0u);
  client.reset();
  // Destroying the client resolves the pending reply with status 3 and calls releaseReplyHandler
  // exactly once.
  EXPECT_EQ(reply->getStatus(), 3u);
  EXPECT_EQ(shim_->releases, 1);
}

TEST_F(BusClient, SubscriptionsLiveUnderTheirAliasUntilUnsubscribed) {
  const auto client = Make();
  int first = 0;
  int second = 0;
  // A name subscription and a filter subscription share "alias" and get shim ids 1 and 2. "Other"
  // gets id 3 and is later removed through its own name.
  EXPECT_EQ(client->subscribe(u"A.B", u"alias", [&](std::shared_ptr<Message>) { return DWORD(++first); }), 0u);
  EXPECT_EQ(client->subscribeFilter(u"A\\..*", u"alias", [&](std::shared_ptr<Message>) { return DWORD(++second); }),
            0u);
  EXPECT_EQ(client->subscribeSimple(u"Other", [](std::shared_ptr<Message>) { return DWORD{0}; }), 0u);
  ASSERT_EQ(shim_->subscriptions.size(), 3u);
  // The callback's count goes back as the delivery status: the first call returns 1.
  EXPECT_EQ(shim_->Deliver(1, Named(u"A.B")), 1u) << "the callback's status goes to the bus";
  EXPECT_EQ(shim_->Deliver(2, Named(u"A.C")), 1u);
  EXPECT_EQ(client->unsubscribe(u"alias"), 0u);
  EXPECT_EQ(shim_->unsubscribed, (std::vector<DWORD>{1, 2}));
  EXPECT_EQ(client->unsubscribe(u"Other"), 0u);
  // The second unsubscribe still returns 0 but reaches the shim no more, so the count stays at 3.
  EXPECT_EQ(client->unsubscribe(u"Other"), 0u) << "an alias no longer known";
  EXPECT_EQ(shim_->unsubscribed.size(), 3u);
}

TEST_F(BusClient, AFailedOrBadSubscriptionLeavesNothingBehind) {
  const auto client = Make();
  // The malformed pattern "[" is rejected with 0x80000008 before the shim's subscribeFilter runs.
  EXPECT_EQ(client->subscribeFilterSimple(u"[", [](std::shared_ptr<Message>) { return DWORD{0}; }), 0x80000008u);
  EXPECT_EQ(shim_->filterCalls, 0) << "refused before the bus is asked";
  // With failSubscribe set the shim hands back id 0, which the client turns into 0x80000002 and
  // does not keep.
  shim_->failSubscribe = true;
  EXPECT_EQ(client->subscribeSimple(u"N", [](std::shared_ptr<Message>) { return DWORD{0}; }), 0x80000002u);
  EXPECT_EQ(client->subscribeFilterSimple(u"N.*", [](std::shared_ptr<Message>) { return DWORD{0}; }), 0x80000002u);
  shim_->failSubscribe = false;
  EXPECT_EQ(client->unsubscribe(u"N"), 0u);
  EXPECT_EQ(client->unsubscribe(u"N.*"), 0u);
  EXPECT_TRUE(shim_->unsubscribed.empty()) << "nothing was kept to unsubscribe";
}

TEST_F(BusClient, TheSessionFilterPassesItsOwnSessionSessionZeroAndVersionOneHeaders) {
  // Each message is delivered to both session subscriptions, ids 1 and 2. A message passes when it
  // is marked delivered or when the own session is 0. For example, with own session 5 the
  // version-2 message from session 7 is dropped and returns 0, while the version-1 message from
  // session 7 still passes.
  const struct {
    const char* what;
    WORD version;
    DWORD session;
    bool delivered;
  } messages[] = {{"own session", 2, 5, true}, {"session 0", 2, 0, true}, {"version 1", 1, 7, true},
                  {"another session", 2, 7, false}};
  for (const std::optional<DWORD> own : {std::optional<DWORD>(5), std::optional<DWORD>(0), std::optional<DWORD>()}) {
    shim_ = std::make_shared<FakeShim>();
    const auto client = Make(own);
    // A failed session lookup (std::nullopt) makes the client report session 0.
    EXPECT_EQ(client->sessionId(), own.value_or(0));
    int received = 0;
    ASSERT_EQ(client->subscribeSessionSimple(u"N", [&](std::shared_ptr<Message>) { return DWORD(++received); }), 0u);
    ASSERT_EQ(client->subscribeFilterSessionSimple(u"N", [&](std::shared_ptr<Message>) { return DWORD(++received); }),
              0u);
    for (const auto& m : messages) {
      SCOPED_TRACE(std::string(m.what) + ", own session " + std::to_string(own.value_or(0)));
      auto message = Named(u"N");
      // The version is written as 2 bytes and the session as 4 bytes, at the header's own offsets.
      message->header()->SetField(MessageHeader::kVersionOffset, 2, m.version);
      message->header()->SetField(MessageHeader::kSessionOffset, 4, m.session);
      const bool passes = m.delivered || own.value_or(0) == 0;
      for (const DWORD id : {1u, 2u}) {
        const int before = received;
        const DWORD status = shim_->Deliver(id, message);
        EXPECT_EQ(received, before + (passes ? 1 : 0));
        // A passing delivery returns the callback's result, which is the running count. A filtered
        // delivery returns 0 without calling the callback.
        EXPECT_EQ(status, passes ? DWORD(received) : 0u);
      }
    }
  }
}

// Through the binding's trampoline: a throwing subscriber answers the bus 0x8000000F and
// stays subscribed.
TEST_F(BusClient, ASubscriberThatThrowsAnswersTheBusUnknownExceptionAndStaysSubscribed) {
  const auto client = Make();
  int calls = 0;
  ASSERT_EQ(client->subscribeSimple(u"N", [&](std::shared_ptr<Message>) -> DWORD {
    ++calls;
    throw std::runtime_error("subscriber failed");
  }),
            0u);
  // The SubscriberCallback that the shim recorded for the first subscription, id 1. Calling
  // deliverTrampoline with it goes through the binding instead of FakeShim::Deliver.
  Tavin::SubscriberCallback* context = shim_->subscriptions.at(1).second;
  const MessageHeader header = MessageHeader::Template();
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(Tavin::MessageBusShimImpl::deliverTrampoline(context, &header, u"N", u"S", u""), 0x8000000Fu);
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(shim_->unsubscribed.empty());
}

// The three subscriptions, two of them under alias "b", all reach the shim's unsubscribe. They are
// sorted because the test does not fix their order. Return values are ignored here.
TEST_F(BusClient, TeardownUnsubscribesEverythingAndReleasesTheReplyHandlerOnce) {
  auto client = Make();
  client->subscribeSimple(u"A", [](std::shared_ptr<Message>) { return DWORD{0}; });
  client->subscribeFilter(u"B.*", u"b", [](std::shared_ptr<Message>) { return DWORD{0}; });
  client->subscribe(u"C", u"b", [](std::shared_ptr<Message>) { return DWORD{0}; });
  client.reset();
  std::vector<DWORD> unsubscribed = shim_->unsubscribed;
  std::sort(unsubscribed.begin(), unsubscribed.end());
  EXPECT_EQ(unsubscribed, (std::vector<DWORD>{1, 2, 3}));
  EXPECT_EQ(shim_->releases, 1);
}

TEST_F(BusClient, TheClientLogsWhatItWasRefusedWithTheTextsOfItsLog) {
  ptxtest::LogCapture log;
  // std::nullopt makes the session lookup fail, which produces the first warning below.
  const auto client = Make(std::nullopt);
  client->unsubscribe(u"Nobody");
  client->subscribeFilterSimple(u"(x", [](std::shared_ptr<Message>) { return DWORD{0}; });
  shim_->requestResult = 0x8000000E;
  std::shared_ptr<Tavin::Reply> reply;
  client->request(Named(u"Ask"), reply, 10);
  const auto lines = log.Lines();
  const auto has = [&](int level, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const ptxtest::LogLine& line) { return line.level == level && line.message == text; });
  };
  EXPECT_TRUE(has(4, "Failed to get the session id for process 4242 - defaulting to 0"));
  EXPECT_TRUE(has(2, "Subscription not found. Alias: Nobody."));
  // The refused status 0x8000000E appears in the log in decimal.
  EXPECT_TRUE(has(4, "Failed to make request. Error code 2147483662."));
  // Only the start of the regex message is matched, because the text after "caught: " is not
  // checked.
  const bool regex = std::any_of(lines.begin(), lines.end(), [](const ptxtest::LogLine& line) {
    return line.level == 4 && line.message.starts_with("subscribeFilter failed. Regex error with regex \"(x\" [caught: ");
  });
  EXPECT_TRUE(regex);
}

}  // namespace
