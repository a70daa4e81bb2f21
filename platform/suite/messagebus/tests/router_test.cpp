// The bus's routing: who receives a message, the header the bus hands on, and the way of
// a request and its reply.
#include "router.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

using msgbus::BusMessage;
using msgbus::HeaderField;
using msgbus::Router;

// What the router sent one handle.
class RecordingPeer final : public Router::Peer {
 public:
  struct Delivery {
    std::vector<std::uint32_t> subscriptions;
    BusMessage message;
  };

  void Deliver(std::span<const std::uint32_t> subscriptions, const std::shared_ptr<const BusMessage>& message) override {
    deliveries.push_back({{subscriptions.begin(), subscriptions.end()}, *message});
  }
  void Reply(std::uint64_t index, const std::shared_ptr<const BusMessage>& message) override {
    replies.emplace_back(index, *message);
  }

  std::deque<Delivery> deliveries;
  std::deque<std::pair<std::uint64_t, BusMessage>> replies;
};

BusMessage Named(const std::u16string& name, DWORD flags = 0) {
  BusMessage message{{}, name, u"src", u"body"};
  message.header[0] = 1;
  message.header[msgbus::kVersionOffset] = 2;
  msgbus::SetHeaderField(message.header, msgbus::kFlagsOffset, 4, flags);
  return message;
}

class BusRouting : public ::testing::Test {
 protected:
  std::uint64_t Attach(DWORD session = 1, DWORD process = 100) {
    peers_.push_back(std::make_shared<RecordingPeer>());
    return router_.Attach(peers_.back(), session, process);
  }
  RecordingPeer& Peer(std::size_t n) { return *peers_.at(n); }

  Router router_;
  std::vector<std::shared_ptr<RecordingPeer>> peers_;
};

