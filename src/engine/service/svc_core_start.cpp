// The service core's start and stop, and the work before its main loop.
#include "engine/service/learning_mode.h"
#include "engine/service/svc_core.h"

#include "messagebus/telemetry/data_analytics.h"
#include "shared/logging/logging.h"
#include "shared/util/ptx_data_path.h"
#include "shared/registry/ptx_product_key.h"
#include "shared/registry/reg_key.h"
#include "shared/settings/settings_file_access.h"

namespace {

constexpr WCHAR kSvcCoreFile[] = u"PTXSvcCore";
constexpr WCHAR kSubstituteKey[] = u"Software\\Halvex\\PTX\\AppInfo\\Substitute";

}  // namespace

// The flag is stored before the thread starts, because ApplyReenableAndExpiry reads it on the
// engine thread.
void CPTXSvcCore::Start(LONG reenable) {
  m_reenable = reenable;
  // Each start makes a fresh manual-reset event, unsignalled, so an event signalled by an earlier
  // Stop cannot end the new thread at once.
  m_stopEvent = Fennrock::CScopedHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  CPtxThread::Start(m_stopEvent.Get());
}

void CPTXSvcCore::Stop() {
  // A Stop before any Start finds no event and only calls the base stop.
  if (m_stopEvent.Get() != nullptr) SetEvent(m_stopEvent.Get());
  CPtxThread::Stop();
}

void CPTXSvcCore::Proc() {
  // The configuration update merges the OEM settings before the re-enable and learning mode write
  // the settings. All three steps finish before the utility thread starts and the main loop runs.
  CheckDataUpdate();
  ApplyReenableAndExpiry();
  // FALSE, because the main loop has not begun and the engine thread needs no wake.
  LearningModeCheck(FALSE);
  m_utilThread.Start(StopEvent());
  CPTXCore::Proc();
  m_hipsEvent.ResetHandler(TRUE);
  m_utilThread.Stop();
  // The rows still in the event logs' batches are written before the engine ends.
  m_inboundLog.Flush();
  m_outboundLog.Flush();
}

void CPTXSvcCore::ApplyReenableAndExpiry() {
  {
    CSettingsGuard guard;
    CPTXSettings& settings = *LockSettings(guard, TRUE);
    DWORD mask = 0;
    // Both changes are collected in one mask and saved once; nothing is saved when neither
    // applies.
    if (m_reenable != 0) {
      settings.enableFirewall = 1;
      mask |= PTX_SETTINGS_DIRTY_GENERAL;
    }
    if (HasExpiredRules()) mask |= PTX_SETTINGS_DIRTY_IP;
    if (mask != 0) settings.Save(mask, 0, FALSE);
  }
  // A suspension that ran out while the service was stopped turned the firewall on: the
  // change is reported like the re-enable timer's, outside the settings lock.
  if (m_reenable != 0) GADataAnalytics(1, u"suspension_timer_expired").ReportTelemetryDataAnalytics();
}

DWORD CPTXSvcCore::CheckDataUpdate() {
  DWORD update = 0;
  DWORD size = sizeof update;
  // A missing or non-DWORD value counts as 0, and then nothing else is done.
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kPtxProductKey, u"CfgUpdate", RRF_RT_REG_DWORD, nullptr, &update, &size) !=
      ERROR_SUCCESS) {
    update = 0;
  }
  ETW_LOG(3, kSvcCoreFile, u"CPTXSvcCore::CheckDataUpdate", u"CfgUpdate read from registry: %d", update);
  if (update == 0) return update;

  Fennrock::CRegKey substitutions;
  if (substitutions.Open(HKEY_LOCAL_MACHINE, kSubstituteKey, KEY_SET_VALUE) == ERROR_SUCCESS) {
    for (LPCWSTR name : {u"lang", u"domain", u"lcid"}) substitutions.DeleteValue(name);
  }
  Fennrock::CRegKey product;
  // One status covers both the open and the delete, so the log reports whichever of them failed
  // first.
  LONG deleted = product.Open(HKEY_LOCAL_MACHINE, kPtxProductKey, KEY_SET_VALUE);
  if (deleted == ERROR_SUCCESS) deleted = product.DeleteValue(u"CfgUpdate");
  if (deleted == ERROR_SUCCESS) {
    ETW_LOG(3, kSvcCoreFile, u"CPTXSvcCore::CheckDataUpdate", u"CfgUpdate was deleted from registry successfully");
  } else {
    ETW_LOG(4, kSvcCoreFile, u"CPTXSvcCore::CheckDataUpdate", u"Failed to delete CfgUpdate from registry with error %d",
            deleted);
  }
  // Users may read the data the service trusts, never rewrite it.
  RestrictDataFolderAccess(PtxDataFilePath(u"", kPtxCommonDataFolder).c_str());
  MergeOemSettings();
  return update;
}

void CPTXSvcCore::LearningModeCheck(BOOL wake) {
  CPTXLearningMode learningMode;
  // Read's result is not checked: Process answers kNothing for any request that Read did not
  // validate.
  learningMode.Read();
  const DWORD state = learningMode.Process();
  if (state == CPTXLearningMode::kNothing) {
    ETW_LOG(1, kSvcCoreFile, u"CPTXSvcCore::LearningModeCheck", u"No action required for learning mode");
    return;
  }
  bool changed = false;
  {
    CSettingsGuard guard;
    CPTXSettings& settings = *LockSettings(guard, TRUE);
    if (state == CPTXLearningMode::kRunning) {
      // While the mode runs, the settings are written only when learning mode is not already on,
      // so the security level is set once, at entry.
      if (settings.learningMode == 1) {
        ETW_LOG(3, kSvcCoreFile, u"CPTXSvcCore::LearningModeCheck",
                u"We are already in learning mode, ignore the settings this time.");
      } else {
        ETW_LOG(3, kSvcCoreFile, u"CPTXSvcCore::LearningModeCheck",
                u"Entering learning mode: security level = %d, outbound_only = %d, days = %d",
                learningMode.LearningSecurityLevel(), learningMode.LearningOutboundOnly(), learningMode.Days());
        settings.securityLevel = learningMode.LearningSecurityLevel();
        settings.learningMode = 1;
        settings.Save(PTX_SETTINGS_DIRTY_GENERAL, 0, FALSE);
        changed = true;
      }
    } else {
      // At the end, learning mode is always turned off. The after level replaces the current level
      // only when the current level still equals the learning level, so a level changed in the
      // meantime is kept.
      settings.learningMode = 0;
      if (settings.securityLevel == learningMode.LearningSecurityLevel()) {
        ETW_LOG(3, kSvcCoreFile, u"CPTXSvcCore::LearningModeCheck",
                u"Leaving learning mode: security level = %d, outbound_only = %d", learningMode.AfterSecurityLevel(),
                learningMode.AfterOutboundOnly());
        settings.securityLevel = learningMode.AfterSecurityLevel();
      } else {
        ETW_LOG(3, kSvcCoreFile, u"CPTXSvcCore::LearningModeCheck",
                u"Ignore security level after learning mode because current security level is %d and expected "
                u"security level (in learning mode) is %d",
                settings.securityLevel, learningMode.LearningSecurityLevel());
      }
      settings.Save(PTX_SETTINGS_DIRTY_GENERAL, 0, FALSE);
      changed = true;
    }
  }
  // The wake comes after the guard's scope has ended, and only when a save was made and the caller
  // asked for it.
  if (changed && wake) SetEvent(WakeEvent());
}
