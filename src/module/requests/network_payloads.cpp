/*
 * Getters of the network-address requests. Each reads one member of the parsed payload by its JSON
 * type and writes it into the handler's VARIANT through the shared readers: strings as VT_BSTR,
 * integers as VT_I4 and the IPv4 flag as VT_BOOL. The delete request's uniqueIDs text becomes an
 * id array.
 */
#include "module/requests/id_list_member.h"
#include "module/requests/list_payloads.h"
#include "module/requests/request_members.h"

namespace Tavin {

using namespace requests;

bool CAddNetConnectionPayload::GetNotes(VARIANT* out) {
  return GetStringMember(*this, out, u"notes", u"Tavin::CAddNetConnectionPayload::GetNotes");
}
// The member is read as a JSON boolean; a member of any other type counts as missing and logs the
// not-found line.
bool CAddNetConnectionPayload::IsIPV4Conn(VARIANT* out) {
  return GetBoolMember(*this, out, u"IsIpV4", u"Tavin::CAddNetConnectionPayload::IsIPV4Conn");
}
bool CAddNetConnectionPayload::GetIPType(VARIANT* out) {
  return GetIntMember(*this, out, u"IPType", u"Tavin::CAddNetConnectionPayload::GetIPType");
}
bool CAddNetConnectionPayload::GetStartAddress(VARIANT* out) {
  return GetStringMember(*this, out, u"StartAddress", u"Tavin::CAddNetConnectionPayload::GetStartAddress");
}
bool CAddNetConnectionPayload::GetEndAddress(VARIANT* out) {
  return GetStringMember(*this, out, u"EndAddress", u"Tavin::CAddNetConnectionPayload::GetEndAddress");
}
bool CAddNetConnectionPayload::GetNetworkType(VARIANT* out) {
  return GetIntMember(*this, out, u"network_type", u"Tavin::CAddNetConnectionPayload::GetNetworkType");
}
bool CAddNetConnectionPayload::GetExpiresInDays(VARIANT* out) {
  return GetIntMember(*this, out, u"ExpiresIn", u"Tavin::CAddNetConnectionPayload::GetExpiresInDays");
}

bool CEditNetConnectionPayload::GetUniqueID(VARIANT* out) {
  return GetIntMember(*this, out, u"uniqueID", u"Tavin::CEditNetConnectionPayload::GetUniqueID");
}

// A conversion failure logs this text after CConvertTo's own line, and `out` stays as it was.
bool CDeleteNetConnectionPayload::GetUniqueIDs(VARIANT* out) {
  return IdListMember(*this, out, u"uniqueIDs", u"Tavin::CDeleteNetConnectionPayload::GetUniqueIDs",
                      u"Failed to convert string based uniqueIDs to Variant array");
}

}  // namespace Tavin
