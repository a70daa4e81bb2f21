// The records the tests hand the event logs' access: a blocked inbound packet and a
// blocked program.
#pragma once

#include "engine/threads/blocked_app_logger.h"
#include "firecore/app_event.h"
#include "shared/net/fire_address.h"

#include <initializer_list>

namespace engine_test {

// A blocked TCP packet from `remote` to 10.0.0.2, port 80 to 443.
inline FireCoreTrafficEvent BlockedPacket(std::initializer_list<BYTE> remote, ULONGLONG time, DWORD reason = 1) {
  FireCoreTrafficEvent record;
  record.reason = reason;
  record.timestamp = time;
  record.protocol = 6;
  record.sourcePort = 0x5000;       // 80
  record.destinationPort = 0xBB01;  // 443
  record.source = MakeFireAddress(4, remote);
  record.destination = MakeFireAddress(4, {10, 0, 0, 2});
  record.processPath = u"C:\\Apps\\server.exe";
  record.md5Text = u"00112233445566778899AABBCCDDEEFF";
  record.idsRuleNumber = 7;
  return record;
}

// A blocked outbound program, C:\Apps\mail.exe.
inline BlockedAppEntry BlockedProgram(BYTE protocol, ULONGLONG processId) {
  BlockedAppEntry record;
  record.path = u"C:\\Apps\\mail.exe";
  record.processId = processId;
  record.protocol = protocol;
  record.direction = 2;
  for (BYTE i = 0; i < 16; ++i) record.hash[i] = static_cast<BYTE>(0xA0 + i);
  return record;
}

}  // namespace engine_test
