/*
 * Getters of the program internet-connection requests. The file path is written as VT_BSTR,
 * permission and scope as VT_I4 limited to 0, 1 or 2, and the link-ward flag is read as an on/off
 * text and written as VT_I4. The program id is a VT_I4, and the delete request's id list becomes
 * an id array.
 */
#include "module/requests/id_list_member.h"
#include "module/requests/list_payloads.h"
#include "module/requests/request_members.h"

namespace Tavin {

using namespace requests;

namespace {

// "permission" and "access": 0, 1 or 2.
bool AccessMember(Request& payload, VARIANT* out, const char16_t* name, const char16_t* function) {
  // OneOf passes a missing member through as nothing, so both a missing member and an out-of-range
  // number return false. Only the missing one is logged; for example, permission 3 fails silently.
  return GetMember(
      payload.m_parsed, out, [&] { return OneOf(IntMember(payload, name, function), {0, 1, 2}); }, WriteI4);
}

}  // namespace

bool CAddProgInternetConnPayload::GetProgramFilePath(VARIANT* out) {
  return GetStringMember(*this, out, u"program_filename", u"Tavin::CAddProgInternetConnPayload::GetProgramFilePath");
}
bool CAddProgInternetConnPayload::GetProgramPermission(VARIANT* out) {
  return AccessMember(*this, out, u"permission", u"Tavin::CAddProgInternetConnPayload::GetProgramPermission");
}
bool CAddProgInternetConnPayload::GetProgramScope(VARIANT* out) {
  return AccessMember(*this, out, u"access", u"Tavin::CAddProgInternetConnPayload::GetProgramScope");
}
bool CAddProgInternetConnPayload::GetProgramIPReputationn(VARIANT* out) {
  // The on/off reader is chosen here, so "ON" writes 1. A missing member logs this custom text
  // with the member name as its argument.
  return GetBoolAsI4Member(*this, out, u"link_ward", u"Tavin::CAddProgInternetConnPayload::GetProgramIPReputationn",
                           true, u"Attribute %s not found in json.");
}

bool CEditProgInternetConnPayload::GetProgramID(VARIANT* out) {
  return GetIntMember(*this, out, u"program_id", u"Tavin::CEditProgInternetConnPayload::GetProgramID");
}

bool CDeleteProgInternetConnPayload::GetProgramIDS(VARIANT* out) {
  return IdListMember(*this, out, u"program_ids", u"Tavin::CDeleteProgInternetConnPayload::GetProgramIDS",
                      u"Failed to convert string based program_ids to Variant array");
}

}  // namespace Tavin
