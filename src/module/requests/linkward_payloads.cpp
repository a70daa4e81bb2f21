/*
 * Getters of the three linkward requests, each built on the shared member readers. The enable flag
 * is written as VT_I4 1 or 0, the SSID as VT_I4, the action as VT_BOOL, and the SSID list as an id
 * array.
 */
#include "module/requests/id_list_member.h"
#include "module/requests/list_payloads.h"
#include "module/requests/request_members.h"
#include "shared/logging/logging.h"

namespace Tavin {

using namespace requests;

bool CSetLinkwardPayload::IsLinkwardEnable(VARIANT* out) {
  return GetBoolAsI4Member(*this, out, u"enable_link_ward", u"Tavin::CSetLinkwardPayload::IsLinkwardEnable", false);
}

bool CEditLinkwardPayload::GetNetSSID(VARIANT* out) {
  return GetIntMember(*this, out, u"SSID", u"Tavin::CEditLinkwardPayload::GetNetSSID");
}

bool CEditLinkwardPayload::GetLinkwardAction(VARIANT* out) {
  constexpr char16_t kFunction[] = u"Tavin::CEditLinkwardPayload::GetLinkwardAction";
  return GetMember(
      m_parsed, out,
      [&]() -> std::optional<bool> {
        const auto action = IntMember(*this, u"action", kFunction);
        if (!action) return std::nullopt;
        // Only 0 and 1 map to a boolean, with 1 meaning true. For example, action 2 logs the
        // invalid-value line and gives nothing, so GetMember returns false without writing.
        if (*action == 0 || *action == 1) return *action == 1;
        ETW_LOG(4, kRequestsLog, kFunction, u"Invalid value received in payload.");
        return std::nullopt;
      },
      WriteBool);
}

bool CDeleteLinkwardPayload::GetNetSSIDs(VARIANT* out) {
  return IdListMember(*this, out, u"SSIDs", u"Tavin::CDeleteLinkwardPayload::GetNetSSIDs",
                      u"Failed to convert string based SSID list id to Variant SafeArray.");
}

}  // namespace Tavin
