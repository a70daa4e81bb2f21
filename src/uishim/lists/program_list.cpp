// The program permission list for the interface: one row per application rule whose
// program file is still there; rules whose files are gone are taken out of the settings.
#include "shared/logging/logging.h"
#include "uishim/facade/firewall_settings.h"
#include "uishim/facade/value_translations.h"
#include "uishim/lists/app_rule.h"
#include "uishim/lists/variant_values.h"
#include "uishim/lists/wow64_redirection.h"
#include "uishim/tasks/list_frame.h"

#include <windows.h>

#include <vector>

namespace uishim {
namespace {

constexpr char16_t kProgramList[] = u"CFirewallSettings::ProgramPermissionListProc";

// Whether the program file of a path is gone (not found, or a folder of it not found); a
// file that cannot be opened (access denied) is still there.
bool ProgramFileGone(const std::u16string& path) {
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Takes the items out of the collection and applies it once; the results are not looked at.
void RemoveGonePrograms(IHvFWConfigCollection* collection, const std::vector<ATL::CComPtr<IHvConfig>>& gone) {
  if (gone.empty() || collection == nullptr) return;
  LONG ignored = 0;
  for (const auto& item : gone) {
    ATL::CComPtr<IDispatch> object;
    if (SUCCEEDED(item->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&object))))
      collection->RemoveItem(ATL::CComVariant(object.p), &ignored);
  }
  collection->Apply(&ignored);
}

}  // namespace

ULONG CFirewallSettings::ProgramPermissionListProc(CFirewallSettings* owner, IDispatch* callback) {
  std::vector<ATL::CComPtr<IHvConfig>> gone;
  std::optional<CDisableWow64FsRedirection> redirection;
  UINT errorMode = 0;

  ShimListFrame frame;
  frame.list = ShimList::Programs;
  frame.category = HVFWCONFIG_INTERNET_APPLICATIONS;
  frame.functionId = kFnGetProgramPermissions;
  frame.callbackName = u"NotifyProgramList";
  frame.response = ShimBusResponse::ProgramList;
  frame.extraCount = 1;  // the reputation service's mode
  // Reputation setting, information missing, system, icon, id, scope, access, company,
  // path, name.
  frame.columnCount = 10;
  frame.idColumn = 4;
  frame.before = [&](std::vector<ATL::CComVariant>&, LONG*) {
    redirection.emplace();
    errorMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    return S_OK;
  };
  frame.collectionFailed = [](HRESULT hr, LONG hrHv) {
    ETW_LOG(4, kLog, kProgramList,
            u"IN ProgramPermissionListProc failed to get HVFWCONFIG_INTERNET_APPLICATIONS with error 0x%x and hvret "
            u"is %x",
            static_cast<ULONG>(hr), hrHv);
  };
  frame.row = [&](IHvConfig* item, std::vector<ATL::CComVariant>& values, LONG*) {
    const ItemValue path = ReadItem(item, HVFW_APPRULE_PATH);
    // A path that cannot be read names no file known to be gone.
    if (path.Succeeded() && ProgramFileGone(VariantText(path.value))) {
      gone.emplace_back(item);
      return S_OK;
    }
    CAppRule entry;
    LoadProgramEntry(entry, item);
    values = {ATL::CComVariant(entry.reputation),
              ATL::CComVariant(!VariantFlag(entry.infoFound)),
              ATL::CComVariant(entry.system != FALSE),
              ATL::CComVariant(entry.iconImage.GetPath().c_str()),
              ATL::CComVariant(entry.scope),
              ATL::CComVariant(PermissionFromApi(entry.permission)),
              entry.company,
              ATL::CComVariant(entry.path.c_str()),
              ATL::CComVariant(entry.displayName.c_str())};
    return S_OK;
  };
  frame.after = [&](std::vector<ATL::CComVariant>& extras, LONG* hrHv) {
    RemoveGonePrograms(owner->Cache(ShimList::Programs).collection, gone);
    ATL::CComVariant mode;
    const HRESULT hr =
        GetConfigValue(HVFWCONFIG_SECURITY_SETTINGS, HVFW_SECURITY_SETTING_ENABLE_SOLVIQUE, &mode, hrHv);
    if (HvApiCallFailed(hr, *hrHv)) {
      ETW_LOG(4, kLog, kProgramList,
              u"IN ProgramPermissionListProc failed to get HVFW_SECURITY_SETTING_ENABLE_SOLVIQUE with error 0x%x and "
              u"hvret val 0x%x",
              static_cast<ULONG>(hr), *hrHv);
      return hr;
    }
    extras.push_back(mode);
    return S_OK;
  };
  frame.released = [&] {
    if (redirection) SetErrorMode(errorMode);
    redirection.reset();
  };
  return RunListFrame(*owner, callback, frame);
}

}  // namespace uishim
