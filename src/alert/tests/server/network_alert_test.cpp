// The new-network alert of the alert server: its texts and buttons as the alert manager
// receives them, the access level each answer gives, the queued alert, and the calls that
// cannot ask.
#include "alert/tests/server/server_fixture.h"

#include <wtsapi32.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using servertest::AlertServerTest;
using servertest::ShownAlert;

// 192.168.1.1 / 255.255.255.0 as the engine hands them (network order), gateway MAC
// 00-1A-2B-3C-4D-5E and two zero bytes.
HVFW_NETWORK HomeNetwork() {
  HVFW_NETWORK network{};
  network.GatewayIP = 0x0101A8C0;
  network.Mask = 0x00FFFFFF;
  const BYTE mac[8] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0, 0};
  // All eight bytes are copied; the alert's hardware address shows only the first six.
  std::copy(std::begin(mac), std::end(mac), network.MACAddressOfGateway);
  return network;
}

class NetworkAlert : public AlertServerTest {
 protected:
  // The network record lives on this frame for the synchronous call; callers preset level to 77 to
  // see whether anything was written.
  HRESULT Ask(ULONG flags, ULONG& level) {
    HVFW_NETWORK network = HomeNetwork();
    return Server()->ShowNetworkAlert(flags, &network, &level);
  }
};

TEST_F(NetworkAlert, WithoutTheAnswersSubscriptionsNoAlertIsShownAndTheCallFails) {
  // The bus refuses the answer subscriptions, so the call fails before any alert reaches the
  // manager.
  ServeThrough(std::make_shared<servertest::RefusingSubscriptionsBus>(bus_));
  User("button 6 0");
  ULONG level = 77;
  EXPECT_EQ(Ask(0, level), E_FAIL);
  EXPECT_EQ(level, 77u);
  EXPECT_TRUE(Shown().empty());
}

