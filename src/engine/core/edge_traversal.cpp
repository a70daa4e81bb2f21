// The edge-traversal flags of a pushed copy, from the Windows Firewall's rules.
#include "engine/core/ptx_core.h"

#include "firecore/windows_firewall_items.h"
#include "shared/logging/fennrock_logger.h"

#include <atlbase.h>
#include <netfw.h>

namespace {

constexpr DWORD kFirstVersionWithPolicy2 = 600;

}  // namespace

// Sets each rule's edgeTraversal and m_dwEnableTeredo on the given settings, and refills
// m_edgeTraversalApps. Below version 600, or when a firewall object cannot be obtained, nothing is
// changed.
void CPTXCore::ScanEdgeTraversalRules(CPTXSettings& settings) {
  if (m_osVersion < kFirstVersionWithPolicy2) return;
  // m_winFwLock is held through all the COM calls.
  Fennrock::CSectionLock guard(m_winFwLock.Get());
  CComPtr<INetFwPolicy2> policy;
  HRESULT hr = wfw::Got(policy.CoCreateInstance(CLSID_NetFwPolicy2, nullptr, CLSCTX_ALL), policy);
  if (FAILED(hr)) {
    CFireCore::Log(4, u"Failed to create object of NetFwPolicy2: 0x%x %s", hr, Fennrock::FormatSystemMessage(hr));
    return;
  }
  CComPtr<INetFwRules> rules;
  hr = wfw::Got(policy->get_Rules(&rules), rules);
  if (FAILED(hr)) {
    CFireCore::Log(4, u"INetFwPolicy2::get_Rules() returned error: 0x%x %s", hr, Fennrock::FormatSystemMessage(hr));
    return;
  }
  CComPtr<IUnknown> unknown;
  hr = wfw::Got(rules->get__NewEnum(&unknown), unknown);
  if (FAILED(hr)) {
    CFireCore::Log(4, u"INetFwRules::get__NewEnum() returned error: 0x%x %s", hr, Fennrock::FormatSystemMessage(hr));
    return;
  }
  CComPtr<IEnumVARIANT> enumerator;
  if (FAILED(unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&enumerator))) || !enumerator) return;

  // The old results are reset only once the enumerator exists, so an early failure keeps them.
  m_edgeTraversalApps.clear();
  settings.m_dwEnableTeredo = 0;
  // Full-permission rules start with edge traversal on; the others get it only from a matching
  // firewall rule.
  for (const auto& appRule : settings.appRules) appRule->edgeTraversal = appRule->permission == PERMISSION_FULL ? 1 : 0;

  for (;;) {
    CComVariant item;
    ULONG fetched = 0;
    // The loop ends at the first result other than S_OK, which includes S_FALSE at the end of the
    // list.
    if (enumerator->Next(1, &item, &fetched) != S_OK || fetched == 0) break;
    // An element that is no dispatch object and cannot become one is not a rule.
    if (item.vt != VT_DISPATCH && FAILED(VariantChangeType(&item, &item, 0, VT_DISPATCH))) continue;
    CComPtr<INetFwRule> rule;
    if (item.pdispVal == nullptr ||
        FAILED(item.pdispVal->QueryInterface(__uuidof(INetFwRule), reinterpret_cast<void**>(&rule))) || !rule)
      continue;
    // Only firewall rules that are both enabled and allow edge traversal count.
    if (!wfw::Flag(rule.p, &INetFwRule::get_Enabled) || !wfw::Flag(rule.p, &INetFwRule::get_EdgeTraversal)) continue;
    // Any such rule turns the teredo flag on, even one with no application name.
    settings.m_dwEnableTeredo = 1;
    const std::u16string application = wfw::Text(rule.p, &INetFwRule::get_ApplicationName);
    if (application.empty()) continue;
    m_edgeTraversalApps.insert(application);
  }
  // The set compares paths without regard to case: one look-up per application rule.
  for (const auto& appRule : settings.appRules) {
    if (m_edgeTraversalApps.count(appRule->path) != 0) appRule->edgeTraversal = 1;
  }
}
