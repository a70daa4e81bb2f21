// The bus library as the product meets it, through its function table, in in-process
// mode and with a broker: deliveries, requests and their replies and deadlines, the
// hosted participants, unsubscribing and closing.
#include "bus_test_support.h"

#include <ptxtest/patience.h>
#include <ptxtest/process_use.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>

namespace {

using namespace std::chrono_literals;
using bustest::Answers;
using bustest::Field;
using bustest::Inbox;
using bustest::Mode;

// Each TEST_P runs once per Mode from the instantiation at the end, so every behaviour here must
// hold in in-process mode and with a broker.
class BusLibrary : public bustest::BusTest, public ::testing::WithParamInterface<Mode> {
 protected:
  BusLibrary() : BusTest(GetParam()) {}

  DWORD Publish(msgbus::BusHandle handle, const std::u16string& name, const std::u16string& payload = u"") {
    const auto header = bustest::NewHeader();
    return table().publish(handle, header.data(), name.c_str(), u"Test", payload.c_str());
  }
  // Each call builds a fresh header; the time-out defaults to 5000 ms.
  DWORD Request(msgbus::BusHandle handle, std::uint64_t index, Answers& answers, const std::u16string& name,
                const std::u16string& payload = u"", ULONGLONG timeout = 5000) {
    const auto header = bustest::NewHeader();
    return table().request(handle, index, &answers, &Answers::Reply, header.data(), name.c_str(), u"Test",
                           payload.c_str(), timeout);
  }
  DWORD Subscribe(msgbus::BusHandle handle, Inbox& inbox, const std::u16string& name) {
    return table().subscribe(handle, &inbox, &Inbox::Deliver, name.c_str());
  }
  // Moves the platform clock once the bus's threads are in their waits: a reply thread that
  // has read the time but not yet begun its wait would count the step twice.
  void Step(std::chrono::nanoseconds step) {
    ptxtest::AwaitOtherThreadsSleep();
    clock().Advance(step);
  }
};

TEST_P(BusLibrary, TwoHandlesTalkBothWaysOnTheBusesThreads) {
  const auto first = Open();
  const auto second = Open();
  Inbox& toFirst = NewInbox();
  Inbox& toSecond = NewInbox();
  ASSERT_NE(Subscribe(first, toFirst, u"To.First"), 0u);
  ASSERT_NE(table().subscribeFilter(second, &toSecond, &Inbox::Deliver, u"To\\.Sec.*"), 0u);
  EXPECT_EQ(Publish(first, u"To.Second", u"hello"), msgbus::kSuccess);
  EXPECT_EQ(Publish(second, u"To.First", u"hi"), msgbus::kSuccess);
  ASSERT_TRUE(toFirst.Await(1));
  ASSERT_TRUE(toSecond.Await(1));
  const auto got = toSecond.Items()[0];
  EXPECT_EQ(got.name, u"To.Second");
  EXPECT_EQ(got.source, u"Test");
  EXPECT_EQ(got.payload, u"hello");
  // Deliveries run on a bus thread, never on the publisher's.
  EXPECT_NE(got.thread, std::this_thread::get_id());
  EXPECT_EQ(Field(got.header, msgbus::kVersionOffset, 2), 2u);
  EXPECT_EQ(Field(got.header, msgbus::kSessionOffset, 4), 1u) << "the sender's session";
  // 114 plus two bytes per UTF-16 unit of name "To.Second" (9), source "Test" (4) and payload
  // "hello" (5): 114 + 36 = 150.
  EXPECT_EQ(Field(got.header, msgbus::kTotalSizeOffset, 4), 114u + 2 * (9 + 4 + 5));
  EXPECT_EQ(toFirst.Items()[0].payload, u"hi");
}

TEST_P(BusLibrary, ASubscriptionReceivesInPublishOrder) {
  const auto subscriber = Open();
  const auto publisher = Open();
  Inbox& inbox = NewInbox();
  ASSERT_NE(Subscribe(subscriber, inbox, u"Count"), 0u);
  constexpr int kCount = 500;
  // Each payload is two units: a varying first unit and the index itself as the second, so
  // payload[1] gives the publish order; 0 is expected as the success code.
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(Publish(publisher, u"Count", std::u16string(1, char16_t(u'0' + i % 64)) + char16_t(i)), 0u);
  ASSERT_TRUE(inbox.Await(kCount));
  const auto items = inbox.Items();
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(items[static_cast<std::size_t>(i)].payload[1], char16_t(i)) << i;
}

TEST_P(BusLibrary, AHostedParticipantAnswersARequestOnceOnTheRequestersReplyThread) {
  ListEchoParticipant();
  const auto handle = Open();
  Answers& answers = NewAnswers();
  ASSERT_EQ(Request(handle, 41, answers, u"Echo.Request", u"abc"), msgbus::kSuccess);
  ASSERT_TRUE(answers.Await(1));
  const auto answer = answers.Items()[0];
  EXPECT_EQ(answer.index, 41u);
  EXPECT_EQ(answer.status, msgbus::kSuccess);
  EXPECT_TRUE(answer.header);
  // The echo participant reverses the payload: "abc" comes back as "cba".
  EXPECT_EQ(answer.payload, u"cba");
}

TEST_P(BusLibrary, ARequestThatNobodySubscribesIsRefusedAndNeverAnswered) {
  const auto handle = Open();
  Answers& answers = NewAnswers();
  EXPECT_EQ(Request(handle, 1, answers, u"Nobody.Listens"), msgbus::kNoSubscribers);
  // A refused request must never be answered: an hour of platform time, then a short real wait for
  // the bus threads, and still nothing.
  Step(1h);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(answers.Items().empty());
}

// The deadline is the requester's, on its own clock: the time-out and the second of
// grace its reply waits too. A reply after it is dropped.
TEST_P(BusLibrary, AnUnansweredRequestTimesOutOnceAtItsTimeOutAndGraceAndALaterReplyIsDropped) {
  const auto requester = Open();
  const auto silent = Open();
  Inbox& requests = NewInbox();
  ASSERT_NE(Subscribe(silent, requests, u"Ask"), 0u);
  Answers& answers = NewAnswers();
  ASSERT_EQ(Request(requester, 7, answers, u"Ask", u"", 5000), msgbus::kSuccess);
  ASSERT_TRUE(requests.Await(1));
  // Time-out 5000 ms plus one second of grace makes 6000 ms; 5999 ms is one short, and the 1 ms
  // step below reaches the deadline.
  Step(5999ms);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(answers.Items().empty()) << "still in time";
  Step(1ms);
  ASSERT_TRUE(answers.Await(1));
  EXPECT_EQ(answers.Items()[0].status, msgbus::kTimeout);
  // A timed-out answer carries no header.
  EXPECT_FALSE(answers.Items()[0].header);

  std::array<std::uint8_t, msgbus::kHeaderSize> reply{};
  msgbus::MakeReplyHeader(requests.Items()[0].header.data(), reply.data());
  // The reply comes after the time-out and must be dropped. The second request is answered only by
  // its own reply, so exactly two answers remain, the last with index 8.
  EXPECT_EQ(table().publish(silent, reply.data(), u"Ask.Reply", u"Late", u""), msgbus::kSuccess);
  ASSERT_EQ(Request(requester, 8, answers, u"Ask", u"", 5000), msgbus::kSuccess);  // after the late reply
  ASSERT_TRUE(requests.Await(2));
  msgbus::MakeReplyHeader(requests.Items()[1].header.data(), reply.data());
  table().publish(silent, reply.data(), u"Ask.Reply", u"InTime", u"");
  ASSERT_TRUE(answers.Await(2));
  EXPECT_EQ(answers.Items().size(), 2u);
  EXPECT_EQ(answers.Items()[1].index, 8u);
}

TEST_P(BusLibrary, UnsubscribingInsideADeliveryReturnsAndEndsTheSubscription) {
  const auto subscriber = Open();
  const auto publisher = Open();
  Inbox& inbox = NewInbox();
  DWORD id = 0;
  std::promise<DWORD> unsubscribed;
  inbox.during = [&](const bustest::Delivered&) {
    // std::exchange clears the id, so a later delivery neither unsubscribes again nor sets the
    // promise twice.
    if (id != 0) unsubscribed.set_value(table().unsubscribe(subscriber, std::exchange(id, 0)));
  };
  id = Subscribe(subscriber, inbox, u"Once");
  ASSERT_NE(id, 0u);
  Inbox& after = NewInbox();
  ASSERT_NE(Subscribe(subscriber, after, u"After"), 0u);
  Publish(publisher, u"Once");
  Publish(publisher, u"Once");
  Publish(publisher, u"After");
  // Waiting for "After", published last, gives a second "Once" delivery its chance had the
  // subscription survived.
  ASSERT_TRUE(after.Await(1));
  auto result = unsubscribed.get_future();
  ASSERT_EQ(result.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(result.get(), msgbus::kSuccess);
  EXPECT_EQ(inbox.Items().size(), 1u);
}

TEST_P(BusLibrary, UnsubscribingFromAnotherThreadWaitsForTheRunningDelivery) {
  const auto subscriber = Open();
  const auto publisher = Open();
  Inbox& inbox = NewInbox();
  std::latch entered(1);
  std::promise<void> release;
  auto released = release.get_future().share();
  inbox.during = [&](const bustest::Delivered&) {
    entered.count_down();
    // Blocks the delivery thread until released, or at most kPatience.
    released.wait_for(ptxtest::kPatience);
  };
  const DWORD id = Subscribe(subscriber, inbox, u"Slow");
  Publish(publisher, u"Slow");
  entered.wait();
  auto unsubscribe = std::async(std::launch::async, [&] { return table().unsubscribe(subscriber, id); });
  // Unsubscribe must still be waiting 200 ms into the blocked delivery.
  EXPECT_EQ(unsubscribe.wait_for(200ms), std::future_status::timeout) << "returned while the delivery ran";
  release.set_value();
  EXPECT_EQ(unsubscribe.get(), msgbus::kSuccess);
  // A second unsubscribe of the same id finds nothing.
  EXPECT_EQ(table().unsubscribe(subscriber, id), msgbus::kInvalidParameter) << "gone already";
}

TEST_P(BusLibrary, ReleasingTheReplyHandlerDropsItsRequestsAndWaitsForARunningReply) {
  ListEchoParticipant();
  const auto handle = Open();
  Answers& answers = NewAnswers();
  std::latch entered(1);
  std::promise<void> release;
  auto released = release.get_future().share();
  answers.during = [&] {
    entered.count_down();
    released.wait_for(ptxtest::kPatience);
  };
  ASSERT_EQ(Request(handle, 1, answers, u"Echo.Request", u"x"), msgbus::kSuccess);
  entered.wait();
  // releaseReplyHandler must block while the reply it covers is running.
  auto releasing = std::async(std::launch::async, [&] { return table().releaseReplyHandler(handle, &Answers::Reply); });
  EXPECT_EQ(releasing.wait_for(200ms), std::future_status::timeout) << "returned while the reply ran";
  release.set_value();
  EXPECT_EQ(releasing.get(), msgbus::kSuccess);
  // Cleared so that no later reply blocks.
  answers.during = nullptr;

  const auto silent = Open();
  Inbox& requests = NewInbox();
  ASSERT_NE(Subscribe(silent, requests, u"Ask"), 0u);
  ASSERT_EQ(Request(handle, 2, answers, u"Ask"), msgbus::kSuccess);
  ASSERT_TRUE(requests.Await(1));
  // Released while request 2 waits on a silent subscriber: its time-out after the hour's step must
  // produce no second answer.
  EXPECT_EQ(table().releaseReplyHandler(handle, &Answers::Reply), msgbus::kSuccess);
  Step(1h);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(answers.Items().size(), 1u) << "a released request times out silently";
}

TEST_P(BusLibrary, AClosedHandleReceivesNothingAndIsUnknownFromThenOn) {
  const auto subscriber = Open();
  const auto publisher = Open();
  Inbox& inbox = NewInbox();
  ASSERT_NE(Subscribe(subscriber, inbox, u"N"), 0u);
  ASSERT_EQ(table().close(subscriber), msgbus::kSuccess);
  // The subscriber was opened first; erasing it keeps the destructor from closing it a second
  // time.
  handles_.erase(handles_.begin());
  Publish(publisher, u"N");
  Inbox& witness = NewInbox();
  // Once the witness receives the second publish, a live subscription on the closed handle would
  // have had its chance too.
  ASSERT_NE(Subscribe(publisher, witness, u"N"), 0u);
  Publish(publisher, u"N");
  ASSERT_TRUE(witness.Await(1));
  EXPECT_TRUE(inbox.Items().empty());
  // A closed handle is unknown from then on: kInvalidHandle, and subscribe returns 0.
  EXPECT_EQ(table().close(subscriber), msgbus::kInvalidHandle);
  EXPECT_EQ(Publish(subscriber, u"N"), msgbus::kInvalidHandle);
  EXPECT_EQ(Subscribe(subscriber, inbox, u"N"), 0u);
}

TEST_P(BusLibrary, BadArgumentsAndMessagesOverTheLimitAreRefused) {
  const auto handle = Open();
  Inbox& inbox = NewInbox();
  Answers& answers = NewAnswers();
  // A pattern that does not compile is refused with 0.
  EXPECT_EQ(table().subscribeFilter(handle, &inbox, &Inbox::Deliver, u"(unclosed"), 0u);
  EXPECT_EQ(table().subscribe(handle, &inbox, nullptr, u"N"), 0u);
  EXPECT_EQ(table().subscribe(handle, &inbox, &Inbox::Deliver, nullptr), 0u);
  const auto header = bustest::NewHeader();
  EXPECT_EQ(table().request(handle, 1, &answers, nullptr, header.data(), u"N", u"", u"", 10), msgbus::kInvalidParameter);
  // The payload alone is kMessageLimit / 2 UTF-16 units and must be refused; 100 units fewer must
  // fit along with the header, name and source.
  const std::u16string large(msgbus::kMessageLimit / 2, u'x');
  EXPECT_EQ(Publish(handle, u"N", large), msgbus::kInvalidBufferSize);
  EXPECT_EQ(table().open(nullptr), msgbus::kInvalidParameter);
  const std::u16string fits(msgbus::kMessageLimit / 2 - 100, u'x');
  ASSERT_NE(Subscribe(handle, inbox, u"N"), 0u);
  EXPECT_EQ(Publish(handle, u"N", fits), msgbus::kSuccess);
  ASSERT_TRUE(inbox.Await(1));
  EXPECT_EQ(inbox.Items()[0].payload.size(), fits.size());
}

// Runs every TEST_P in both modes, naming them InProcess and Broker.
INSTANTIATE_TEST_SUITE_P(Modes, BusLibrary, ::testing::Values(Mode::kInProcess, Mode::kBroker),
                         [](const auto& info) { return info.param == Mode::kInProcess ? "InProcess" : "Broker"; });

}  // namespace
