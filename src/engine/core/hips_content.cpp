// Host-intrusion prevention as the engine drives it: the content files restored from the
// product's backup when the suite asks for it, the HIPS settings file, and the on/off
// decision applied to the bridge. Every message goes through the bridge's log.
#include "engine/core/ptx_core.h"

#include "engine/core/staged_file_set.h"
#include "shared/registry/ptx_product_key.h"
#include "shared/registry/reg_key.h"
#include "shared/registry/registry_value.h"
#include "shared/util/ptx_data_path.h"

#include <string>

namespace {

constexpr WCHAR kHipsContentKey[] = u"Software\\Halvex\\HIP";
constexpr WCHAR kBehaviourBlockingKey[] =
    u"SOFTWARE\\Halvex\\Karvell\\QvCore\\On Access Scanner\\BehaviourBlocking";
constexpr WCHAR kDisableBopValue[] = u"disableBOP4HIPS";
constexpr ULONGLONG kHipsBootGateMs = 29999;
constexpr ULONG kInstallPathChars = 260;

// The content files in the order they are copied: the backup's name, whether the target
// is in the 32-bit install folder, and the target's name.
struct HipsContentFile {
  const char16_t* source;
  bool folder32;
  const char16_t* target;
};
constexpr HipsContentFile kHipsContentFiles[] = {
    {u"content.bin", false, u"content.bin"},
    {u"hiphandlers.dat", false, u"hiphandlers.dat"},
    {u"hiphandlers.dll", false, u"hiphandlers.dll"},
    {u"hipscont.inf", false, u"hipscont.inf"},
    {u"hiphandlers32.dat", true, u"hiphandlers.dat"},
    {u"hiphandlers32.dll", true, u"hiphandlers.dll"},
};

// A string value of at most kInstallPathChars characters.
LONG ReadInstallPath(Fennrock::CRegKey& key, LPCWSTR name, std::u16string& value) {
  WCHAR buffer[kInstallPathChars + 1] = {};
  ULONG chars = kInstallPathChars;
  const LONG result = key.QueryStringValue(name, buffer, &chars);
  if (result == ERROR_SUCCESS) value.assign(buffer);
  return result;
}

std::u16string InFolder(const std::u16string& folder, const char16_t* name) {
  if (!folder.empty() && folder.back() == u'\\') return folder + name;
  return folder + u'\\' + name;
}

}  // namespace

HRESULT CPTXCore::UpdateHipsContent() {
  CHips::Log(1, u"[PTXCore] UpdateHipsContent was invoked");
  // The HIP key lives in the 32-bit view, where the bridge also finds the engine.
  Fennrock::CRegKey hipKey;
  DWORD flag = 0;
  const LONG opened = hipKey.Open(HKEY_LOCAL_MACHINE, kHipsContentKey, KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE |
                                                                   KEY_WOW64_32KEY);
  if (opened != ERROR_SUCCESS) {
    CHips::Log(3, u"[PTXCore] can not open hips key, nRet=%u", static_cast<DWORD>(opened));
  } else if (hipKey.QueryDWORDValue(u"UpdateHipsContent", flag) != ERROR_SUCCESS) {
    flag = 0;
  }
  if (flag == 0) {
    CHips::Log(1, u"[PTXCore] UpdateHipsContent flag was not set, stop update");
    return S_OK;
  }
  CHips::Log(3, u"[PTXCore] UpdateHipsContent flag was set to 1");
  CHips::Uninit();
  CHips::Log(3, u"[HIPS] DeinitHips returned %u", 0u);
  // The flag goes only once the new content is in place, so that a failed update is
  // tried again; HIPS is applied again however the update ended (with the old content
  // after a failure).
  const HRESULT installed = InstallHipsContent(hipKey);
  if (SUCCEEDED(installed)) {
    const LONG deleted = hipKey.DeleteValue(u"UpdateHipsContent");
    CHips::Log(3, u"[PTXCore] deleting UpdateHipsContent flag, nRet=%u", static_cast<DWORD>(deleted));
    ReadHipsSettings();
  }
  ApplyHipsSettings();
  if (SUCCEEDED(installed)) CHips::Log(3, u"[HIPS] finish updating hips content");
  return installed;
}

