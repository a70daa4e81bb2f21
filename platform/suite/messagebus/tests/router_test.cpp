// The bus's routing: who receives a message, the header the bus hands on, and the way of
// a request and its reply.
#include "router.h"

#include "bus_limits.h"
#include "router_peer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <string>

namespace {

using msgbus::BusMessage;
using msgbus::HeaderField;
using msgbus::Router;
using routertest::Named;
using routertest::OfProcess;
using routertest::RecordingPeer;

// Each Attach adds a RecordingPeer to peers_, so Peer(n) is the n-th handle attached in a test;
// all of them default to process 100, which keeps the cross-process policy out of these tests.
class BusRouting : public ::testing::Test {
 protected:
  std::uint64_t Attach(DWORD session = 1, DWORD process = 100) {
    peers_.push_back(std::make_shared<RecordingPeer>());
    return router_.Attach(peers_.back(), session, OfProcess(process));
  }
  // at() throws if n is past the handles attached so far, rather than reading beyond peers_.
  RecordingPeer& Peer(std::size_t n) { return *peers_.at(n); }

  Router router_;
  std::vector<std::shared_ptr<RecordingPeer>> peers_;
};

// Exact names are case-sensitive and must match in full, and a pattern must match the whole name,
// not just part of it: "Stat" does not match "Status", and "Alert|Status" does not match
// "AlertStatus".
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
    // Of one process: what the bus's policy lets through between processes is not at stake.
    const std::uint64_t subscriber = router.Attach(peer, 1, OfProcess(1));
    const std::uint64_t publisher = router.Attach(std::make_shared<RecordingPeer>(), 1, OfProcess(1));
    ASSERT_EQ(router.Subscribe(subscriber, 1, c.text, c.pattern), msgbus::kSuccess);
    EXPECT_EQ(router.Publish(publisher, Named(c.name)), msgbus::kSuccess);
    // Publish returns kSuccess whether or not anyone matched, so delivery is judged by what the
    // subscriber's peer recorded.
    EXPECT_EQ(peer->deliveries.size(), c.delivered ? 1u : 0u);
  }
}

