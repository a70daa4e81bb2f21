/*
 * Turns one core event into a FireEventInfo by reading each field once and copying what the core's
 * pointers give. It then derives the local and remote view and collects the matched rules.
 */
#include "firecore/fire_event_info.h"

#include "firecore/fire_names.h"

#include <algorithm>

namespace {

// Swaps the two bytes, e.g. 0x5000 becomes 0x0050, which is 80.
USHORT HostPort(USHORT networkPort) { return static_cast<USHORT>(networkPort << 8 | networkPort >> 8); }

}  // namespace

FireEventInfo ReadFireEvent(HvxFire::IEventLog* event) {
  FireEventInfo info;
  // Each pointer getter may return null, and the field then keeps its default.
  if (const GUID* uid = event->GetRuleUid()) info.ruleUid = *uid;
  info.eventId = event->GetEventId();
  info.action = event->GetAction(nullptr);
  info.logType = event->GetLogType();
  if (const ULONGLONG* time = event->GetTime()) info.time = *time;
  if (const FireAddress* source = event->GetSource()) info.source = *source;
  if (const FireAddress* destination = event->GetDestination()) info.destination = *destination;
  info.sourcePort = event->GetSourcePort();
  info.destinationPort = event->GetDestinationPort();
  info.protocol = event->GetProtocol();
  info.pid = event->GetProcessId();
  info.inbound = event->GetDirection() == FW_DIRECTION_INBOUND;
  if (const BYTE* md5 = event->GetMd5()) std::copy(md5, md5 + info.md5.size(), info.md5.begin());
  info.md5Text = BytesToHexString(info.md5.data(), info.md5.size());
  ULONGLONG length = 0;
  // The path is taken with the length the core reports, not up to a terminator.
  if (const WCHAR* path = event->GetImagePath(&length); path != nullptr) info.path.assign(path, length);
  if (info.inbound) {
    info.localAddress = info.destination;
    info.localPort = HostPort(info.destinationPort);
    info.remoteAddress = info.source;
    info.remotePort = HostPort(info.sourcePort);
  } else {
    info.localAddress = info.source;
    info.localPort = HostPort(info.sourcePort);
    info.remoteAddress = info.destination;
    info.remotePort = HostPort(info.destinationPort);
  }
  GUID group{}, policy{}, rule{};
  while (event->NextMatchedRule(&group, &policy, &rule)) info.matchedUids.push_back(rule);
  return info;
}

bool FireAddressIsPresent(const FireAddress& address) {
  // Any version other than these two constants counts as absent.
  return address.version == kFireAddressV4 || address.version == kFireAddressV6;
}
