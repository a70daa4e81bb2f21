// The push of the settings to the firewall core: when one is due, the settings are saved
// and copied under the settings lock, and only the copy meets the core, the Windows
// Firewall and the registry.
#include "engine/core/ptx_core.h"

#include "shared/registry/ptx_product_key.h"
#include "shared/registry/registry_value.h"

namespace {

constexpr WCHAR kPushBuildValue[] = u"PTXPushBuild";

// The build of the engine that made the last successful push; 0 when unknown.
DWORD StoredPushBuild() {
  DWORD build = 0;
  DWORD type = 0;
  DWORD size = sizeof build;
  if (ReadRegistryValue(HKEY_LOCAL_MACHINE, kPtxProductKey, kPushBuildValue, &type, &build, &size,
                        kRegValueEnciphered) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof build)
    return 0;
  return build;
}

}  // namespace

void CPTXCore::ArmPushRetry() {
  LARGE_INTEGER due{};
  due.QuadPart = -10'000LL * kPushRetryDelayMs;
  SetWaitableTimer(m_hPushRetryTimer.get(), &due, 0, nullptr, nullptr, FALSE);
}

bool CPTXCore::PushSettingsToCore(BOOL force, BOOL rebuild) {
  if (SolviqueNow() < m_resumeTime.load() + static_cast<LONGLONG>(m_pnpDelay.load())) {
    ArmPushRetry();
    return false;
  }
  const BOOL connectedStandby = IsSqAskRuleSuppressed() ? TRUE : FALSE;
  if (connectedStandby && !force) {
    CFireCore::Log(3, u"Pushing settings in connected standby mode got delayed until out of CS");
    return false;
  }
  bool pushed = false;
  if (!IsCoreLoaded()) {
    CFireCore::Log(3, u"FireCore is not initialized and pushing settings is ignored.");
  } else {
    DWORD mask = 0;
    {
      CSettingsGuard guard;
      mask = LockSettings(guard, TRUE)->dirtyMask;
    }
    const BOOL winFwSync = IsWinFwSyncEnabled();
    if ((!m_lastWinFwSync && winFwSync) || (mask & PTX_SETTINGS_DIRTY_SERVICEPORTS) != 0) SyncWindowsFirewallRules(FALSE);
    m_lastWinFwSync = winFwSync;

    DWORD clearedMask = 0;
    if (std::unique_ptr<CPTXSettings> copy = TakePushCopy(force, rebuild, connectedStandby, mask, clearedMask)) {
      PushCopy(*copy, rebuild, clearedMask);
      pushed = true;
    }
  }
  ApplyHipsSettings();
  return pushed;
}

std::unique_ptr<CPTXSettings> CPTXCore::TakePushCopy(BOOL force, BOOL& rebuild, BOOL connectedStandby, DWORD mask,
                                                     DWORD& clearedMask) {
  // The core is asked before the lock is taken: it is never called with the lock held.
  const bool applicationPolicy = IsPolicyPresent(GetHvxId(HVXID_POLICY_APPLICATION), FW_POLICY_TYPE_DEFAULT);
  std::string xml;
  {
    CSettingsGuard guard;
    CPTXSettings& settings = *LockSettings(guard, TRUE);
    settings.connectedStandby = connectedStandby;
    if (connectedStandby != m_lastConnectedStandby) rebuild = TRUE;
    m_lastConnectedStandby = connectedStandby;
    clearedMask = settings.dirtyMask;
    if (settings.dirtyMask == 0 && !force && !rebuild && applicationPolicy && settings.sqLogLevel == 0) {
      CFireCore::Log(3, u"Settings are not dirty and push is ignored.");
      return nullptr;
    }
    settings.Save(0, 0, FALSE);
    // The lock is held for the text only: the copy is read from it once the lock is left.
    xml = settings.XmlText();
  }
  std::unique_ptr<CPTXSettings> copy = CPTXSettings::FromXmlText(std::move(xml), PTX_SETTINGS_RUNTIME);
  copy->connectedStandby = connectedStandby;
  copy->dirtyMask = mask;
  return copy;
}

void CPTXCore::PushCopy(CPTXSettings& copy, BOOL rebuild, DWORD clearedMask) {
  CheckWindowsFirewallRegistration(copy);
  ScanEdgeTraversalRules(copy);
  if (!m_pushBuild) m_pushBuild = StoredPushBuild();
  const DWORD storedBuild = *m_pushBuild;
  const bool deletePolicies = rebuild || (storedBuild != 0 && storedBuild != kBuildNumber);
  CFireCore::Log(3, u"Pushing settings (version: %d/%d) on OS %d(%s-bit) SP%d (delete policy: %s): %s", kBuildNumber,
                 storedBuild, m_osVersion, u"64", static_cast<DWORD>(m_osInfo.wServicePackMajor),
                 deletePolicies ? u"yes" : u"no", copy.ToString());
  if (PushSettings(copy, deletePolicies)) {
    CFireCore::Log(1, u"Settings are pushed to FireCore.");
    const DWORD build = kBuildNumber;
    WriteRegistryValue(HKEY_LOCAL_MACHINE, kPtxProductKey, kPushBuildValue, REG_DWORD, &build, sizeof build,
                       kRegValueEnciphered);
    m_pushBuild = build;
  } else {
    CFireCore::Log(4, u"Failed to push settings to FireCore");
    // The save cleared the changes this push carried: they are marked again, and the push
    // is tried again in a while rather than waiting for the next change.
    {
      CSettingsGuard guard;
      LockSettings(guard, TRUE)->dirtyMask |= clearedMask;
    }
    ArmPushRetry();
  }
  Solvique().SetLogLevel(copy.sqLogLevel != 0 ? TRUE : FALSE);
  Solvique().SetThreshold(static_cast<int>(copy.sqThreshold));
}