TEST_F(BusRouting, AHandleGetsOneDeliveryListingItsMatchingSubscriptionsInOrder) {
  const std::uint64_t subscriber = Attach();
  const std::uint64_t other = Attach();
  const std::uint64_t publisher = Attach();
  // Subscription 7 is made first and 3 second; both match "A.B", 5 does not.
  ASSERT_EQ(router_.Subscribe(subscriber, 7, u"A\\..*", true), msgbus::kSuccess);
  ASSERT_EQ(router_.Subscribe(subscriber, 3, u"A.B", false), msgbus::kSuccess);
  ASSERT_EQ(router_.Subscribe(subscriber, 5, u"C", false), msgbus::kSuccess);
  ASSERT_EQ(router_.Subscribe(other, 1, u"A.B", false), msgbus::kSuccess);
  router_.Publish(publisher, Named(u"A.B"));
  ASSERT_EQ(Peer(0).deliveries.size(), 1u);
  // One delivery lists both matching ids as {3, 7}, ascending, even though 7 was subscribed first;
  // subscription 5 ("C") is left out.
  EXPECT_EQ(Peer(0).deliveries[0].subscriptions, (std::vector<std::uint32_t>{3, 7}));
  ASSERT_EQ(Peer(1).deliveries.size(), 1u);
  EXPECT_TRUE(Peer(2).deliveries.empty()) << "the publisher subscribed nothing";

  // Drops one subscription and the whole other handle; the next publish then reaches the
  // subscriber through 7 alone and leaves Peer(1) at its one earlier delivery.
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
  ASSERT_EQ(router_.Subscribe(subscriber, 1, u"N", false), msgbus::kSuccess);
  // The publisher is attached in session 5 while the header claims session 9, version 1 and 0xAA
  // in every byte the bus keeps, so each of these must be rewritten.
  BusMessage sent = Named(u"N", msgbus::kReplyFlag | msgbus::kRequestFlag | 0x18 | 0x100);
  for (std::size_t i = msgbus::kRequestRouteOffset; i < msgbus::kExtensionOffset; ++i) sent.header[i] = 0xAA;
  sent.header[msgbus::kVersionOffset] = 1;  // a version-1 header: its first 100 bytes count
  sent.header[msgbus::kSessionOffset] = 9;
  // Rewrites the flags field to 0x118, so the message goes out as a plain publish with no request
  // or reply bit set.
  msgbus::SetHeaderField(sent.header, msgbus::kFlagsOffset, 4, 0x18 | 0x100);
  router_.Publish(publisher, sent);
  ASSERT_EQ(Peer(0).deliveries.size(), 1u);
  const auto& header = Peer(0).deliveries[0].message.header;
  // Whatever version the sender wrote, the delivered header is version 2.
  EXPECT_EQ(HeaderField(header, msgbus::kVersionOffset, 2), 2u);
  EXPECT_EQ(HeaderField(header, msgbus::kExtensionOffset, 2), 11u);
  EXPECT_EQ(HeaderField(header, msgbus::kExtensionOffset + 2, 2), 8u);
  EXPECT_EQ(HeaderField(header, msgbus::kSessionOffset, 4), 5u) << "the sender's, not what it wrote";
  // Worked number: 114 plus two bytes for each UTF-16 unit of the name "N" (1), the source "src"
  // (3) and the body "body" (4), that is 114 + 16 = 130.
  EXPECT_EQ(HeaderField(header, msgbus::kTotalSizeOffset, 4), 114u + 2 * (1 + 3 + 4));
  EXPECT_EQ(HeaderField(header, msgbus::kFlagsOffset, 4), 0x118u) << "other bits are carried";
  // Every byte the bus keeps for itself arrives zeroed except the stamp, which the bus writes.
  for (std::size_t i = msgbus::kRequestRouteOffset; i < msgbus::kExtensionOffset; ++i) {
    if (i < msgbus::kStampKindOffset || i >= msgbus::kStampKindOffset + msgbus::kStampSize) {
      EXPECT_EQ(header[i], 0) << i;
    }
  }
  // 100 is the fixture's default process, the one the publisher was attached in.
  EXPECT_EQ(HeaderField(header, msgbus::kStampProcessOffset, 4), 100u) << "but for the sender's stamp";
  // The byte Named set at offset 0 is passed on unchanged.
  EXPECT_EQ(header[0], 1);
}

