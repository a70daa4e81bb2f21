// The reset to defaults (the engine thread): the default settings file becomes the
// runtime one, and what the engine keeps by itself is rebuilt on it.
#include "engine/core/ptx_core.h"

#include "engine/service/learning_mode.h"
#include "engine/suite/qarn_helper.h"
#include "reputation/qxapi_helper.h"

#include <string>
#include <vector>

void CPTXCore::ResetDefaults() {
  CFireCore::Log(3, u"[PTXCore] Reset defaults strated...");
  // The programs the reputation services are to forget: those of the settings replaced.
  std::vector<CPTXAppRule> rules;
  CopyAppRules(rules);
  bool replaced = false;
  {
    CSettingsGuard guard;
    LockSettings(guard, FALSE);
    replaced = ReplaceSettingsFile(PTX_SETTINGS_RUNTIME, PTX_SETTINGS_DEFAULT);
    std::unique_ptr<CPTXSettings> fresh = OpenRuntimeSettings(FALSE);
    if (const HRESULT read = fresh->Read(); FAILED(read)) {
      CFireCore::Log(4, u"[PTXCore] Reloading the settings failed with 0x%x, the settings in use are kept", read);
    } else {
      m_pSettings = std::move(fresh);
      CPTXSettings& settings = *m_pSettings;
      if (!m_defaultBrowserPath.empty()) AddDefaultApplications(m_defaultBrowserPath);
      settings.autoTrustNetwork = 0;
      settings.dirtyMask = PTX_SETTINGS_DIRTY_ALL;
      RebuildSettingsCaches();
      CPTXLearningMode learningMode;
      learningMode.Read();
      const DWORD state = learningMode.Process();
      if (state == CPTXLearningMode::kRunning) {
        settings.securityLevel = learningMode.LearningSecurityLevel();
        settings.learningMode = 1;
      } else if (state == CPTXLearningMode::kEnded) {
        settings.securityLevel = learningMode.AfterSecurityLevel();
        settings.learningMode = 0;
      }
    }
  }
  // The reputation services forget the user's programs and addresses only when the
  // defaults did replace the user's settings; without the settings lock.
  if (replaced) {
    for (const CPTXAppRule& rule : rules) CQXAPIHelper::RemovePermission(rule.path.c_str());
    Solvique().ClearCache(TRUE);
  }
  SyncWindowsFirewallRules(FALSE);
  SetEvent(WakeEvent());
  SetEvent(m_hNetworkCheckEvent.get());
  CFireCore::Log(3, u"[PTXCore] Reset defaults finished");
  CQarnHelper::ReportProtectionStatusChanged();
}