TEST_F(NetworkAlert, EachAnswerGivesItsAccessLevel) {
  struct Case {
    const char* line;
    ULONG level;
  };
  // Button 6 gives 1, button 7 gives 3, button 0 gives 2; default and dismiss act as the default
  // button 0, so 2; a failed display gives 0; suppression keeps 2.
  const Case cases[] = {{"button 6 0", 1}, {"button 7 0", 3}, {"button 0 0", 2}, {"default 0", 2},
                        {"dismiss 0", 2},  {"fail 0", 0},     {"suppress", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    User(c.line);
    ULONG level = 77;
    ASSERT_EQ(Ask(0, level), S_OK);
    EXPECT_EQ(level, c.level);
  }
}

TEST_F(NetworkAlert, TheAlertShowsTheAddressesInTheirOrderAndOneAnswerMessagePerButton) {
  User("button 6 0");
  // Index 6 of the alert settings being 1 makes the option start selected, which the Options check
  // below expects.
  alertSettings_->values[6] = 1;  // the option starts selected
  ULONG level = 77;
  ASSERT_EQ(Ask(0, level), S_OK);
  ASSERT_TRUE(ShownCount(1));
  const ShownAlert alert = std::move(Shown()[0]);
  EXPECT_EQ(alert.Kind(), "{2BDCA38A-332B-493f-AD2F-C8B6B24AC27E}");
  EXPECT_EQ(alert.Text("title"), "New network");
  const std::string content = alert.Text("defaultcontent");
  for (const char* part : {"Gateway: 192.168.1.1", "Subnet mask: 255.255.255.0",
                           "Gateway hardware address: 00-1A-2B-3C-4D-5E<br><br>", "this network (4)."})
    EXPECT_NE(content.find(part), std::string::npos) << part << " in " << content;
  EXPECT_EQ(alert.ButtonIds(), (std::vector<std::string>{"0", "6", "7"}));
  EXPECT_EQ(alert.DefaultButton(), "0");
  const std::string suffix = "." + alert.instance;
  EXPECT_EQ(alert.ButtonMessage(0), "Core.Firewall.NETWORK_ACTION_0" + suffix);
  EXPECT_EQ(alert.ButtonMessage(1), "Core.Firewall.NETWORK_ACTION_6" + suffix);
  EXPECT_EQ(alert.ButtonMessage(2), "Core.Firewall.NETWORK_ACTION_7" + suffix);
  // Timing out sends button 0's message, so a time-out answers like the default button.
  EXPECT_EQ(alert.TimeoutMessage(), alert.ButtonMessage(0));
  EXPECT_EQ(alert.ButtonPayload(1), "{\"Gateway\":\"192.168.1.1\",\"MAC\":\"00-1A-2B-3C-4D-5E\"}");
  EXPECT_EQ(alert.Options(), std::vector<bool>{true});
  // 4294967295 is the largest 32-bit value, which the alert carries as its time-out.
  EXPECT_EQ(alert.context["timeout"].GetUint(), 4294967295u) << "no time-out";
}

TEST_F(NetworkAlert, TheNoBlockFlagAnswersZeroAtOnceAndTheQueuedAlertTakesItsAnswer) {
  User("button 7 0");
  ULONG level = 77;
  // The no-block flag 0x80 makes the call answer 0 at once; the queued alert receives the user's 7
  // later.
  ASSERT_EQ(Ask(0x80, level), S_OK);
  EXPECT_EQ(level, 0u);
  ASSERT_TRUE(ShownCount(1));
  const std::string instance = Shown()[0].instance;
  EXPECT_TRUE(ptxtest::Eventually([&] { return Answered(instance, "7"); }));
  EXPECT_TRUE(PresenterEnds()) << "the queued alert's own answer handler ends its display";
  // Once the queued alert's display ended, no answer subscription is left with the manager.
  EXPECT_EQ(manager_->AnswerSubscriptionCount(), 0u);
}

TEST_F(NetworkAlert, AnAlertClosedWithoutAnAnswerGivesZero) {
  // "none" leaves the alert unanswered, so the call blocks on its own thread until the session
  // goes.
  User("none");
  std::atomic<ULONG> level{77};
  std::atomic<bool> ended{false};
  std::thread caller([&] {
    ATL::CComPtr<IQarnAlter> server;
    {
      // COM stays initialized for this scope, and the server is released inside it, before the
      // initialization ends.
      CInitCom com;
      server = Server();
      HVFW_NETWORK network = HomeNetwork();
      ULONG answered = 77;
      EXPECT_EQ(server->ShowNetworkAlert(0, &network, &answered), S_OK);
      level = answered;
      server.Release();
    }
    ended = true;
  });
  const bool shown = ShownCount(1);
  // Disconnecting console session 1 has to withdraw the waiting alert.
  manager_->m_wtsMonitor.OnSessionChange(WTS_CONSOLE_DISCONNECT, 1);
  const bool withdrawn = ClockUntil([&] { return ended.load(); }).has_value();
  // Reported before the join: a call that still waits is named before the watchdog ends it.
  EXPECT_TRUE(shown);
  EXPECT_TRUE(withdrawn) << "the call still waits once its session went";
  caller.join();
  // level is read only when the call ended; otherwise it still holds its 77.
  if (withdrawn) {
    EXPECT_EQ(level, 0u);
  }
}

TEST_F(NetworkAlert, WithoutASessionOrAnInstanceIdNothingIsWritten) {
  // An inactive session returns S_OK but leaves level unwritten, unlike the application alert,
  // which writes allow once.
  manager_->m_wtsMonitor.m_sessionActive = 0;
  ULONG level = 77;
  EXPECT_EQ(Ask(0, level), S_OK);
  EXPECT_EQ(level, 77u);
  manager_->m_wtsMonitor.m_sessionActive = 1;
  // A client that gives no instance id makes the call fail with E_FAIL, again without a write.
  CQarnAlter::SetServices(QarnAlterServices{&*manager_, bus_, std::make_shared<servertest::NoInstancesClient>(bus_)});
  EXPECT_EQ(Ask(0, level), E_FAIL);
  EXPECT_EQ(level, 77u);
  EXPECT_TRUE(Shown().empty());
}

TEST_F(NetworkAlert, InTestModeTheHookAnswersTrusted) {
  servertest::HookHarness harness;
  ULONG level = 77;
  ASSERT_EQ(Ask(0, level), S_OK);
  // In test mode the hook answers 1 with response id 13 and shows nothing.
  EXPECT_EQ(level, 1u);
  EXPECT_EQ(harness.Responses(), std::vector<std::u16string>{u"id=13"});
  EXPECT_TRUE(Shown().empty());
}

TEST_F(NetworkAlert, AnAnswerMessageThatCannotBeReadIsRefused) {
  // A CAlert built directly, so the handler is driven without any display.
  CAlert alert(u"t", u"c", nullptr, nullptr, 2, 1, 0, 0, client_);
  const struct {
    const char16_t* name;
    const char16_t* payload;
    DWORD result;
    DWORD actionId;
  } cases[] = {
      {u"Core.Firewall.NETWORK_ACTION_6.12", u"{\"Gateway\":\"g\",\"MAC\":\"m\"}", 0, 6},
      {u"Core.Firewall.NETWORK_ACTION_.12", u"{\"Gateway\":\"g\"}", 0x80000002, 0xFFFFFFFF},
      {u"Core.Firewall.NETWORK_ACTION_x7.12", u"{\"Gateway\":\"g\"}", 0x80000002, 0xFFFFFFFF},
      {u"Core.Firewall.NETWORK_ACTION_7", u"{\"Gateway\":\"g\"}", 0x80000002, 0xFFFFFFFF},
      {u"Core.Firewall.NETWORK_ACTION_7.12", u"not json", 0x80000002, 0xFFFFFFFF},
      {u"Core.Firewall.NETWORK_ACTION_7.12", u"{\"Gateway\":\"g\"}", 0, 7},
  };
  for (const auto& c : cases) {
    // Each as the answer to a display of its own.
    alert.m_answered = false;
    // Preset to 0xFFFFFFFF, so a refused message is recognized by the id staying unchanged.
    alert.dwSelectedActionID = 0xFFFFFFFF;
    // Accepted only when the name ends in digits followed by "." and an instance id and the
    // payload is JSON; a payload without "MAC" is still accepted, and any other message returns
    // 0x80000002.
    EXPECT_EQ(CQarnAlter::HandleAlertForNetworkEvent(alert, Tavin::createMessage(c.name, u"Peer", c.payload)), c.result)
        << servertest::AsciiText(c.name);
    EXPECT_EQ(alert.dwSelectedActionID, c.actionId) << servertest::AsciiText(c.name);
  }
}

}  // namespace
