/*
 * Builds the smart-advice refresh answer from five flags in the bag. ExtractSAEnableSettings reads
 * the first flag itself, then walks the four remaining extractors in a fixed order. Each extractor
 * reads its own kSmartAdvice entry through FlagRead. One member is set per flag, and the walk
 * stops at the first failed read.
 */
#include "module/responses/bag_values.h"
#include "module/responses/refresh_responses.h"

namespace Tavin {

using namespace responses;

namespace {

// The smart-advice settings' values, each read by an operation of its own.
enum SmartAdviceValue { kShow, kAutomatic, kProtectionAtStartup, kAllowIcmp, kUdpTracking };
// Indexed by SmartAdviceValue, so the entries must keep the enum's order. Each entry pairs a bag
// name with its logged function and failure text.
constexpr BagValue kSmartAdvice[] = {
    {u"bShowSmartRecos",
     u"Tavin::CRefreshSmartAdviceResponse::ExtractSAEnableSettings",
     u"GetPropertyByName create failed for bShowSmartRecos atribute: hr 0x%x"},
    {u"bAutomatic",
     u"Tavin::CRefreshSmartAdviceResponse::ExtractAutoSASetting",
     u"GetPropertyByName create failed for bAutomatic atribute: hr 0x%x"},
    {u"bEnableProtStartup",
     u"Tavin::CRefreshSmartAdviceResponse::ExtractProtatStartupSetting",
     u"GetPropertyByName failed for bEnableProtStartup atribute: hr 0x%x"},
    {u"bAllowIcmp",
     u"Tavin::CRefreshSmartAdviceResponse::ExtractAllowICMPSetting",
     u"GetPropertyByName failed for bAllowIcmp atribute: hr 0x%x"},
    {u"bEnableUdp",
     u"Tavin::CRefreshSmartAdviceResponse::ExtractUDPTrackingSetting",
     u"GetPropertyByName failed for bEnableUdp atribute: hr 0x%x"},
};

}  // namespace

bool CRefreshSmartAdviceResponse::ExtractSAEnableSettings(VARIANT* bag) {
  bool flag = false;
  if (!FlagRead(bag, kSmartAdvice[kShow], flag)) return false;
  setBool(u"enable_smart_advice", flag);
  using Extract = bool (CRefreshSmartAdviceResponse::*)(VARIANT*, bool&);
  // Each extractor with the member it sets, in the order the members are written.
  static constexpr std::pair<Extract, const char16_t*> kRest[] = {
      {&CRefreshSmartAdviceResponse::ExtractAutoSASetting, u"automatic_smart_advice"},
      {&CRefreshSmartAdviceResponse::ExtractProtatStartupSetting, u"enable_protection_at_startup"},
      {&CRefreshSmartAdviceResponse::ExtractAllowICMPSetting, u"allow_icmp_ping"},
      {&CRefreshSmartAdviceResponse::ExtractUDPTrackingSetting, u"enable_udp_tracking"},
  };
  for (const auto& [extract, member] : kRest) {
    // The shared flag is overwritten by each read. A failure returns with the members before it
    // already set.
    if (!(this->*extract)(bag, flag)) return false;
    setBool(member, flag);
  }
  return true;
}

// Each extractor only reads its entry; the flag stays unchanged when the read fails.
bool CRefreshSmartAdviceResponse::ExtractAutoSASetting(VARIANT* bag, bool& flag) {
  return FlagRead(bag, kSmartAdvice[kAutomatic], flag);
}
bool CRefreshSmartAdviceResponse::ExtractProtatStartupSetting(VARIANT* bag, bool& flag) {
  return FlagRead(bag, kSmartAdvice[kProtectionAtStartup], flag);
}
bool CRefreshSmartAdviceResponse::ExtractAllowICMPSetting(VARIANT* bag, bool& flag) {
  return FlagRead(bag, kSmartAdvice[kAllowIcmp], flag);
}
bool CRefreshSmartAdviceResponse::ExtractUDPTrackingSetting(VARIANT* bag, bool& flag) {
  return FlagRead(bag, kSmartAdvice[kUdpTracking], flag);
}

}  // namespace Tavin