TEST_F(BusRouting, NamesMatchExactlyAndPatternsMatchTheWholeName) {
  const struct {
    const char16_t* text;
    bool pattern;
    const char16_t* name;
    bool delivered;
  } cases[] = {
      {u"Core.Firewall.Status", false, u"Core.Firewall.Status", true},
      {u"Core.Firewall.Status", false, u"core.firewall.status", false},
      {u"Core.Firewall.Status", false, u"Core.Firewall.Status2", false},
      {u"Core\\.Firewall\\..*", true, u"Core.Firewall.Status", true},
      {u"Core\\.Firewall\\..*", true, u"X.Core.Firewall.Status", false},
      {u"Alert|Status", true, u"Status", true},
      {u"Alert|Status", true, u"AlertStatus", false},
      {u"Stat", true, u"Status", false},
      {u"AlertManager\\.Alert\\.[0-9]+\\.Shown\\..*", true, u"AlertManager.Alert.12.Shown.7", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    Router router;
    auto peer = std::make_shared<RecordingPeer>();
    const std::uint64_t subscriber = router.Attach(peer, 1, 1);
    const std::uint64_t publisher = router.Attach(std::make_shared<RecordingPeer>(), 1, 2);
    ASSERT_TRUE(router.Subscribe(subscriber, 1, c.text, c.pattern));
    EXPECT_EQ(router.Publish(publisher, Named(c.name)), msgbus::kSuccess);
    EXPECT_EQ(peer->deliveries.size(), c.delivered ? 1u : 0u);
  }
}

TEST_F(BusRouting, AHandleGetsOneDeliveryListingItsMatchingSubscriptionsInOrder) {
  const std::uint64_t subscriber = Attach();
  const std::uint64_t other = Attach();
  const std::uint64_t publisher = Attach();
  ASSERT_TRUE(router_.Subscribe(subscriber, 7, u"A\\..*", true));
  ASSERT_TRUE(router_.Subscribe(subscriber, 3, u"A.B", false));
  ASSERT_TRUE(router_.Subscribe(subscriber, 5, u"C", false));
  ASSERT_TRUE(router_.Subscribe(other, 1, u"A.B", false));
  router_.Publish(publisher, Named(u"A.B"));
  ASSERT_EQ(Peer(0).deliveries.size(), 1u);
  EXPECT_EQ(Peer(0).deliveries[0].subscriptions, (std::vector<std::uint32_t>{3, 7}));
  ASSERT_EQ(Peer(1).deliveries.size(), 1u);
  EXPECT_TRUE(Peer(2).deliveries.empty()) << "the publisher subscribed nothing";

  router_.Unsubscribe(subscriber, 3);
  router_.Detach(other);
  router_.Publish(publisher, Named(u"A.B"));
  ASSERT_EQ(Peer(0).deliveries.size(), 2u);
  EXPECT_EQ(Peer(0).deliveries[1].subscriptions, (std::vector<std::uint32_t>{7}));
  EXPECT_EQ(Peer(1).deliveries.size(), 1u);
}

TEST_F(BusRouting, ADeliveredHeaderIsVersionTwoWithTheSendersSessionAndWithoutTheBusesBytes) {
  const std::uint64_t subscriber = Attach(1);
  const std::uint64_t publisher = Attach(5);
  ASSERT_TRUE(router_.Subscribe(subscriber, 1, u"N", false));
  BusMessage sent = Named(u"N", msgbus::kReplyFlag | msgbus::kRequestFlag | 0x18 | 0x100);
  for (std::size_t i = msgbus::kRequestRouteOffset; i < msgbus::kExtensionOffset; ++i) sent.header[i] = 0xAA;
  sent.header[msgbus::kVersionOffset] = 1;  // a version-1 header: its first 100 bytes count
  sent.header[msgbus::kSessionOffset] = 9;
  msgbus::SetHeaderField(sent.header, msgbus::kFlagsOffset, 4, 0x18 | 0x100);
  router_.Publish(publisher, sent);
  ASSERT_EQ(Peer(0).deliveries.size(), 1u);
  const auto& header = Peer(0).deliveries[0].message.header;
  EXPECT_EQ(HeaderField(header, msgbus::kVersionOffset, 2), 2u);
  EXPECT_EQ(HeaderField(header, msgbus::kExtensionOffset, 2), 11u);
  EXPECT_EQ(HeaderField(header, msgbus::kExtensionOffset + 2, 2), 8u);
  EXPECT_EQ(HeaderField(header, msgbus::kSessionOffset, 4), 5u) << "the sender's, not what it wrote";
  EXPECT_EQ(HeaderField(header, msgbus::kTotalSizeOffset, 4), 114u + 2 * (1 + 3 + 4));
  EXPECT_EQ(HeaderField(header, msgbus::kFlagsOffset, 4), 0x118u) << "other bits are carried";
  for (std::size_t i = msgbus::kRequestRouteOffset; i < msgbus::kExtensionOffset; ++i) EXPECT_EQ(header[i], 0) << i;
  EXPECT_EQ(header[0], 1);
}

TEST_F(BusRouting, ARequestGoesToItsSubscribersWithItsRouteAndItsReplyGoesBackOnceToNobodyElse) {
  const std::uint64_t requester = Attach(5, 4242);
  const std::uint64_t replier = Attach(1);
  const std::uint64_t listener = Attach(1);
  EXPECT_EQ(router_.Request(requester, 3, Named(u"Ask")), msgbus::kNoSubscribers);
  ASSERT_TRUE(router_.Subscribe(replier, 1, u"Ask", false));
  ASSERT_TRUE(router_.Subscribe(listener, 1, u"Ask.Reply", false));
  ASSERT_EQ(router_.Request(requester, 3, Named(u"Ask")), msgbus::kSuccess);
  ASSERT_EQ(Peer(1).deliveries.size(), 1u);
  const auto& request = Peer(1).deliveries[0].message.header;
  EXPECT_EQ(HeaderField(request, msgbus::kFlagsOffset, 4), msgbus::kRequestFlag);
  EXPECT_EQ(HeaderField(request, msgbus::kRequestIndexOffset, 8), 3u);
  EXPECT_EQ(HeaderField(request, msgbus::kRequestRouteTailOffset, 4), 4242u);
  EXPECT_EQ(HeaderField(request, msgbus::kSessionOffset, 4), 5u);

  BusMessage reply = Named(u"Ask.Reply");
  msgbus::MakeReplyHeader(request.data(), reply.header.data());
  EXPECT_EQ(router_.Publish(replier, reply), msgbus::kSuccess);
  ASSERT_EQ(Peer(0).replies.size(), 1u);
  EXPECT_EQ(Peer(0).replies[0].first, 3u);
  EXPECT_EQ(Peer(0).replies[0].second.payload, u"body");
  EXPECT_EQ(HeaderField(Peer(0).replies[0].second.header, msgbus::kSessionOffset, 4), 1u) << "the replier's";
  EXPECT_TRUE(Peer(2).deliveries.empty()) << "a reply reaches no subscriber";

  router_.Publish(replier, reply);
  EXPECT_EQ(Peer(0).replies.size(), 1u) << "a second reply is dropped";
}

TEST_F(BusRouting, AReplyWhoseRouteIsClosedForgedOrAnotherRoutersGoesNowhere) {
  const std::uint64_t requester = Attach();
  const std::uint64_t replier = Attach();
  ASSERT_TRUE(router_.Subscribe(replier, 1, u"Ask", false));
  const auto replyTo = [&](std::uint64_t index, auto change) {
    ASSERT_EQ(router_.Request(requester, index, Named(u"Ask")), msgbus::kSuccess);
    BusMessage reply = Named(u"Ask.Reply");
    msgbus::MakeReplyHeader(Peer(1).deliveries.back().message.header.data(), reply.header.data());
    change(reply.header);
    router_.Publish(replier, reply);
  };
  replyTo(1, [&](auto&) { router_.Cancel(requester, 1); });
  replyTo(2, [](auto& header) { header[msgbus::kReplyRouteOffset + 8] ^= 1; });   // the secret
  replyTo(3, [](auto& header) { header[msgbus::kReplyRouteOffset + 16] ^= 1; });  // the router
  replyTo(4, [](auto& header) { header[msgbus::kReplyIndexOffset] = 5; });        // another index
  replyTo(6, [&](auto&) { router_.Detach(requester); });
  EXPECT_TRUE(Peer(0).replies.empty());
}

TEST_F(BusRouting, APatternThatDoesNotCompileAndUnknownHandlesAreRefused) {
  const std::uint64_t handle = Attach();
  EXPECT_FALSE(router_.Subscribe(handle, 1, u"[", true));
  EXPECT_FALSE(router_.Subscribe(handle, 1, u"(a", true));
  EXPECT_TRUE(router_.Subscribe(handle, 1, u"[", false)) << "a name is no pattern";
  EXPECT_FALSE(router_.Subscribe(999, 1, u"N", false));
  EXPECT_EQ(router_.Publish(999, Named(u"N")), msgbus::kInvalidHandle);
  EXPECT_EQ(router_.Request(999, 1, Named(u"N")), msgbus::kInvalidHandle);
  EXPECT_EQ(router_.Handles(), 1u);
  router_.Detach(handle);
  EXPECT_EQ(router_.Handles(), 0u);
}

// A handle's subscriptions are capped, and a subscription id given again replaces its
// earlier subscription: a client cannot grow the broker's tables without end.
TEST_F(BusRouting, AHandlesSubscriptionsAreCappedAndAnIdGivenAgainReplacesItsSubscription) {
  const std::uint64_t subscriber = Attach();
  const std::uint64_t publisher = Attach();
  for (std::uint32_t id = 1; id <= Router::kMostSubscriptions; ++id)
    ASSERT_TRUE(router_.Subscribe(subscriber, id, id % 2 == 0 ? u"Full" : u"F.ll", id % 2 != 0)) << id;
  const std::uint32_t past = Router::kMostSubscriptions + 1;
  EXPECT_FALSE(router_.Subscribe(subscriber, past, u"More", false));
  EXPECT_FALSE(router_.Subscribe(subscriber, past, u"M.re", true));
  EXPECT_TRUE(router_.Subscribe(publisher, 1, u"More", false)) << "the cap is each handle's own";

  EXPECT_TRUE(router_.Subscribe(subscriber, 2, u"Other", false)) << "a replacement is no new subscription";
  EXPECT_TRUE(router_.Subscribe(subscriber, 2, u"Other", false));
  router_.Publish(publisher, Named(u"Other"));
  ASSERT_EQ(Peer(0).deliveries.size(), 1u);
  EXPECT_EQ(Peer(0).deliveries[0].subscriptions, (std::vector<std::uint32_t>{2})) << "listed once";

  router_.Unsubscribe(subscriber, 1);
  EXPECT_TRUE(router_.Subscribe(subscriber, past, u"More", false)) << "room again after an unsubscribe";
  EXPECT_FALSE(router_.Subscribe(subscriber, past + 1, u"More", false));
}

}  // namespace
