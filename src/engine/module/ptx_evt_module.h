// CPtxEvtModule: the module of the engine library PtxEvt, the library's one global. It
// registers the library's classes and its event-handler class with the suite's event
// broker, owns the engine (CPTXSvcCore) from the service's start on, and keeps the
// subscribers to the service's change notifications as Global Interface Table cookies.
//
// Two locks, never held together: the subscriber lock (the set and the excluded cookie)
// and the engine lock (the engine pointer). The engine is started and stopped outside
// them. Subscribers live in other processes: they are called with no lock held, so a
// subscriber that hangs delays only the notification pass it is in.
#pragma once

#include "engine/service/svc_core.h"

#include <atlbase.h>
#include <atlcom.h>

#include "idl/hvfw_events.h"
#include "idl/ptx_service.h"

#include <memory>
#include <mutex>
#include <set>

inline constexpr WCHAR kPtxEvtAppId[] = u"{FA46DF22-D4D6-4253-953D-47BD37428A40}";
// The global atom that marks that the engine has started since Windows started.
inline constexpr WCHAR kPtxEvtStartAtom[] = u"{8A859DA5-AC4F-4042-A8CF-10B48D933E0F}";

class CPtxEvtModule : public ATL::CAtlDllModuleT<CPtxEvtModule>, public IPtxSubscriberExclusion {
 public:
  DECLARE_LIBID(LIBID_ServiceLib)
  static LPCOLESTR GetAppId() { return kPtxEvtAppId; }

  // Registry scripts among the library's resources.
  static constexpr UINT kAppIdScript = 101;
  static constexpr UINT kHandlerClassScript = 102;
  static constexpr UINT kServiceClassScript = 103;

  CPtxEvtModule();
  // Releases the engine (destroyed when no call holds it any more) and forgets, without
  // revoking, what the process's tables hold for the library.
  ~CPtxEvtModule() override;

  // The library's module (null before it is made or after it ended).
  static CPtxEvtModule* Get();

  // ---- Registration (the library's exports) ------------------------------------------
  // The scripts, then the event handler registered (a failure of the latter is logged and
  // does not change the scripts' result).
  HRESULT RegisterServerAndHandler();
  // The event handler unregistered (a failure logged), then the scripts' keys removed.
  HRESULT UnregisterServerAndHandler();
  // Registers (or removes) the handler class for the library's event ids with the suite's
  // event broker. Only the broker's creation, begin and commit can fail it.
  HRESULT RegisterEventHandler(BOOL doRegister);

  // ---- The service's start and stop --------------------------------------------------
  // Makes a new engine (releasing an earlier one) and starts it, re-enabling the firewall
  // when a "Reenable" was pending (any value on the first start since Windows started).
  // S_OK; E_OUTOFMEMORY when the engine cannot be made (no engine is kept then).
  HRESULT StartService();
  // Tells the subscribers the service ends (not while Windows shuts down), then stops the
  // engine; the engine object stays until the next start or the library's end. S_OK.
  HRESULT StopService();
  // The engine, or null before the first start.
  std::shared_ptr<CPTXSvcCore> GetSvcCore();
  // Whether the current start is the first since Windows started.
  BOOL IsFirstStart() const { return m_firstStart; }

  // ---- Subscribers -------------------------------------------------------------------
  HRESULT Advise(IPTXServiceEvent* sink, DWORD* cookie);
  HRESULT Unadvise(DWORD cookie);
  // The subscriber `cookie` caused the change and is not told (only the latest caller's
  // cookie is excluded); the mask goes to the engine's utility thread.
  void FireSettingsChanged(ULONG mask, DWORD cookie);
  // Tells every subscriber but the excluded one; a subscriber that cannot be reached or
  // fails is dropped for good. The HRESULT of the last call made.
  HRESULT NotifySettingChanged(ULONG mask);
  // Tells every subscriber the service shuts down (not while Windows shuts down) and
  // forgets them all.
  void ReleaseSubscribers();
  void ExcludeSubscriber(DWORD cookie) override;
  // For tests: the cookies held and the excluded one.
  std::set<DWORD> Subscribers();
  DWORD ExcludedSubscriber();

 private:
  BOOL m_firstStart = 0;
  std::mutex m_subscriberLock;
  std::set<DWORD> m_subscribers;  // guarded by m_subscriberLock
  DWORD m_excluded = 0;           // guarded by m_subscriberLock
  std::mutex m_engineLock;
  std::shared_ptr<CPTXSvcCore> m_engine;  // guarded by m_engineLock
};
