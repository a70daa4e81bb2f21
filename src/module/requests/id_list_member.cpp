/*
 * Reads a delete request's id-list text member and converts it into the facade's id array through
 * CConvertTo. A missing member logs the default not-found line, and a failed conversion also logs
 * `failure`.
 */
#include "module/requests/id_list_member.h"

#include "module/requests/convert_to.h"
#include "module/requests/request_members.h"
#include "shared/logging/logging.h"

namespace Tavin::requests {

bool IdListMember(Request& payload, VARIANT* out, const char16_t* name, const char16_t* function,
                  const char16_t* failure) {
  if (!payload.m_parsed || out == nullptr) return false;
  const auto text = StringMember(payload, name, function);
  if (!text) return false;
  if (CConvertTo::ConvertstrNumToVariantSafeArray(*text, out)) return true;
  ETW_LOG(4, kRequestsLog, function, failure);
  return false;
}

}  // namespace Tavin::requests
