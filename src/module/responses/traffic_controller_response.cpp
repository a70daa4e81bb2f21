/*
 * Maps the bag's number "Level" to the traffic controller mode name and sets it as the answer's
 * only member.
 */
#include "module/responses/bag_values.h"
#include "module/responses/refresh_responses.h"

#include "shared/logging/logging.h"

#include <array>

namespace Tavin {

using namespace responses;

bool CRefreshTrafficControllerResponse::GetSecurityLevel(VARIANT* bag) {
  constexpr char16_t kFunction[] = u"Tavin::CRefreshTrafficControllerResponse::GetSecurityLevel";
  static constexpr std::array<const char16_t*, 4> kLevels = {u"smart_access", u"monitored_access", u"stealth",
                                                             u"lockdown"};
  std::int32_t level = 0;
  if (!NumberRead(bag, {u"Level", kFunction, u"GetPropertyByName failed: hr 0x%x"}, level)) return false;
  // Levels are one-based: 1 gives "smart_access" and 4 gives "lockdown", through index level - 1.
  // A 0 or a 5 is logged and fails.
  if (level < 1 || level > static_cast<std::int32_t>(kLevels.size())) {
    ETW_LOG(4, kResponsesLog, kFunction, u"Invalid parameter received");
    return false;
  }
  setString(u"traffic_controller", kLevels[static_cast<std::size_t>(level - 1)]);
  return true;
}

}  // namespace Tavin
