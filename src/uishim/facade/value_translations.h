// The values the interface shows and those the automation API stores. An empty answer
// means the value is outside the table (the method then fails with 0x06020001).
#pragma once

#include <windows.h>

#include <optional>

namespace uishim {

// Security level (category 100 property 0).
std::optional<LONG> SecurityLevelToApi(LONG level);
std::optional<LONG> SecurityLevelFromApi(LONG level);
// HIPS level (category 100 property 10).
std::optional<LONG> HipsLevelToApi(LONG level);
std::optional<LONG> HipsLevelFromApi(LONG level);
// Smart-recommendation mode (category 101 property 1): off, shown, automatic.
ULONG SmartModeToApi(bool show, bool automatic);
struct SmartRecommendations {
  bool show = false;
  bool automatic = false;
};
SmartRecommendations SmartModeFromApi(LONG mode);
// Program permission (program-rule property 3): allowed, blocked and their mirror.
LONG PermissionToApi(LONG permission);
// The access code the program list shows for a stored permission: 1 (outbound only) and 0
// (block) mirrored, every other value (flag bits included) as full access.
LONG PermissionFromApi(LONG permission);
// IP access level (IP-rule property 11); the same table both ways.
LONG AccessLevelToApi(LONG trust);
LONG AccessLevelFromApi(LONG level);
// Blocked or watched address of the reputation list (IP-rule property 11).
LONG ReputationBlockToApi(bool block);
// 1 when the reputation entry is blocked (access level 3), else 0.
LONG ReputationBlockFromApi(LONG level);
// Whether a system-service rule is for the standard network only (property 11).
VARIANT_BOOL StandardNetworkOnly(LONG networkType);

}  // namespace uishim
