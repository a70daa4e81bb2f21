/*
 * Builds the intrusion-detection refresh answer: the enable flag from the bag, then the level
 * number mapped to its name.
 */
#include "module/responses/bag_values.h"
#include "module/responses/refresh_responses.h"

#include "shared/logging/logging.h"

#include <array>

namespace Tavin {

using namespace responses;

bool CRefreshIntrDetectionResponse::ExtractEnableIDSettings(VARIANT* bag) {
  bool enabled = false;
  if (!FlagRead(bag,
                {u"bHipsEnable", u"Tavin::CRefreshIntrDetectionResponse::ExtractEnableIDSettings",
                 u"GetPropertyByName failed for bHipsEnable atribute: hr 0x%x"},
                enabled))
    return false;
  setBool(u"enable_intrusion_detection", enabled);
  std::u16string level;
  // The enable member is already set, so a level that fails to read or map leaves it behind
  // without a level.
  if (!ExtractIDLevelSettings(bag, level)) return false;
  setString(u"intrusion_detection_level", level);
  return true;
}

bool CRefreshIntrDetectionResponse::ExtractIDLevelSettings(VARIANT* bag, std::u16string& level) {
  constexpr char16_t kFunction[] = u"Tavin::CRefreshIntrDetectionResponse::ExtractIDLevelSettings";
  static constexpr std::array<const char16_t*, 3> kLevels = {u"basic", u"medium", u"high"};
  std::int32_t number = 0;
  if (!NumberRead(bag, {u"iHipsLevel", kFunction, u"GetPropertyByName failed for iHipsLevel atribute: hr 0x%x"}, number))
    return false;
  // Only 0, 1 and 2 map, to "basic", "medium" and "high". A 3 or a -1 is logged with its value and
  // fails the fill.
  if (number < 0 || number >= static_cast<std::int32_t>(kLevels.size())) {
    ETW_LOG(4, kResponsesLog, kFunction, u"Invalid HIPS vLevel=%d", number);
    return false;
  }
  level = kLevels[static_cast<std::size_t>(number)];
  return true;
}

}  // namespace Tavin