TEST_F(BusRouting, ARequestGoesToItsSubscribersWithItsRouteAndItsReplyGoesBackOnceToNobodyElse) {
  // The requester is attached in session 5 of process 4242, so both can be looked for in the
  // request its subscriber receives.
  const std::uint64_t requester = Attach(5, 4242);
  const std::uint64_t replier = Attach(1);
  const std::uint64_t listener = Attach(1);
  // With no subscriber yet, the request is refused as kNoSubscribers; the same index 3 can then be
  // used again.
  EXPECT_EQ(router_.Request(requester, 3, Named(u"Ask")), msgbus::kNoSubscribers);
  ASSERT_EQ(router_.Subscribe(replier, 1, u"Ask", false), msgbus::kSuccess);
  // A handle subscribed to the reply's own name is there to show that a reply is not published to
  // subscribers.
  ASSERT_EQ(router_.Subscribe(listener, 1, u"Ask.Reply", false), msgbus::kSuccess);
  ASSERT_EQ(router_.Request(requester, 3, Named(u"Ask")), msgbus::kSuccess);
  ASSERT_EQ(Peer(1).deliveries.size(), 1u);
  const auto& request = Peer(1).deliveries[0].message.header;
  EXPECT_EQ(HeaderField(request, msgbus::kFlagsOffset, 4), msgbus::kRequestFlag);
  EXPECT_EQ(HeaderField(request, msgbus::kRequestIndexOffset, 8), 3u);
  // The tail of the route carries the requester's process, 4242.
  EXPECT_EQ(HeaderField(request, msgbus::kRequestRouteTailOffset, 4), 4242u);
  EXPECT_EQ(HeaderField(request, msgbus::kSessionOffset, 4), 5u);

  BusMessage reply = Named(u"Ask.Reply");
  // MakeReplyHeader copies the route out of the delivered request header into the reply; that
  // route is how the router finds the requester.
  msgbus::MakeReplyHeader(request.data(), reply.header.data());
  EXPECT_EQ(router_.Publish(replier, reply), msgbus::kSuccess);
  ASSERT_EQ(Peer(0).replies.size(), 1u);
  // The requester gets back the index it asked with (3), together with the reply's body.
  EXPECT_EQ(Peer(0).replies[0].first, 3u);
  EXPECT_EQ(Peer(0).replies[0].second.payload, u"body");
  // The session is the replier's (1), not the requester's 5.
  EXPECT_EQ(HeaderField(Peer(0).replies[0].second.header, msgbus::kSessionOffset, 4), 1u) << "the replier's";
  EXPECT_TRUE(Peer(2).deliveries.empty()) << "a reply reaches no subscriber";

  // The route was closed by the first reply, so the same reply published again finds nothing to
  // follow.
  router_.Publish(replier, reply);
  EXPECT_EQ(Peer(0).replies.size(), 1u) << "a second reply is dropped";
}

// Each replyTo sends a new request with its own index, builds the reply from the request the
// replier last received, then alters the route or closes it before publishing.
TEST_F(BusRouting, AReplyWhoseRouteIsClosedForgedOrAnotherRoutersGoesNowhere) {
  const std::uint64_t requester = Attach();
  const std::uint64_t replier = Attach();
  ASSERT_EQ(router_.Subscribe(replier, 1, u"Ask", false), msgbus::kSuccess);
  const auto replyTo = [&](std::uint64_t index, auto change) {
    ASSERT_EQ(router_.Request(requester, index, Named(u"Ask")), msgbus::kSuccess);
    BusMessage reply = Named(u"Ask.Reply");
    msgbus::MakeReplyHeader(Peer(1).deliveries.back().message.header.data(), reply.header.data());
    change(reply.header);
    router_.Publish(replier, reply);
  };
  // The requester gives up before the reply comes, so its route is already closed.
  replyTo(1, [&](auto&) { router_.Cancel(requester, 1); });
  replyTo(2, [](auto& header) { header[msgbus::kReplyRouteOffset + 8] ^= 1; });   // the secret
  replyTo(3, [](auto& header) { header[msgbus::kReplyRouteOffset + 16] ^= 1; });  // the router
  replyTo(4, [](auto& header) { header[msgbus::kReplyIndexOffset] = 5; });        // another index
  // Detaching the requester takes its open route with it.
  replyTo(6, [&](auto&) { router_.Detach(requester); });
  // None of the five replies reached the requester.
  EXPECT_TRUE(Peer(0).replies.empty());
}

