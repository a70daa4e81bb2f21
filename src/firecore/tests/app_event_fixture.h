// The bridge bound to the stand-in core with a running owner thread, for the tests of the
// core's events and the application events: asks raised on the stand-in's threads, the
// engine's decisions played by the test, the replies read back per event.
#pragma once

#include "bridge_fixture.h"

#include <ptxtest/patience.h>

#include <chrono>
#include <map>

namespace firecore_test {

inline constexpr DWORD kCallbackWait = std::chrono::milliseconds(ptxtest::kPatience).count();
inline const FireAddress kLocal = {{10, 0, 0, 2}, 4};
inline const FireAddress kRemote = {{93, 184, 216, 34}, 4};

class AppEventTest : public BridgeTest {
 protected:
  void SetUp() override {
    owner_.Start(nullptr);
    ASSERT_TRUE(bridge_.Init());
  }
  void TearDown() override {
    bridge_.ClearAppEvents();
    bridge_.Uninit();
    owner_.Stop();
  }

  // An ask of the program ask rule: TCP from local port 50000 to the remote port, the
  // program's MD5 16 times 0xAB.
  static hvxfwctl::EventSpec Ask(ULONGLONG pid, bool inbound = false, USHORT remotePort = 443) {
    hvxfwctl::EventSpec ask;
    ask.ruleUid = Uid(u"{50585450-0001-0000-0006-102030405060}");  // HVXID_ASK_POINTPRODUCT
    ask.action = FW_ACTION_ASK_POINT_PRODUCT;
    ask.protocol = 6;
    ask.processId = pid;
    ask.md5 = std::array<BYTE, 16>{};
    ask.md5->fill(0xAB);
    ask.imagePath = u"C:\\Program Files\\App\\app.exe";
    ask.direction = inbound ? FW_DIRECTION_INBOUND : FW_DIRECTION_OUTBOUND;
    ask.source = inbound ? kRemote : kLocal;
    ask.destination = inbound ? kLocal : kRemote;
    ask.sourcePort = inbound ? remotePort : 50000;
    ask.destinationPort = inbound ? 50000 : remotePort;
    return ask;
  }
  // An event of the core's own (process start and end, connections) of a process.
  static hvxfwctl::EventSpec CoreEvent(const GUID& uid, ULONGLONG pid) {
    hvxfwctl::EventSpec event = Ask(pid);
    event.ruleUid = uid;
    event.action = FW_ACTION_ALLOW;
    event.logType = FW_LOG_EVENT_TYPE_INFO;
    return event;
  }

  // Raises the events in order on one stand-in thread and waits for their callbacks.
  std::vector<ULONGLONG> Raise(const std::vector<hvxfwctl::EventSpec>& events) {
    std::vector<ULONGLONG> ids = control().RaiseEvents(events, 1);
    EXPECT_TRUE(control().WaitForCallbacks(kCallbackWait));
    return ids;
  }
  // The engine's decision about an event, completed as the engine completes it.
  void Decide(CHvxAppEvent* appEvent, DWORD permission, DWORD action, DWORD sqVerdict = 0) {
    appEvent->permission = permission;
    if (action != 0) appEvent->action = action;
    if (sqVerdict != 0) appEvent->sqVerdict = sqVerdict;
    bridge_.ReplyAppEvent(appEvent);
  }
  // The action the core got for each id, checking that no id was answered twice.
  std::map<ULONGLONG, DWORD> RepliesById() {
    std::map<ULONGLONG, DWORD> replies;
    for (const hvxfwctl::Reply& reply : control().Replies()) {
      EXPECT_FALSE(reply.violation) << "event " << reply.eventId;
      replies[reply.eventId] = reply.action;
    }
    return replies;
  }

  OwnerThread owner_;
  EngineDouble bridge_{&owner_};
};

}  // namespace firecore_test
