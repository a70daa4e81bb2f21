/*
 * Getters of the port and system-service requests. Most read one top-level member through the
 * shared readers. The two local-port lists come from the nested object "portinfo", and the network
 * type is checked by hand because it writes a value even when it refuses one. Update adds an
 * integer id, while delete reads the same member name as an id-list text.
 */
#include "module/requests/id_list_member.h"
#include "module/requests/list_payloads.h"
#include "module/requests/request_members.h"

namespace Tavin {

using namespace requests;

namespace {

// A port list of the object "portinfo".
bool PortInfoMember(Request& payload, VARIANT* out, const char16_t* inner, const char16_t* function) {
  // Outer text that does not parse fails without a log; a port list that is found is written as
  // the string it is.
  return GetMember(
      payload.m_parsed, out, [&] { return InnerStringMember(payload, u"portinfo", inner, function); }, WriteBstr);
}

}  // namespace

bool CAddPortsAndSysServPayload::GetSSName(VARIANT* out) {
  return GetStringMember(*this, out, u"name", u"Tavin::CAddPortsAndSysServPayload::GetSSName");
}
bool CAddPortsAndSysServPayload::GetSSEnableSetting(VARIANT* out) {
  return GetBoolMember(*this, out, u"enabled", u"Tavin::CAddPortsAndSysServPayload::GetSSEnableSetting");
}
bool CAddPortsAndSysServPayload::GetSSCategory(VARIANT* out) {
  return GetStringMember(*this, out, u"category", u"Tavin::CAddPortsAndSysServPayload::GetSSCategory");
}
bool CAddPortsAndSysServPayload::GetTCPLocalPort(VARIANT* out) {
  return PortInfoMember(*this, out, u"tcp_local", u"Tavin::CAddPortsAndSysServPayload::GetTCPLocalPort");
}
bool CAddPortsAndSysServPayload::GetUDPLocalPort(VARIANT* out) {
  return PortInfoMember(*this, out, u"udp_local", u"Tavin::CAddPortsAndSysServPayload::GetUDPLocalPort");
}
bool CAddPortsAndSysServPayload::GetSSDescription(VARIANT* out) {
  return GetStringMember(*this, out, u"description", u"Tavin::CAddPortsAndSysServPayload::GetSSDescription");
}

bool CAddPortsAndSysServPayload::GetvNetworkType(VARIANT* out) {
  if (!m_parsed || out == nullptr) return false;
  const auto type = IntMember(*this, u"openportsto", u"Tavin::CAddPortsAndSysServPayload::GetvNetworkType");
  if (!type) return false;
  // Example: openportsto 1 writes 1 and returns true. A missing or non-integer member returns
  // false at the line above, before anything is written.
  const bool known = *type == 0 || *type == 1;
  WriteI4(out, known ? *type : -1);
  return known;
}

bool CAddPortsAndSysServPayload::GetFwdPortActivitySetting(VARIANT* out) {
  return GetBoolMember(*this, out, u"forwardactivity",
                       u"Tavin::CAddPortsAndSysServPayload::GetFwdPortActivitySetting");
}

bool CUpdatePortsAndSysServPayload::GetPortsysId(VARIANT* out) {
  return GetIntMember(*this, out, u"portsysid", u"Tavin::CUpdatePortsAndSysServPayload::GetPortsysId");
}

bool CDeletePortsAndSysServPayload::GetPortsysId(VARIANT* out) {
  return IdListMember(*this, out, u"portsysid", u"Tavin::CDeletePortsAndSysServPayload::GetPortsysId",
                      u"Failed to convert string based portsysid id to Variant array");
}

}  // namespace Tavin
