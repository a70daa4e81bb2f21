// CPTXSvcCore: the engine object of the firewall service, the one concrete engine. Around
// the engine core it adds the engine's start and stop with a manual-reset stop event of
// its own, the work before the main loop (a configuration update, the end of a
// suspension, expired rules, learning mode), the "Service Utility" thread, the events
// through which engine events reach the suite's handlers and the two event logs' access.
// No event is raised while the settings lock is held.
#pragma once

#include "engine/core/ptx_core.h"
#include "engine/events/api_events.h"
#include "engine/events/log_file_access.h"
#include "engine/service/svc_util_thread.h"
#include "engine/threads/alert_request.h"

#include <oleauto.h>

// The list of the service's subscribers: a settings change names the subscriber that
// caused it, which is then not told.
class IPtxSubscriberExclusion {
 public:
  virtual void ExcludeSubscriber(DWORD cookie) = 0;

 protected:
  ~IPtxSubscriberExclusion() = default;
};

class CPTXSvcCore : public CPTXCore {
 public:
  // `subscribers` may be null (no subscriber list).
  explicit CPTXSvcCore(IPtxSubscriberExclusion* subscribers = nullptr);
  // The engine must have been stopped.
  ~CPTXSvcCore() override;

  // The thread base's own start does nothing: the engine starts with Start(reenable).
  void Start(HANDLE) override {}
  // Stores the flag (1: turn the firewall back on), makes a new manual-reset stop event
  // and starts the engine thread with it.
  void Start(LONG reenable);
  // Signals the stop event and waits until the engine thread (and with it every thread
  // it started) has ended.
  void Stop() override;

  // ---- The engine's operations --------------------------------------------------------
  HRESULT OnSolviqueEvent(const AddressRecord& address, ULONG& accessLevel) override;
  HRESULT GetApplicationPermission(CPtxAlertRequest& request) override;
  // Announces with no subscriber excluded.
  void FireSettingsChanged(ULONG mask) override;
  void LogInboundEvent(const FireCoreTrafficEvent& record) override;
  void LogOutboundEvent(const BlockedAppEntry& record, ULONGLONG time, DWORD count) override;
  HRESULT OnNewNetwork(const CPtxNetworkAdapter& adapter, DWORD* trust) override;
  void RequestWindowsFirewallCheck(BOOL turnOn) override;
  void ReportIPReputationConnection(BOOL allowed) override;
  void ResetApplicationEventHandlers() override;
  void ResetLogEventHandlers() override;
  void ResetNetworkEventHandler() override;
  // The core's and the engine's messages go to the process's log.
  BOOL OnLogMessage(DWORD, LPCWSTR, plat::FormatArgs) override { return FALSE; }
  // Raises "Hips Event" with the detection's texts, whether it is logged and its code;
  // a failure is only logged.
  void OnHipsEvent(const CHipsEvent& event) override;

  // ---- What the service's COM face asks -------------------------------------------------
  // The mask goes to the utility thread, the subscriber `cookie` (0: none) is not told.
  void FireSettingsChanged(ULONG mask, DWORD cookie);
  // Re-reads the runtime settings file and announces its change mask, `cookie` excluded.
  void ReloadSettingsAndNotify(DWORD cookie);
  // Applies the settings XML, wakes the engine thread to push them and announces the
  // change, `cookie` excluded; reports a change of the firewall's state. S_OK.
  HRESULT SetSettings(const WCHAR* xml, DWORD cookie);
  // The settings as XML; E_OUTOFMEMORY when the copy cannot be made.
  HRESULT GetSettingsXml(BSTR* xml);

  // ---- Start-up work ------------------------------------------------------------------------
  // A pending configuration update ("CfgUpdate"): the substitutions reset, the value
  // deleted, the data folder's access list restricted, the OEM settings merged. Returns
  // the value read.
  DWORD CheckDataUpdate();
  // Enters or ends learning mode as the registry's request says; with `wake` wakes the
  // engine thread when the settings changed.
  void LearningModeCheck(BOOL wake);

  CPTXSvcUtilThread& UtilThread() { return m_utilThread; }
  CLogFileAccessInbound& InboundLog() { return m_inboundLog; }
  CLogFileAccessOutbound& OutboundLog() { return m_outboundLog; }
  CPtxApiHipsEvent& HipsEvent() { return m_hipsEvent; }
  LONG ReenableFlag() const { return m_reenable; }

 protected:
  // The engine thread: start-up work, the utility thread, the main loop, the shut-down.
  void Proc() override;

 private:
  // Start-up step 2: the re-enable and the expired rules, saved under one lock.
  void ApplyReenableAndExpiry();

  IPtxSubscriberExclusion* m_subscribers;
  CPTXSvcUtilThread m_utilThread;
  Fennrock::CScopedHandle m_stopEvent;
  LONG m_reenable = 0;
  CPtxApiApplicatioEvent m_applicationEvent;
  CPtxApiNetworkEvent m_networkEvent;
  CPtxApiSolviqueEvent m_solviqueEvent;
  CPtxApiHipsEvent m_hipsEvent;
  CLogFileAccessInbound m_inboundLog;
  CLogFileAccessOutbound m_outboundLog;
};