TEST_F(BusRouting, APatternThatDoesNotCompileAndUnknownHandlesAreRefused) {
  const std::uint64_t handle = Attach();
  // A pattern that fails to compile is refused as kInvalidParameter.
  EXPECT_EQ(router_.Subscribe(handle, 1, u"[", true), msgbus::kInvalidParameter);
  EXPECT_EQ(router_.Subscribe(handle, 1, u"(a", true), msgbus::kInvalidParameter);
  // The same text taken as an exact name is never compiled, so it is accepted.
  EXPECT_EQ(router_.Subscribe(handle, 1, u"[", false), msgbus::kSuccess) << "a name is no pattern";
  // 999 was never returned by Attach; subscribe, publish and request all refuse it as
  // kInvalidHandle.
  EXPECT_EQ(router_.Subscribe(999, 1, u"N", false), msgbus::kInvalidHandle);
  EXPECT_EQ(router_.Publish(999, Named(u"N")), msgbus::kInvalidHandle);
  EXPECT_EQ(router_.Request(999, 1, Named(u"N")), msgbus::kInvalidHandle);
  // Parentheses nest only so deep: a pattern nested deeper is refused, however short.
  const auto nested = [](std::size_t depth) {
    // For depth 2 this builds "((a))".
    return std::u16string(depth, u'(') + u"a" + std::u16string(depth, u')');
  };
  // Exactly kPatternNesting levels of parentheses still compile; one level more is refused.
  EXPECT_EQ(router_.Subscribe(handle, 2, nested(msgbus::limits::kPatternNesting), true), msgbus::kSuccess);
  EXPECT_EQ(router_.Subscribe(handle, 3, nested(msgbus::limits::kPatternNesting + 1), true), msgbus::kInvalidParameter);
  // The refused subscriptions left the handle count at one, and Detach takes it to zero.
  EXPECT_EQ(router_.Handles(), 1u);
  router_.Detach(handle);
  EXPECT_EQ(router_.Handles(), 0u);
}

// A subscription id given again replaces its earlier subscription: a client cannot grow
// the broker's tables by repeating itself.
TEST_F(BusRouting, ASubscriptionIdGivenAgainReplacesItsSubscription) {
  const std::uint64_t subscriber = Attach();
  const std::uint64_t publisher = Attach();
  // Id 2 is given three times, as the name "Other", as the pattern "Oth.r" and as "Other" again;
  // only the last one stands.
  for (const bool pattern : {false, true, false})
    ASSERT_EQ(router_.Subscribe(subscriber, 2, pattern ? u"Oth.r" : u"Other", pattern), msgbus::kSuccess);
  router_.Publish(publisher, Named(u"Other"));
  ASSERT_EQ(Peer(0).deliveries.size(), 1u);
  // The single delivery lists id 2 once.
  EXPECT_EQ(Peer(0).deliveries[0].subscriptions, (std::vector<std::uint32_t>{2})) << "listed once";
}

