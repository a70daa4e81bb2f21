#include "uishim/facade/value_translations.h"

#include <oleauto.h>

namespace uishim {

std::optional<LONG> SecurityLevelToApi(LONG level) {
  switch (level) {
    case 0:
    case 1:
      return 1;
    case 2:
      return 2;
    case 3:
      return 4;
    case 4:
      return 5;
    default:
      return std::nullopt;
  }
}

std::optional<LONG> SecurityLevelFromApi(LONG level) {
  switch (level) {
    case 1:
      return 1;
    case 2:
      return 2;
    case 4:
      return 3;
    case 5:
      return 4;
    default:
      return std::nullopt;
  }
}

std::optional<LONG> HipsLevelToApi(LONG level) {
  switch (level) {
    case 0:
      return 1;
    case 1:
      return 3;
    case 2:
      return 7;
    default:
      return std::nullopt;
  }
}

std::optional<LONG> HipsLevelFromApi(LONG level) {
  switch (level) {
    case 1:
      return 0;
    case 3:
      return 1;
    case 7:
      return 2;
    default:
      return std::nullopt;
  }
}

ULONG SmartModeToApi(bool show, bool automatic) {
  if (!show) return 0;
  return automatic ? 2 : 1;
}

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

LONG AccessLevelToApi(LONG trust) { return trust == 0 || trust == 2 || trust == 3 ? trust : 1; }

LONG AccessLevelFromApi(LONG level) { return AccessLevelToApi(level); }

LONG ReputationBlockToApi(bool block) { return block ? 3 : 2; }

LONG ReputationBlockFromApi(LONG level) { return level == 3 ? 1 : 0; }

VARIANT_BOOL StandardNetworkOnly(LONG networkType) { return networkType == 0 ? VARIANT_TRUE : VARIANT_FALSE; }

}  // namespace uishim
