#include "module/requests/id_list_member.h"
#include "module/requests/list_payloads.h"
#include "module/requests/request_members.h"

namespace Tavin {

using namespace requests;

bool CAddPortsAndSysServPayload::GetSSName(VARIANT* out) {
  return GetMember(
      m_parsed, out, [&] { return StringMember(*this, u"name", u"Tavin::CAddPortsAndSysServPayload::GetSSName"); },
      WriteBstr);
}

bool CAddPortsAndSysServPayload::GetSSEnableSetting(VARIANT* out) {
  return GetMember(
      m_parsed, out,
      [&] { return BoolMember(*this, u"enabled", u"Tavin::CAddPortsAndSysServPayload::GetSSEnableSetting"); },
      WriteBool);
}

bool CAddPortsAndSysServPayload::GetSSCategory(VARIANT* out) {
  return GetMember(
      m_parsed, out,
      [&] { return StringMember(*this, u"category", u"Tavin::CAddPortsAndSysServPayload::GetSSCategory"); },
      WriteBstr);
}

bool CAddPortsAndSysServPayload::GetTCPLocalPort(VARIANT* out) {
  return GetMember(
      m_parsed, out,
      [&] {
        return InnerStringMember(*this, u"portinfo", u"tcp_local", u"Tavin::CAddPortsAndSysServPayload::GetTCPLocalPort");
      },
      WriteBstr);
}

bool CAddPortsAndSysServPayload::GetUDPLocalPort(VARIANT* out) {
  return GetMember(
      m_parsed, out,
      [&] {
        return InnerStringMember(*this, u"portinfo", u"udp_local", u"Tavin::CAddPortsAndSysServPayload::GetUDPLocalPort");
      },
      WriteBstr);
}

bool CAddPortsAndSysServPayload::GetSSDescription(VARIANT* out) {
  return GetMember(
      m_parsed, out,
      [&] { return StringMember(*this, u"description", u"Tavin::CAddPortsAndSysServPayload::GetSSDescription"); },
      WriteBstr);
}

bool CAddPortsAndSysServPayload::GetvNetworkType(VARIANT* out) {
  if (!m_parsed || out == nullptr) return false;
  const auto type = IntMember(*this, u"openportsto", u"Tavin::CAddPortsAndSysServPayload::GetvNetworkType");
  if (!type) return false;
  const bool known = *type == 0 || *type == 1;
  WriteI4(out, known ? *type : -1);
  return known;
}

bool CAddPortsAndSysServPayload::GetFwdPortActivitySetting(VARIANT* out) {
  return GetMember(
      m_parsed, out,
      [&] {
        return BoolMember(*this, u"forwardactivity", u"Tavin::CAddPortsAndSysServPayload::GetFwdPortActivitySetting");
      },
      WriteBool);
}

bool CUpdatePortsAndSysServPayload::GetPortsysId(VARIANT* out) {
  return GetMember(
      m_parsed, out, [&] { return IntMember(*this, u"portsysid", u"Tavin::CUpdatePortsAndSysServPayload::GetPortsysId"); },
      WriteI4);
}

bool CDeletePortsAndSysServPayload::GetPortsysId(VARIANT* out) {
  return IdListMember(*this, out, u"portsysid", u"Tavin::CDeletePortsAndSysServPayload::GetPortsysId",
                      u"Failed to convert string based portsysid id to Variant array");
}

}  // namespace Tavin
