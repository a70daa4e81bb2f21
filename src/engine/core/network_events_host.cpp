// What the engine answers its "Network Events" thread.
#include "engine/core/ptx_core.h"

BOOL CPTXCore::IsInLocalSubnet(const FireAddress& address) {
  return static_cast<BOOL>(m_networkInfo.IsInLocalSubnet(address));
}

LONGLONG CPTXCore::NowSeconds() { return SolviqueNow(); }

BOOL CPTXCore::IsStartDelayOver() {
  return SolviqueNow() - TimeStartOrResume() >= static_cast<LONGLONG>(PnpDelay()) ? TRUE : FALSE;
}
