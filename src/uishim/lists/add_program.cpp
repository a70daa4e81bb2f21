// A program added from the interface (as_AddProgram's procedure): a new application rule,
// or the rule of a listed program with the same file content under another path updated
// to the new path.
#include "shared/crypto/file_digest.h"
#include "shared/logging/logging.h"
#include "uishim/facade/firewall_settings.h"
#include "uishim/facade/value_translations.h"
#include "uishim/lists/app_rule.h"
#include "uishim/lists/variant_values.h"
#include "uishim/lists/wow64_redirection.h"
#include "uishim/tasks/callback_call.h"
#include "uishim/tasks/shim_request.h"

#include <win32/text/casefold.h>

#include <algorithm>
#include <vector>

namespace uishim {
namespace {

// The failure of a path that is already listed: result 0, code 1.
constexpr LONG kAlreadyListed = 1;
// The code of an existing rule updated in place.
constexpr LONG kRuleUpdated = 2;

// The request's inputs: path, access code, scope, reputation setting.
enum AddInput { kPath, kAccess, kScope, kReputation, kInputCount };

// What the addition found and did, under the programs lock.
struct Addition {
  HRESULT hr = S_OK;
  LONG hrHv = HVERROR_SUCCESS;
  bool updated = false;
  LONG rowId = 0;
  std::u16string displayName;
  ATL::CComVariant company;
  std::u16string iconPath;

  bool Failed() const { return HvApiCallFailed(hr, hrHv); }
};

// Whether a cached rule names `path` (ignoring case).
bool PathListed(const ListCache& cache, const std::u16string& path) {
  for (const auto& [id, entry] : cache.Items()) {
    const ItemValue listed = ReadItem(entry.item, HVFW_APPRULE_PATH);
    if (listed.Succeeded() && plat::EqualsNoCase(VariantText(listed.value), path)) return true;
  }
  return false;
}

// The cached rule of the lowest row id whose MD5 is `digest` (ignoring case); the digest
// must be usable, and so must the rule's.
const ListCacheEntry* RuleOfDigest(const ListCache& cache, const std::u16string& digest, ULONG& rowId) {
  if (!IsUsableDigest(digest)) return nullptr;
  std::vector<ULONG> ids;
  for (const auto& [id, entry] : cache.Items()) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  for (const ULONG id : ids) {
    const ListCacheEntry& entry = cache.Items().at(id);
    const ItemValue md5 = ReadItem(entry.item, HVFW_APPRULE_MD5);
    if (!md5.Succeeded()) continue;
    const std::u16string listed = VariantText(md5.value);
    if (IsUsableDigest(listed) && plat::EqualsNoCase(listed, digest)) {
      rowId = id;
      return &entry;
    }
  }
  return nullptr;
}

// The settings permission of an access code: VT_INT for 0, 1 and 2, empty for any other.
ATL::CComVariant SettingsPermission(LONG access) {
  if (access < 0 || access > 2) return ATL::CComVariant();
  return ATL::CComVariant(PermissionToApi(access), VT_INT);
}

void AddUnderLock(CFirewallSettings& owner, const std::vector<ATL::CComVariant>& in, Addition& out) {
  ATL::CComCritSecLock<ATL::CComAutoCriticalSection> guard(owner.ListLock(ShimList::Programs));
  const CDisableWow64FsRedirection redirection;
  const std::u16string path = VariantText(in[kPath]);
  ETW_LOG(3, kLog, u"CFirewallSettings::AddProgramProc",
          u"Adding application rule. filepath=%s, permission=%u, scope=%u, ipreputation=%u", path.c_str(),
          VariantNumber(in[kAccess]), VariantNumber(in[kScope]), VariantNumber(in[kReputation]));
  ListCache& cache = owner.Cache(ShimList::Programs);
  if (cache.collection == nullptr) {  // the list was never fetched
    out.hr = S_OK;
    out.hrHv = kServiceListNotFetched;
    return;
  }
  if (PathListed(cache, path)) {
    out.hr = S_OK;
    out.hrHv = kAlreadyListed;
    return;
  }
  ULONG rowId = 0;
  ATL::CComPtr<IHvConfig> rule;
  ATL::CComVariant created;
  if (const ListCacheEntry* same = RuleOfDigest(cache, GetFileMd5Hex(path.c_str()), rowId)) {
    rule = same->item;
    out.updated = true;
  } else {
    out.hr = cache.collection->CreateNew(&created, &out.hrHv);
    if (out.Failed()) return;
    out.hr = created.vt == VT_DISPATCH && created.pdispVal != nullptr
                 ? created.pdispVal->QueryInterface(IID_IHvConfig, reinterpret_cast<void**>(&rule))
                 : E_NOINTERFACE;
    if (FAILED(out.hr)) {
      out.hrHv = HVERROR_FAILED;  // CreateNew's success code no longer holds
      return;
    }
  }
  LONG ignored = 0;
  rule->SetValue(HVFW_APPRULE_PATH, in[kPath], &ignored);
  rule->SetValue(HVFW_APPRULE_PERMISSION, SettingsPermission(VariantNumber(in[kAccess])), &ignored);
  rule->SetValue(HVFW_APPRULE_SCOPE, in[kScope], &ignored);
  rule->SetValue(HVFW_APPRULE_SOLVIQUE, in[kReputation], &ignored);
  out.hr = rule->Apply(&out.hrHv);
  if (out.Failed()) return;
  if (!out.updated) {
    out.hr = cache.collection->AddItem(created, &out.hrHv);
    if (out.Failed()) return;
  }
  out.hr = cache.collection->Apply(&out.hrHv);
  if (out.Failed()) return;

  CAppRule entry;
  LoadProgramEntry(entry, rule);
  out.displayName = entry.displayName;
  out.company = entry.company;
  out.iconPath = entry.iconImage.GetPath();
  if (!out.updated) rowId = cache.Add(HVFWCONFIG_INTERNET_APPLICATIONS, rule);
  out.rowId = static_cast<LONG>(rowId);
}

}  // namespace

ULONG CFirewallSettings::AddProgramProc(CFirewallSettings* owner, ShimRequest& request, IDispatch* callback) {
  std::vector<ATL::CComVariant> in(kInputCount);
  for (std::size_t k = 0; k < in.size() && k < request.arguments.size(); ++k) in[k] = request.arguments[k];
  Addition addition;
  AddUnderLock(*owner, in, addition);

  std::vector<ATL::CComVariant> arguments(11);
  arguments[1] = u"";
  arguments[2] = false;
  if (addition.Failed()) {
    arguments[0] = addition.hrHv;
    Format_Error(kFnAddProgram, addition.hr, addition.hrHv, &arguments[2], &arguments[1]);
  } else {
    arguments[0] = addition.updated ? kRuleUpdated : addition.hrHv;
    arguments[2] = true;
    arguments[3] = in[kReputation];
    arguments[4] = addition.iconPath.c_str();
    arguments[5] = addition.rowId;
    arguments[6] = in[kScope];
    arguments[7] = in[kAccess];
    arguments[8] = addition.company;
    arguments[9] = in[kPath];
    arguments[10] = addition.displayName.c_str();
  }
  return CallOut(callback, u"NotifyAddProgram", ShimBusResponse::AddedProgram, arguments);
}

}  // namespace uishim
