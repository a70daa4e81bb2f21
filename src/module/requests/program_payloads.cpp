#include "module/requests/id_list_member.h"
#include "module/requests/list_payloads.h"
#include "module/requests/request_members.h"

namespace Tavin {

using namespace requests;

bool CAddProgInternetConnPayload::GetProgramFilePath(VARIANT* out) {
  return GetMember(
      m_parsed, out,
      [&] { return StringMember(*this, u"program_filename", u"Tavin::CAddProgInternetConnPayload::GetProgramFilePath"); },
      WriteBstr);
}

bool CAddProgInternetConnPayload::GetProgramPermission(VARIANT* out) {
  return GetMember(
      m_parsed, out,
      [&] {
        return OneOf(IntMember(*this, u"permission", u"Tavin::CAddProgInternetConnPayload::GetProgramPermission"),
                     {0, 1, 2});
      },
      WriteI4);
}

bool CAddProgInternetConnPayload::GetProgramScope(VARIANT* out) {
  return GetMember(
      m_parsed, out,
      [&] {
        return OneOf(IntMember(*this, u"access", u"Tavin::CAddProgInternetConnPayload::GetProgramScope"), {0, 1, 2});
      },
      WriteI4);
}

bool CAddProgInternetConnPayload::GetProgramIPReputationn(VARIANT* out) {
  return GetMember(
      m_parsed, out,
      [&] {
        return OnOffMember(*this, u"link_ward", u"Tavin::CAddProgInternetConnPayload::GetProgramIPReputationn",
                           u"Attribute %s not found in json.");
      },
      [](VARIANT* target, bool on) { WriteI4(target, on ? 1 : 0); });
}

bool CEditProgInternetConnPayload::GetProgramID(VARIANT* out) {
  return GetMember(
      m_parsed, out, [&] { return IntMember(*this, u"program_id", u"Tavin::CEditProgInternetConnPayload::GetProgramID"); },
      WriteI4);
}

bool CDeleteProgInternetConnPayload::GetProgramIDS(VARIANT* out) {
  return IdListMember(*this, out, u"program_ids", u"Tavin::CDeleteProgInternetConnPayload::GetProgramIDS",
                      u"Failed to convert string based program_ids to Variant array");
}

}  // namespace Tavin
