// One core event read once, as the bridge sorts and logs it: the connection seen from this
// machine (local and remote side, ports in host order), the program, the core's verdict
// and the rules that matched.
#pragma once

#include "shared/net/fire_address.h"

#include <hvxfire/hvxfire.h>
#include <windows.h>

#include <array>
#include <string>
#include <vector>

struct FireEventInfo {
  GUID ruleUid = GUID_NULL;
  ULONGLONG eventId = 0;
  DWORD action = 0;  // the core's action
  DWORD logType = 0;
  ULONGLONG time = 0;
  // As the core gives them; ports in network order.
  FireAddress source{};
  FireAddress destination{};
  USHORT sourcePort = 0;
  USHORT destinationPort = 0;
  BYTE protocol = 0;
  ULONGLONG pid = 0;
  BOOL inbound = FALSE;
  std::array<BYTE, 16> md5{};  // zero when the core gives none
  std::u16string md5Text;
  std::u16string path;
  // Inbound: local is the destination and remote the source; outbound the other way.
  FireAddress localAddress{};
  FireAddress remoteAddress{};
  USHORT localPort = 0;  // host order
  USHORT remotePort = 0;
  // The further rules that matched (the event's iterator goes through them once).
  std::vector<GUID> matchedUids;
};

FireEventInfo ReadFireEvent(HvxFire::IEventLog* event);

// An address as the log lines write it, and the arrow of a direction ("<-" inbound).
struct ConnectionText {
  std::u16string local;
  std::u16string remote;
  const WCHAR* arrow;
};

template <class Event>
ConnectionText DescribeConnection(const Event& event) {
  return {FireAddressToString(&event.localAddress), FireAddressToString(&event.remoteAddress),
          event.inbound ? u"<-" : u"->"};
}

// A version-4 or version-6 record.
bool FireAddressIsPresent(const FireAddress& address);