HRESULT CPTXCore::InstallHipsContent(Fennrock::CRegKey& hipKey) {
  std::u16string installPath;
  std::u16string installPath32;
  std::u16string ptxInstallPath;
  if (const LONG result = ReadInstallPath(hipKey, u"INSTALLPATH", installPath); result != ERROR_SUCCESS) {
    CHips::Log(4, u"[PTXCore] cannot get hips installpath, error=%u", static_cast<DWORD>(result));
    return HRESULT_FROM_WIN32(result);
  }
  if (const LONG result = ReadInstallPath(hipKey, u"INSTALLPATH32", installPath32); result != ERROR_SUCCESS) {
    CHips::Log(4, u"[PTXCore] cannot get 32 bit hips installpath, error=%u", static_cast<DWORD>(result));
    return HRESULT_FROM_WIN32(result);
  }
  Fennrock::CRegKey ptxKey;
  if (const LONG result = ptxKey.Open(HKEY_LOCAL_MACHINE, kPtxProductKey, KEY_READ); result != ERROR_SUCCESS) {
    CHips::Log(4, u"[PTXCore] cannot open ptx registry, error=%u", static_cast<DWORD>(result));
    return HRESULT_FROM_WIN32(result);
  }
  if (const LONG result = ReadInstallPath(ptxKey, u"Install Dir", ptxInstallPath); result != ERROR_SUCCESS) {
    CHips::Log(4, u"[PTXCore] cannot get ptx installpath, error=%u", static_cast<DWORD>(result));
    return HRESULT_FROM_WIN32(result);
  }

  // All six files are staged beside their targets first and swapped in together, so a
  // copy that fails leaves the old content whole rather than half replaced.
  const std::u16string backupFolder = InFolder(ptxInstallPath, u"HipsBkup");
  CStagedFileSet files;
  for (const HipsContentFile& file : kHipsContentFiles) {
    const std::u16string source = InFolder(backupFolder, file.source);
    const std::u16string target = InFolder(file.folder32 ? installPath32 : installPath, file.target);
    if (!files.Stage(source, target)) {
      const DWORD error = GetLastError();
      CHips::Log(4, u"[PTXCore] failed to copy from %s to %s , error=%u", source, target, error);
      files.Discard();
      return HRESULT_FROM_WIN32(error != 0 ? error : ERROR_GEN_FAILURE);
    }
  }
  if (!files.Commit()) {
    const DWORD error = GetLastError();
    CHips::Log(4, u"[PTXCore] failed to copy from %s to %s , error=%u", files.FailedSource(), files.FailedTarget(),
               error);
    return HRESULT_FROM_WIN32(error != 0 ? error : ERROR_GEN_FAILURE);
  }
  for (const auto& [source, target] : files.Copied()) {
    CHips::Log(3, u"[PTXCore] file copied from %s to %s", source, target);
  }
  return S_OK;
}

HRESULT CPTXCore::ReadHipsSettings() {
  const std::u16string path = PtxDataFilePath(u"data\\Hips.dat", kPtxInstallFolder);
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    CHips::Log(4, u"[PTXCore] Hips setting file (%s) is not present.", path);
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  const HRESULT result = CHips::LoadSettings(path.c_str());
  if (FAILED(result)) CHips::Log(4, u"[PTXCore] Failed to read Hips setting file (%s): 0x%x", path, result);
  return result;
}

void CPTXCore::ApplyHipsSettings() {
  const ULONGLONG upTime = GetTickCount64();
  if (upTime <= kHipsBootGateMs) {
    CHips::Log(3, u"[PTXCore] Postpone HIPS init because there are only %u ms since startup",
               static_cast<DWORD>(upTime));
    return;
  }
  LONG enabled = 0;
  {
    CSettingsGuard guard;
    const CPTXSettings& settings = *LockSettings(guard, TRUE);
    Fennrock::CSectionLock hipsGuard(CHips::SettingsLock());
    CHipsSettings& hips = CHips::Settings();
    hips.enabled = static_cast<LONG>(settings.hipsEnabled);
    hips.levelFlags = settings.hipsLevel;
    if (settings.hipsEnabled == 0 || settings.GetEnableFirewall()) {
      if (hips.overwriteOnOff != -1 && hips.overwriteOnOff != hips.enabled) {
        hips.enabled = hips.overwriteOnOff;
        CHips::Log(3, u"[PTXCore] Hips will be set to %s because of value of m_hips_settings.m_dwOverwriteEnabled is %d",
                   hips.enabled != 0 ? u"ON" : u"OFF", hips.overwriteOnOff);
      }
    } else {
      hips.enabled = 0;
      CHips::Log(3, u"[PTXCore] Hips will be set to OFF because Firewall is OFF");
    }
    if (hips.enabled != 0 && hips.appRules.empty()) {
      hips.enabled = 0;
      CHips::Log(3, u"[PTXCore] Hips will be set to OFF because no default rule has been read");
    }
    enabled = hips.enabled;
  }
  CHips::ApplyConfiguration();
  CHips::Log(3, u"Setting disableBOP4HIPS to %d", enabled);
  const DWORD value = static_cast<DWORD>(enabled);
  const DWORD written =
      WriteRegistryValue(HKEY_LOCAL_MACHINE, kBehaviourBlockingKey, kDisableBopValue, REG_DWORD, &value, sizeof value, 0);
  if (written != ERROR_SUCCESS) {
    CHips::Log(4, u"Error setting registry key: %s, value: %s, error=%d", kBehaviourBlockingKey, kDisableBopValue,
               written);
  }
}
