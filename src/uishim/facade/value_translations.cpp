/*
 * Translates values between what the interface shows and what the automation API stores. Level
 * codes go through small tables searched by linear scan, and the rest through fixed rules; a table
 * lookup gives nullopt for any value it does not list.
 */
#include "uishim/facade/value_translations.h"

#include <oleauto.h>

#include <cstddef>

namespace uishim {

namespace {

// One level the interface shows and the one the API stores.
struct LevelPair {
  LONG shown;
  LONG stored;
};

// Security levels; the interface's 0 is stored as 1 too, and 1 is shown for it.
constexpr LevelPair kSecurityLevels[] = {{1, 1}, {2, 2}, {3, 4}, {4, 5}};
// Shown 0, 1 and 2 map to stored 1, 3 and 7; a stored 2, for example, has no shown value.
constexpr LevelPair kHipsLevels[] = {{0, 1}, {1, 3}, {2, 7}};

template <std::size_t N>
std::optional<LONG> Stored(const LevelPair (&pairs)[N], LONG shown) {
  for (const LevelPair& pair : pairs)
    if (pair.shown == shown) return pair.stored;
  return std::nullopt;
}

template <std::size_t N>
std::optional<LONG> Shown(const LevelPair (&pairs)[N], LONG stored) {
  for (const LevelPair& pair : pairs)
    if (pair.stored == stored) return pair.shown;
  return std::nullopt;
}

}  // namespace

// A shown 0 is looked up as 1, so 0 and 1 both store 1; a shown 3 stores 4, and a stored 3 gives
// nullopt.
std::optional<LONG> SecurityLevelToApi(LONG level) { return Stored(kSecurityLevels, level == 0 ? 1 : level); }
std::optional<LONG> SecurityLevelFromApi(LONG level) { return Shown(kSecurityLevels, level); }
std::optional<LONG> HipsLevelToApi(LONG level) { return Stored(kHipsLevels, level); }
std::optional<LONG> HipsLevelFromApi(LONG level) { return Shown(kHipsLevels, level); }

ULONG SmartModeToApi(bool show, bool automatic) {
  if (!show) return 0;
  return automatic ? 2 : 1;
}

// Any nonzero mode counts as shown, but only 2 counts as automatic.
SmartRecommendations SmartModeFromApi(LONG mode) { return {mode != 0, mode == 2}; }

LONG PermissionToApi(LONG permission) {
  switch (permission) {
    case 0:
      return 2;
    case 2:
      return 0;
    default:
      return permission;
  }
}

// Stored 0 gives 2 and 1 gives 1; every other value, 2 included, gives 0.
LONG PermissionFromApi(LONG permission) {
  switch (permission) {
    case 0:
      return 2;
    case 1:
      return 1;
    default:
      return 0;
  }
}

// Keeps 0, 2 and 3; anything else, such as 1 or 7, becomes 1.
LONG AccessLevelToApi(LONG trust) { return trust == 0 || trust == 2 || trust == 3 ? trust : 1; }

LONG AccessLevelFromApi(LONG level) { return AccessLevelToApi(level); }

LONG ReputationBlockToApi(bool block) { return block ? 3 : 2; }

LONG ReputationBlockFromApi(LONG level) { return level == 3 ? 1 : 0; }

VARIANT_BOOL StandardNetworkOnly(LONG networkType) { return networkType == 0 ? VARIANT_TRUE : VARIANT_FALSE; }

}  // namespace uishim
