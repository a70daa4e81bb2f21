// Who the bus says sent a message, and where its policy lets a message go: the stamp that
// a sender cannot forge, and the names that only the programs taking part in them send
// or receive between processes.
#include "router.h"

#include "bus_test_support.h"
#include "router_peer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using msgbus::BusMessage;
using msgbus::HeaderField;
using msgbus::Router;
using msgbus::Sender;
using routertest::Hosted;
using routertest::Named;
using routertest::OfProcess;
using routertest::RecordingPeer;

// Reads the four stamp fields (2, 2, 4 and 4 bytes wide) back out of a delivered header as a
// Sender, so a test can compare the stamp the bus wrote with the Sender the handle was attached
// as.
Sender StampOf(const msgbus::HeaderBytes& header) {
  return {static_cast<WORD>(HeaderField(header, msgbus::kStampKindOffset, 2)),
          static_cast<WORD>(HeaderField(header, msgbus::kStampProgramOffset, 2)),
          static_cast<DWORD>(HeaderField(header, msgbus::kStampProcessOffset, 4)),
          static_cast<DWORD>(HeaderField(header, msgbus::kStampUserOffset, 4))};
}

// Narrows each UTF-16 unit to one char, which keeps the ASCII names of these tests readable in
// trace output.
std::string NameText(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// A message whose every byte the bus keeps for itself claims another sender: the alert
// manager, in process 7 of user 0.
BusMessage Forged(const std::u16string& name, DWORD flags = 0) {
  BusMessage message = Named(name, flags);
  // Fills every byte from the request route up to the reply index with 0xAA, so any of them that
  // the bus hands on unchanged shows up in a delivery.
  for (std::size_t i = msgbus::kRequestRouteOffset; i < msgbus::kReplyIndexOffset; ++i) message.header[i] = 0xAA;
  // Over that fill, writes a hosted alert-manager stamp and then sets its user field to 0; a
  // handle of any other kind that gets this stamp delivered would pass as that participant.
  msgbus::StampSender(message.header, Hosted(msgbus::kAlertManagerParticipant));
  msgbus::SetHeaderField(message.header, msgbus::kStampUserOffset, 4, 0);
  return message;
}

// Runs a publish, a request and a reply through each of three kinds of sender: another program's
// process, the alert program's process and a hosted participant.
TEST(BusStamp, EachMessageIsDeliveredStampedWithItsSenderWhateverTheSenderWroteThere) {
  const Sender senders[] = {OfProcess(300), OfProcess(301, msgbus::kAlertProgram),
                            Hosted(msgbus::kSettingsManagerParticipant)};
  for (const Sender& sender : senders) {
    SCOPED_TRACE(sender.program);
    // A fresh router for each sender, so no route or subscription carries over from the one
    // before.
    Router router;
    const auto peer = std::make_shared<RecordingPeer>();
    const auto from = std::make_shared<RecordingPeer>();
    const std::uint64_t receiver = router.Attach(peer, 1, OfProcess(200));
    const std::uint64_t publisher = router.Attach(from, 1, sender);
    ASSERT_EQ(router.Subscribe(receiver, 1, u"N", false), msgbus::kSuccess);
    // The publisher also subscribes "Ask" so that it is the one that receives the receiver's
    // request and can answer it.
    ASSERT_EQ(router.Subscribe(publisher, 1, u"Ask", false), msgbus::kSuccess);

    ASSERT_EQ(router.Publish(publisher, Forged(u"N")), msgbus::kSuccess);
    ASSERT_EQ(peer->deliveries.size(), 1u);
    // The forged alert-manager stamp is replaced by the stamp of the handle that published.
    EXPECT_EQ(StampOf(peer->deliveries[0].message.header), sender) << "a publish";

    // The receiver now asks with index 4; the request reaches the publisher stamped as the
    // receiver (process 200), whatever Forged wrote.
    ASSERT_EQ(router.Request(receiver, 4, Forged(u"Ask")), msgbus::kSuccess);
    ASSERT_EQ(from->deliveries.size(), 1u);
    const auto& request = from->deliveries[0].message.header;
    EXPECT_EQ(StampOf(request), OfProcess(200)) << "a request";
    // The requester's index 4 is carried in the request header next to the route.
    EXPECT_EQ(HeaderField(request, msgbus::kRequestIndexOffset, 8), 4u) << "beside its route";

    BusMessage reply = Forged(u"Ask.Reply");
    // MakeReplyHeader takes the route from the delivered request; the loop below then overwrites
    // only the bytes before the reply route, so the reply can still be matched to its request.
    msgbus::MakeReplyHeader(request.data(), reply.header.data());
    for (std::size_t i = msgbus::kRequestRouteOffset; i < msgbus::kReplyRouteOffset; ++i) reply.header[i] = 0xAA;
    ASSERT_EQ(router.Publish(publisher, reply), msgbus::kSuccess);
    ASSERT_EQ(peer->replies.size(), 1u);
    const auto& replied = peer->replies[0].second.header;
    // The reply arrives stamped as its sender, not as the forged participant.
    EXPECT_EQ(StampOf(replied), sender) << "a reply";
    // Apart from the stamp, the bus's own bytes in the reply are zero when they reach the
    // requester, so neither the route nor the 0xAA fill gets through.
    for (std::size_t i = msgbus::kRequestRouteOffset; i < msgbus::kReplyIndexOffset; ++i) {
      if (i < msgbus::kStampKindOffset || i >= msgbus::kStampKindOffset + msgbus::kStampSize) {
        EXPECT_EQ(replied[i], 0) << "the route is not handed on: " << i;
      }
    }
    // The reply carries the requester's own index (4) back in its reply-index field.
    EXPECT_EQ(HeaderField(replied, msgbus::kReplyIndexOffset, 8), 4u);
  }
}

// Between processes, each name of the table goes only from the senders to the receivers
// its rule names; within one process everything goes.
TEST(BusPolicy, ANameOnlySomeTakePartInGoesOnlyBetweenThem) {
  // Three processes (300, 301, 302) of different programs, plus two participants hosted in the
  // broker's process 7, so every row below crosses a process boundary unless it says otherwise.
  const Sender other = OfProcess(300);
  const Sender alertProgram = OfProcess(301, msgbus::kAlertProgram);
  const Sender moduleHost = OfProcess(302, msgbus::kModuleHostProgram);
  const Sender alertManager = Hosted(msgbus::kAlertManagerParticipant);
  const Sender settingsManager = Hosted(msgbus::kSettingsManagerParticipant);
  // Each row gives a name, who sends it, who subscribes to it, and whether the policy lets it
  // through.
  const struct {
    const char16_t* name;
    Sender from;
    Sender to;
    bool delivered;
  } cases[] = {
      // The alert manager's requests reach it alone.
      {u"AlertManager.Alert.Show.{K}.7", alertProgram, alertManager, true},
      {u"AlertManager.Alert.Show.{K}.7", alertProgram, other, false},
      {u"AlertManager.Alert.GetId", other, alertManager, true},
      {u"AlertManager.Alert.GetId", alertProgram, other, false},
      {u"AlertManager.Alert.Delete.7", alertProgram, moduleHost, false},
      {u"AlertManager.Queue.GetStatus", alertProgram, other, false},
      // Its states come from it alone and reach the alert program alone.
      {u"AlertManager.Alert.{K}.Shown.7", alertManager, alertProgram, true},
      {u"AlertManager.Alert.{K}.Shown.7", alertManager, other, false},
      {u"AlertManager.Alert.{K}.Dismissed.7", other, alertProgram, false},
      // So do the answers to the firewall's prompts.
      {u"Core.Firewall.PROGRAM_WANTS_ACCESS_BLOCK.7", alertManager, alertProgram, true},
      {u"Core.Firewall.PROGRAM_WANTS_ACCESS_BLOCK.7", alertManager, other, false},
      {u"Core.Firewall.PROGRAM_WANTS_ACCESS_ALLOW_ALWAYS.7", other, alertProgram, false},
      {u"Core.Firewall.PROGRAM_WANTS_ACCESS_ALLOW_ALWAYS.7", moduleHost, alertProgram, false},
      {u"Core.Firewall.NETWORK_ACTION_6.7", other, alertProgram, false},
      {u"Core.Firewall.SQ_BLOCK.7", alertManager, other, false},
      {u"Core.Firewall.HIPS_BLOCK.7", other, alertProgram, false},
      {u"Core.Firewall.PROGRAM_WANTS_ACCESS_ALLOW_ALWAYS.7", alertProgram,
       OfProcess(301, msgbus::kAlertProgram), true},  // its own process
      // The settings manager's requests reach it alone; its notices come from it alone.
      {u"SETTINGS_MANAGER_GET_PROPERTY", moduleHost, settingsManager, true},
      {u"SettingsManager.SetProperties.Request", moduleHost, other, false},
      {u"SettingsManager.Notify.Set.Core.Protection.IgnoreFirewall", settingsManager, other, true},
      {u"SETTINGS_MANAGER_PROPERTY_SET", other, moduleHost, false},
      // The bus's own notices come from no handle.
      {u"MessageBus.Reconnected", other, alertProgram, false},
      {u"MessageBus.Reconnected", alertManager, other, false},
      // Every other name goes from anyone to anyone.
      {u"Core.Firewall.ProtectionStatusChange", other, other, true},
      {u"Core.Firewall.PROGRAM_WANTS_ACCESS_BLOCKED.7", other, alertProgram, true},
      {u"Core.Firewall.HIPS.State", other, moduleHost, true},
      {u"AlertManagerX.Alert.GetId", other, other, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(NameText(c.name) + " from " + std::to_string(c.from.program) + " to " + std::to_string(c.to.program));
    // Each row is run four ways, as an exact name or the catch-all pattern ".*" and as a publish
    // or a request, so that a pattern cannot reach a name that an exact subscription may not.
    for (const bool pattern : {false, true}) {
      for (const bool request : {false, true}) {
        Router router;
        const auto peer = std::make_shared<RecordingPeer>();
        const std::uint64_t receiver = router.Attach(peer, 1, c.to);
        const std::uint64_t sender = router.Attach(std::make_shared<RecordingPeer>(), 1, c.from);
        // Only the receiver subscribes; the sender's peer is never looked at.
        ASSERT_EQ(router.Subscribe(receiver, 1, pattern ? u".*" : c.name, pattern), msgbus::kSuccess);
        if (request) {
          // For a request, a receiver the policy shuts out counts as no subscriber, so a blocked
          // request returns kNoSubscribers.
          EXPECT_EQ(router.Request(sender, 1, Named(c.name)), c.delivered ? msgbus::kSuccess : msgbus::kNoSubscribers);
        } else {
          // A publish returns kSuccess whether or not the policy lets it reach anyone, so the
          // sender cannot tell from the result.
          EXPECT_EQ(router.Publish(sender, Named(c.name)), msgbus::kSuccess);
        }
        EXPECT_EQ(peer->deliveries.size(), c.delivered ? 1u : 0u) << (pattern ? "by pattern" : "by name")
                                                                  << (request ? ", a request" : ", a publish");
      }
    }
  }
}

// A handle that sends what it may not is noted once, however often it does.
class BusPolicyNote : public ptxtest::MachineTest {};

// The alert program (process 301) subscribes to every Core.Firewall name, and an unrelated process
// 4711 publishes a name the table above blocks between processes.
TEST_F(BusPolicyNote, AHandleThatSendsWhatItMayNotIsNotedOnce) {
  Router router;
  const auto peer = std::make_shared<RecordingPeer>();
  const std::uint64_t receiver = router.Attach(peer, 1, OfProcess(301, msgbus::kAlertProgram));
  const std::uint64_t sender = router.Attach(std::make_shared<RecordingPeer>(), 1, OfProcess(4711));
  ASSERT_EQ(router.Subscribe(receiver, 1, u"Core\\.Firewall\\..*", true), msgbus::kSuccess);
  for (int i = 1; i <= 8; ++i)
    router.Publish(sender, Named(u"Core.Firewall.PROGRAM_WANTS_ACCESS_ALLOW_ALWAYS." + std::u16string(1, u'0' + i)));
  EXPECT_TRUE(peer->deliveries.empty());
  const std::string text = bustest::SystemLog();
  const std::string note = "of process 4711 may not send \"Core.Firewall.PROGRAM_WANTS_ACCESS_ALLOW_ALWAYS.";
  // The first refusal is noted with its full name, ending in ".1".
  EXPECT_NE(text.find(note + "1\""), std::string::npos) << text;
  // The search resumes right after the first match and must find no second note, although seven
  // more refused names followed.
  EXPECT_EQ(text.find(note, text.find(note) + note.size()), std::string::npos) << "once: " << text;
}

}  // namespace