// What a handle makes the router hold is capped, each kind on its own and its bytes in
// all: past a cap a subscription or request is refused (kNoMemory), a text too long is
// refused (kInvalidParameter), and room comes back when something goes.
TEST_F(BusRouting, WhatAHandleHoldsIsCappedAndRoomComesBackWhenSomethingGoes) {
  namespace limits = msgbus::limits;
  // A pattern whose compiled code is large: the copies of its group.
  const std::u16string bulky = u"(?:ab|cd|ef){0,1000}";
  // One bulky subscription costs its compiled pattern's bytes plus kEntryBytes, so kBytesPerHandle
  // / bulkyBytes of them fit.
  const std::size_t bulkyBytes = msgbus::NamePattern::Compile(bulky)->Bytes() + limits::kEntryBytes;
  // Appends n in decimal to the text, for example "Name." and 12 give "Name.12", so each
  // subscription gets a distinct name.
  const auto numbered = [](const char16_t* text, std::uint32_t n) {
    const std::string digits = std::to_string(n);
    return text + std::u16string(digits.begin(), digits.end());
  };
  struct Case {
    const char* what;
    std::size_t fits;
    std::function<DWORD(Router&, std::uint64_t handle, std::uint32_t n)> take;
    std::function<void(Router&, std::uint64_t handle, std::uint32_t n)> give;
  };
  const auto unsubscribe = [](Router& router, std::uint64_t handle, std::uint32_t n) {
    router.Unsubscribe(handle, n);
  };
  const Case cases[] = {
      {"subscriptions by name", limits::kNamesPerHandle,
       [&](Router& router, std::uint64_t handle, std::uint32_t n) {
         return router.Subscribe(handle, n, numbered(u"Name.", n), false);
       },
       unsubscribe},
      {"subscriptions by pattern", limits::kPatternsPerHandle,
       [&](Router& router, std::uint64_t handle, std::uint32_t n) {
         return router.Subscribe(handle, n, numbered(u"Pattern\\.", n) + u"\\..*", true);
       },
       unsubscribe},
      {"requests waiting for their replies", limits::kRequestsPerHandle,
       [](Router& router, std::uint64_t handle, std::uint32_t n) { return router.Request(handle, n, Named(u"Ask")); },
       [](Router& router, std::uint64_t handle, std::uint32_t n) { router.Cancel(handle, n); }},
      {"the bytes of its patterns", limits::kBytesPerHandle / bulkyBytes,
       [&](Router& router, std::uint64_t handle, std::uint32_t n) { return router.Subscribe(handle, n, bulky, true); },
       unsubscribe},
  };
  // The byte cap must be reached before the pattern-count cap; otherwise the kNoMemory expected
  // below would come from the count instead.
  ASSERT_LT(limits::kBytesPerHandle / bulkyBytes, limits::kPatternsPerHandle) << "the bytes run out first";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Router router;
    const std::uint64_t handle = router.Attach(std::make_shared<RecordingPeer>(), 1, OfProcess(1));
    const std::uint64_t other = router.Attach(std::make_shared<RecordingPeer>(), 1, OfProcess(2));
    // The other handle subscribes "Ask", so a request has a subscriber and returns kSuccess rather
    // than kNoSubscribers.
    ASSERT_EQ(router.Subscribe(other, 1, u"Ask", false), msgbus::kSuccess);
    // Fills the handle to exactly its cap, one take per number from 1 to fits.
    for (std::uint32_t n = 1; n <= c.fits; ++n) ASSERT_EQ(c.take(router, handle, n), msgbus::kSuccess) << n;
    const auto past = static_cast<std::uint32_t>(c.fits + 1);
    EXPECT_EQ(c.take(router, handle, past), msgbus::kNoMemory);
    // The same take on the other handle still succeeds, so the refusal above comes from the first
    // handle's own cap.
    EXPECT_EQ(c.take(router, other, past), msgbus::kSuccess) << "the cap is each handle's own";
    // Giving back entry 1 makes room for exactly one more take; fits + 2 is then refused again.
    c.give(router, handle, 1);
    EXPECT_EQ(c.take(router, handle, past), msgbus::kSuccess) << "room again";
    EXPECT_EQ(c.take(router, handle, past + 1), msgbus::kNoMemory);
  }

  const std::uint64_t handle = Attach();
  // A text of exactly kNameUnits units is accepted as a name and as a pattern; one unit more is
  // refused for subscribing, publishing and requesting alike.
  const std::u16string longest(limits::kNameUnits, u'n');
  const std::u16string tooLong = longest + u"n";
  EXPECT_EQ(router_.Subscribe(handle, 1, longest, false), msgbus::kSuccess);
  EXPECT_EQ(router_.Subscribe(handle, 2, longest, true), msgbus::kSuccess);
  EXPECT_EQ(router_.Subscribe(handle, 3, tooLong, false), msgbus::kInvalidParameter);
  EXPECT_EQ(router_.Subscribe(handle, 3, tooLong, true), msgbus::kInvalidParameter);
  EXPECT_EQ(router_.Publish(handle, Named(tooLong)), msgbus::kInvalidParameter);
  EXPECT_EQ(router_.Request(handle, 1, Named(tooLong)), msgbus::kInvalidParameter);
  // Peer(0) is this handle, which subscribed only to the longest name, so the too-long publish
  // delivered nothing.
  EXPECT_EQ(Peer(0).deliveries.size(), 0u);
}

