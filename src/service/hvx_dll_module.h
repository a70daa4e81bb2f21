// The parts of a service module below its service logic: the hooks the module gives the
// framework, the policies the framework takes, and the DLL module with the framework's
// registry-script replacements.
#pragma once

#include "service/hvx_prove3.h"
#include "service/hvx_service_status.h"

#include <atlbase.h>
#include <winsvc.h>

#include <string>

// The hooks a concrete service module implements, and what the framework says of its run.
struct IHvxDllServiceModule {
  // Called after the class objects are registered and resumed.
  virtual HRESULT InternalPreMessageLoop() = 0;
  // Called after the message loop has ended and the class objects are revoked.
  virtual HRESULT InternalPostMessageLoop() = 0;
  // True when the service was stopped because Windows shuts down.
  virtual BYTE IsSystemShutdown() = 0;
  // The module's service-name buffer (256 characters).
  virtual LPWSTR GetServiceName() = 0;
  // The module's AppID ("{...}"), whose "LocalService" names the service.
  virtual LPCWSTR GetAppId() = 0;

 protected:
  ~IHvxDllServiceModule() = default;
};

// One critical section that guards the concrete module's engine pointer (and what the
// module keeps beside it, a pending start timer).
class CHvxServiceSyncPolicy {
 public:
  CHvxServiceSyncPolicy() : m_bSyncInitialized(InitializeCriticalSectionAndSpinCount(&m_csSync, 0) != FALSE) {}
  ~CHvxServiceSyncPolicy() {
    if (m_bSyncInitialized) DeleteCriticalSection(&m_csSync);
  }
  CHvxServiceSyncPolicy(const CHvxServiceSyncPolicy&) = delete;
  CHvxServiceSyncPolicy& operator=(const CHvxServiceSyncPolicy&) = delete;

  // False when the critical section could not be made (the module then fails its load).
  bool IsSyncInitialized() const { return m_bSyncInitialized; }
  void EnterSync() { EnterCriticalSection(&m_csSync); }
  void LeaveSync() { LeaveCriticalSection(&m_csSync); }

  // Holds the critical section for a scope.
  class CSyncLock {
   public:
    explicit CSyncLock(CHvxServiceSyncPolicy& policy) : m_policy(policy) { m_policy.EnterSync(); }
    ~CSyncLock() { m_policy.LeaveSync(); }
    CSyncLock(const CSyncLock&) = delete;
    CSyncLock& operator=(const CSyncLock&) = delete;

   private:
    CHvxServiceSyncPolicy& m_policy;
  };

 private:
  CRITICAL_SECTION m_csSync{};
  bool m_bSyncInitialized;
};

// A service that shares its process with others (the service type it reports).
struct CHvxSharedServicePolicy {
  static constexpr DWORD kServiceType = SERVICE_WIN32_SHARE_PROCESS;
};

// The ATL DLL module of a service module: its registry scripts get "APPID" (the module's
// AppID) and "MODULEPATH" (the folder of the DLL, with its trailing backslash).
template <class T>
class CHvxDllModuleT : public ATL::CAtlDllModuleT<T> {
 public:
  // A failing registrar call is logged as a runtime check and returned; a module file
  // name that cannot be read is logged and leaves "MODULEPATH" empty.
  HRESULT AddCommonRGSReplacements(ATL::IRegistrarBase* registrar) override {
    HRESULT hr = registrar->AddReplacement(u"APPID", static_cast<T*>(this)->GetAppId());
    if (!HVX_CHECK(4, hr, S_OK)) return hr;
    const auto folder = ModuleFolder(ATL::_AtlBaseModule.GetModuleInstance());
    HVX_CHECK(4, folder.has_value(), true, GetLastError());
    hr = registrar->AddReplacement(u"MODULEPATH", folder.value_or(std::u16string()).c_str());
    HVX_CHECK(4, hr, S_OK);
    return hr;
  }
};
