// What the bridge hands the engine about the core's events: the application event (a
// program's question that waits for the engine's verdicts and is answered once) and the
// traffic record (a logged or blocked packet).
#pragma once

#include "shared/base/ptx_ref_count.h"
#include "shared/net/fire_address.h"

#include <hvxfire/hvxfire.h>
#include <windows.h>

#include <array>
#include <atomic>
#include <string>

// One program asking the core for network access. It is made by the bridge, sits in the
// bridge's pending list and, while it needs a verdict, in the engine's queues, each with a
// reference of its own. The engine's threads set the verdicts while the bridge reads them
// under its lock, so the verdict fields are atomic; the connection fields never change
// once the event is made.
class CHvxAppEvent final : public CPtxRefCount {
 public:
  CHvxAppEvent() = default;

  // The core's event to answer; 0 once answered. A reply path takes the id with
  // TakeEventId and replies only when it got one, so the core hears once per event.
  std::atomic<ULONGLONG> eventId{0};
  ULONGLONG TakeEventId() { return eventId.exchange(0); }

  ULONGLONG pid = 0;
  std::u16string path;
  BOOL inbound = FALSE;
  std::array<BYTE, 16> md5{};
  std::u16string md5Text;  // upper-case hexadecimal
  BYTE protocol = 0;
  FireAddress remoteAddress{};
  FireAddress localAddress{};
  USHORT remotePort = 0;  // host order
  USHORT localPort = 0;   // host order

  std::atomic<DWORD> mayAskAgain{1};
  std::atomic<DWORD> promptFlags{0};   // PROMPT_TYPE_ bits of the process check
  std::atomic<DWORD> permission{0};    // application permission with its flags
  std::atomic<DWORD> qxPermission{0};  // the application-reputation service's verdict bits
  std::atomic<BOOL> needAlert{TRUE};
  std::atomic<BOOL> preExists{FALSE};  // a cached or settings verdict exists for the program
  std::atomic<DWORD> action{0};        // the process verdict, an FW_ACTION_ value; 0: not yet known
  std::atomic<DWORD> sqVerdict{0};     // the remote address's verdict; 0: not yet known
  // Which verdicts the event lacked when it joined the pending list; the engine decides
  // those halves. Set under the bridge's event lock before the event goes to the engine;
  // the engine clears a half that a sibling decided for the event before its check ran.
  std::atomic<BOOL> needsPermission{FALSE};
  std::atomic<BOOL> needsSqVerdict{FALSE};
  std::atomic<LONG> alertRetries{0};  // times the alerter queued the event
  std::atomic<BOOL> queued{FALSE};    // handed to QueueAppEvent; set under the bridge's event lock
};

using CHvxAppEventPtr = CPtxRefPtr<CHvxAppEvent>;

// The two events talk to the same remote address (port aside).
inline bool SameRemote(const CHvxAppEvent& a, const CHvxAppEvent& b) {
  return FireAddressEquals(&a.remoteAddress, &b.remoteAddress);
}

// A logged or blocked packet for the engine's logging; valid during OnTrafficEvent only.
struct FireCoreTrafficEvent {
  DWORD size = sizeof(FireCoreTrafficEvent);
  DWORD reason = 0;  // PTXP_RULE_MADE_DECISION_BY_ value
  ULONGLONG timestamp = 0;
  BOOL inbound = FALSE;
  BYTE protocol = 0;
  USHORT sourcePort = 0;       // network order, as the core gives it
  USHORT destinationPort = 0;  // network order
  FireAddress source{};
  FireAddress destination{};
  DWORD idsRuleNumber = 0;  // the matched intrusion-detection rule's number (low byte); 0 otherwise
  std::u16string reasonText;  // "<reason name>:<rule names>"
  ULONGLONG processId = 0;
  std::u16string processPath;
  std::u16string md5Text;  // for traffic-log records only
};