// A route gives back what it held of its requester's bytes however it ends (answered or
// given up): a handle that asks and is answered for ever is never refused for memory.
TEST_F(BusRouting, ARouteGivesItsBytesBackWhenItIsAnsweredOrGivenUp) {
  namespace limits = msgbus::limits;
  const struct {
    const char* how;
    std::function<void(Router&, std::uint64_t requester, std::uint64_t replier, RecordingPeer& delivered)> end;
  } cases[] = {
      {"answered",
       [](Router& router, std::uint64_t, std::uint64_t replier, RecordingPeer& delivered) {
         BusMessage reply = Named(u"Ask.Reply");
         msgbus::MakeReplyHeader(delivered.deliveries.back().message.header.data(), reply.header.data());
         router.Publish(replier, reply);
       }},
      {"given up",
       [](Router& router, std::uint64_t requester, std::uint64_t, RecordingPeer& delivered) {
         const auto& header = delivered.deliveries.back().message.header;
         // Gives up using the index read from the request the replier received, which is the
         // requester's index.
         router.Cancel(requester, HeaderField(header, msgbus::kRequestIndexOffset, 8));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    Router router;
    const auto requesterPeer = std::make_shared<RecordingPeer>();
    const auto replierPeer = std::make_shared<RecordingPeer>();
    const std::uint64_t requester = router.Attach(requesterPeer, 1, OfProcess(1));
    const std::uint64_t replier = router.Attach(replierPeer, 1, OfProcess(2));
    ASSERT_EQ(router.Subscribe(replier, 1, u"Ask", false), msgbus::kSuccess);
    // More routes, one after the other, than the handle's bytes would hold at once.
    const std::size_t rounds = limits::kBytesPerHandle / limits::kEntryBytes + 1;
    for (std::uint64_t index = 1; index <= rounds; ++index) {
      ASSERT_EQ(router.Request(requester, index, Named(u"Ask")), msgbus::kSuccess) << index;
      c.end(router, requester, replier, *replierPeer);
      // Clearing the replier's deliveries keeps back() pointing at the current request in the next
      // round.
      replierPeer->deliveries.clear();
    }
    // After the last round the requester holds nothing.
    EXPECT_FALSE(router.Holds(requester));
  }
}

// However many handles a message goes to, they share one deadline for room, the router's
// patience after the message came: handles that are behind do not each add a wait of
// their own.
TEST_F(BusRouting, TheHandlesAMessageGoesToShareOneDeadlineForRoom) {
  constexpr std::size_t kTargets = 3;
  // The three subscribers are Peer(0) to Peer(2); the publisher, attached after them, is Peer(3).
  for (std::size_t n = 0; n < kTargets; ++n) ASSERT_EQ(router_.Subscribe(Attach(), 1, u"Many", false), msgbus::kSuccess);
  const std::uint64_t publisher = Attach();
  for (const bool request : {false, true}) {
    SCOPED_TRACE(request ? "request" : "publish");
    const auto before = std::chrono::steady_clock::now();
    if (request)
      ASSERT_EQ(router_.Request(publisher, 9, Named(u"Many")), msgbus::kSuccess);
    else
      router_.Publish(publisher, Named(u"Many"));
    const auto after = std::chrono::steady_clock::now();
    // The deadline must fall between the time before the call plus kRoomPatience and the time
    // after it plus kRoomPatience, so it is measured from when the message came in.
    const msgbus::RealTime shared = Peer(0).deliveries.back().deadline;
    EXPECT_GE(shared, before + Router::kRoomPatience);
    EXPECT_LE(shared, after + Router::kRoomPatience);
    for (std::size_t n = 0; n < kTargets; ++n) {
      // In the request round each target has its earlier publish delivery too, so it counts 2, and
      // its latest delivery must carry the same deadline as Peer(0)'s.
      ASSERT_EQ(Peer(n).deliveries.size(), request ? 2u : 1u) << n;
      EXPECT_EQ(Peer(n).deliveries.back().deadline, shared) << n;
    }
  }
}

}  // namespace
