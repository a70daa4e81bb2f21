// One simulated event of the firewall core, made from the harness's command 1 for one
// callback of the bridge. Elements of the request, in order: rule uid, second uid (the
// policy of the one extra match), rule uid of the extra match, event id, action, log type,
// local address, remote address (numeric texts; names are refused), protocol, local port,
// remote port, process id, the program's MD5 (32 hexadecimal digits, dashes ignored),
// direction (1 inbound), program path.
#pragma once

#include "firecore/simulator/mock_request.h"

#include <hvxfire/hvxfire.h>
#include <windows.h>

#include <optional>
#include <string>

namespace fire_core_mock {

struct MockEventValues {
  GUID ruleUid{};
  GUID secondUid{};
  GUID extraRuleUid{};
  ULONG eventId = 0;
  ULONG action = 0;
  ULONG logType = 0;
  FireAddress local{};
  FireAddress remote{};
  BYTE protocol = 0;
  USHORT localPort = 0;   // network order
  USHORT remotePort = 0;  // network order
  ULONG processId = 0;
  BYTE md5[16]{};
  ULONG direction = 0;
  std::u16string path;
};

// The values of a command 1 request; the index of the first element that is missing or
// does not convert when there is one.
struct MockEventParse {
  std::optional<MockEventValues> values;
  std::size_t badElement = 0;
};
MockEventParse ParseMockEvent(const CMockRequest& request);

// The event as the core hands it to OnEvent: the local side is the source of an outbound
// event and the destination of an inbound one.
class MockEvent final : public HvxFire::IEventLog {
 public:
  explicit MockEvent(MockEventValues values) : m_values(std::move(values)) {}

  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  const GUID* GetRuleUid() override { return &m_values.ruleUid; }
  FWSTATUS Reserved1() override { return FWSTATUS_SUCCESS; }
  FWSTATUS Reserved2() override { return FWSTATUS_SUCCESS; }
  FWSTATUS Reserved3() override { return FWSTATUS_SUCCESS; }
  ULONGLONG GetEventId() override { return m_values.eventId; }
  DWORD GetAction(const GUID*) override { return m_values.action; }
  DWORD GetLogType() override { return m_values.logType; }
  const ULONGLONG* GetTime() override { return &m_time; }
  const FireAddress* GetSource() override { return Inbound() ? &m_values.remote : &m_values.local; }
  const FireAddress* GetDestination() override { return Inbound() ? &m_values.local : &m_values.remote; }
  BYTE GetProtocol() override { return m_values.protocol; }
  USHORT GetSourcePort() override { return Inbound() ? m_values.remotePort : m_values.localPort; }
  USHORT GetDestinationPort() override { return Inbound() ? m_values.localPort : m_values.remotePort; }
  ULONGLONG GetProcessId() override { return m_values.processId; }
  const BYTE* GetMd5() override { return m_values.md5; }
  FWSTATUS Reserved4() override { return FWSTATUS_SUCCESS; }
  DWORD GetDirection() override { return m_values.direction; }
  // The one extra match (the point product's group, the second uid's policy), once.
  bool NextMatchedRule(GUID* groupUid, GUID* policyUid, GUID* ruleUid) override;
  FWSTATUS Reserved5() override { return FWSTATUS_SUCCESS; }
  FWSTATUS Reserved6() override { return FWSTATUS_SUCCESS; }
  FWSTATUS Reserved7() override { return FWSTATUS_SUCCESS; }
  const WCHAR* GetImagePath(ULONGLONG* length) override;
  FWSTATUS Reserved8() override { return FWSTATUS_SUCCESS; }
  FWSTATUS Reserved9() override { return FWSTATUS_SUCCESS; }
  ULONGLONG GetFirstByteCount(ULONG, ULONG) override { return 0; }
  ULONGLONG GetSecondByteCount() override { return 0; }
  FWSTATUS Reserved10() override { return FWSTATUS_SUCCESS; }
  ULONGLONG GetConnectionId() override { return 0; }

 private:
  bool Inbound() const { return m_values.direction == FW_DIRECTION_INBOUND; }

  MockEventValues m_values;
  ULONGLONG m_time = 0;
  bool m_extraMatchGiven = false;
};

}  // namespace fire_core_mock
