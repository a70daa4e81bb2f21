// What the engine answers its "Network Events" thread.
#include "engine/core/ptx_core.h"

#include "shared/net/fire_address.h"

BOOL CPTXCore::IsInLocalSubnet(const FireAddress& address) {
  AddressRecord record;
  if (!FireAddressToSockAddr(&address, &record)) return FALSE;
  return m_networkInfo.IsInLocalSubnet(record);
}

LONGLONG CPTXCore::NowSeconds() { return SolviqueNow(); }

BOOL CPTXCore::IsStartDelayOver() {
  return SolviqueNow() - TimeStartOrResume() >= static_cast<LONGLONG>(PnpDelay()) ? TRUE : FALSE;
}
