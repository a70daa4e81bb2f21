#include "module/requests/id_list_member.h"
#include "module/requests/list_payloads.h"
#include "module/requests/request_members.h"

namespace Tavin {

using namespace requests;

bool CAddNetConnectionPayload::GetNotes(VARIANT* out) {
  return GetMember(
      m_parsed, out, [&] { return StringMember(*this, u"notes", u"Tavin::CAddNetConnectionPayload::GetNotes"); },
      WriteBstr);
}

bool CAddNetConnectionPayload::IsIPV4Conn(VARIANT* out) {
  return GetMember(
      m_parsed, out, [&] { return BoolMember(*this, u"IsIpV4", u"Tavin::CAddNetConnectionPayload::IsIPV4Conn"); },
      WriteBool);
}

bool CAddNetConnectionPayload::GetIPType(VARIANT* out) {
  return GetMember(
      m_parsed, out, [&] { return IntMember(*this, u"IPType", u"Tavin::CAddNetConnectionPayload::GetIPType"); },
      WriteI4);
}

bool CAddNetConnectionPayload::GetStartAddress(VARIANT* out) {
  return GetMember(
      m_parsed, out,
      [&] { return StringMember(*this, u"StartAddress", u"Tavin::CAddNetConnectionPayload::GetStartAddress"); },
      WriteBstr);
}

bool CAddNetConnectionPayload::GetEndAddress(VARIANT* out) {
  return GetMember(
      m_parsed, out,
      [&] { return StringMember(*this, u"EndAddress", u"Tavin::CAddNetConnectionPayload::GetEndAddress"); },
      WriteBstr);
}

bool CAddNetConnectionPayload::GetNetworkType(VARIANT* out) {
  return GetMember(
      m_parsed, out,
      [&] { return IntMember(*this, u"network_type", u"Tavin::CAddNetConnectionPayload::GetNetworkType"); }, WriteI4);
}

bool CAddNetConnectionPayload::GetExpiresInDays(VARIANT* out) {
  return GetMember(
      m_parsed, out,
      [&] { return IntMember(*this, u"ExpiresIn", u"Tavin::CAddNetConnectionPayload::GetExpiresInDays"); }, WriteI4);
}

bool CEditNetConnectionPayload::GetUniqueID(VARIANT* out) {
  return GetMember(
      m_parsed, out, [&] { return IntMember(*this, u"uniqueID", u"Tavin::CEditNetConnectionPayload::GetUniqueID"); },
      WriteI4);
}

bool CDeleteNetConnectionPayload::GetUniqueIDs(VARIANT* out) {
  return IdListMember(*this, out, u"uniqueIDs", u"Tavin::CDeleteNetConnectionPayload::GetUniqueIDs",
                      u"Failed to convert string based uniqueIDs to Variant array");
}

}  // namespace Tavin
