/*
 * Grants the engine's test backdoor with S_OK only in automated-test mode; otherwise it logs one
 * line and returns E_ACCESSDENIED.
 */
#include "service/ptx_service_object.h"

#include "shared/logging/logging.h"
#include "shared/util/test_automation_mode.h"

HRESULT PtxCheckTestBackdoor(LPCWSTR method) {
  if (IsAutomatedTestMode()) return S_OK;
  ETW_LOG(4, u"PTXService.cpp", method, u"Test interface refused: the machine is not in automated-test mode");
  return E_ACCESSDENIED;
}
