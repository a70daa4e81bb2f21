// CHvPTXPPvImpl: the firewall as a protection provider of the suite's status framework.
// It registers itself with the suite's lightweight API (HvLWAPI) as provider "PTX" for
// the firewall protection type, answers whether the firewall protects the machine, and
// repairs the one problem it reports (the firewall off or its service not running). It
// reaches the firewall only through the automation API and the settings file; calls may
// come from any thread, also at once.
#pragma once

#include "shared/suite/hv_lock.h"
#include "shared/suite/lightweight_api.h"

#include <windows.h>

namespace providers {

class CHvPTXPPvImpl : public CHvLock {
 public:
  explicit CHvPTXPPvImpl(CHvLightWeightAPIWrapper& lightWeightApi) : m_lightWeightApi(lightWeightApi) {}

  // Registers the library at `module` with the suite: E_INVALIDARG's Win32 form
  // (0x80070057) without a module, the path error as an HRESULT, E_FAIL when HvLWAPI or
  // its entry point is missing, else the registration's own result. Failures logged.
  HRESULT DllRegisterServer(HMODULE module);
  // Unregisters provider "PTX"; S_OK whatever happened (logged), so that an uninstall
  // goes on.
  HRESULT DllUnregisterServer();
  // `count`: records the array can hold on entry, records written (0 or 1) on return.
  HRESULT QueryProtectionStatus(LPCWSTR protectionTypeId, DWORD* problems, DWORD* count);
  HRESULT ResolveProtectionProblem(LPCWSTR protectionTypeId, DWORD problemId);

 private:
  // The product code of a query that got past its argument checks; `reported` tells
  // whether the problem record was written.
  LONG Examine(DWORD* problems, bool& reported);
  // The service is not running: whether that is a lasting problem to report.
  LONG ExamineStoppedService(DWORD* problems, bool& reported);

  CHvLightWeightAPIWrapper& m_lightWeightApi;
};

}  // namespace providers
