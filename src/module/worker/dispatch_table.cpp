// The dispatch table: the 35 message names the module answers and their handlers. Rows
// 3 and 4 share a handler, and so do rows 33 and 34.
#include "module/worker/ptx_module_impl.h"

namespace Tavin {

// Fills m_handlers from kRows plus one extra entry, and initialize subscribes every key the map
// ends up holding, so adding a row here both routes and subscribes a name. insert_or_assign makes
// a second call overwrite each entry instead of failing, which also replaces any row a test
// swapped in.
void PtxModuleImpl::buildHandlerTable() {
  using Member = DWORD (PtxModuleImpl::*)(const std::shared_ptr<Message>&);
  // A literal type, so the table can be a static constexpr array; each name becomes the map's
  // std::u16string key only when it is inserted.
  struct Row {
    const char16_t* name;
    Member handler;
  };
  // Two handlers take two names each: refresh_state answers RefreshState and
  // ProtectionStatusChange, and UnloadFWModule answers UI_CONTAINER.DESTROY_WINDOW and UIClosed.
  // The map keys stay unique because each name appears once.
  static constexpr Row kRows[] = {
      {u"Core.Firewall.ChangeState", &PtxModuleImpl::change_state},
      {u"Core.Firewall.SetState", &PtxModuleImpl::SetState},
      {u"Core.Firewall.RefreshState", &PtxModuleImpl::refresh_state},
      {u"Core.Firewall.ProtectionStatusChange", &PtxModuleImpl::refresh_state},
      {u"Core.Firewall.HIPS.State", &PtxModuleImpl::hips_state},
      {u"Core.Firewall.UpdateTrafficController", &PtxModuleImpl::SetSecurityLevelSetting},
      {u"Core.Firewall.RefreshTrafficController", &PtxModuleImpl::RefreshSecurityLevel},
      {u"Core.Firewall.UpdateSmartAdvice", &PtxModuleImpl::SetSmartAdviceSetting},
      {u"Core.Firewall.RefreshSmartAdvice", &PtxModuleImpl::RefreshSmartAdviceSetting},
      {u"Core.Firewall.SetHistory", &PtxModuleImpl::SetHistorySetting},
      {u"Core.Firewall.RefreshHistory", &PtxModuleImpl::RefreshHistorySetting},
      {u"Core.Firewall.SetIntrusionDetection", &PtxModuleImpl::SetIntrusionDetection},
      {u"Core.Firewall.RefreshIntrusionDetection", &PtxModuleImpl::RefreshIntrusionDetection},
      {u"Core.Firewall.AddProgramInternetConnection", &PtxModuleImpl::AddProgInternetConn},
      {u"Core.Firewall.EditProgramInternetConnection", &PtxModuleImpl::EditProgInternetConn},
      {u"Core.Firewall.DeleteProgramInternetConnection", &PtxModuleImpl::DeleteProgInternetConn},
      {u"Core.Firewall.RefreshProgramInternetConnection", &PtxModuleImpl::RefreshProgInternetConn},
      {u"Core.Firewall.AddPortsAndSystemServices", &PtxModuleImpl::AddPortsAndSystemServices},
      {u"Core.Firewall.UpdatePortsAndSystemServices", &PtxModuleImpl::UpdatePortsAndSystemServices},
      {u"Core.Firewall.DeletePortsAndSystemServices", &PtxModuleImpl::DeletePortsAndSystemServices},
      {u"Core.Firewall.RefreshPortsAndSystemServices", &PtxModuleImpl::RefreshPortsAndSystemServices},
      {u"Core.Firewall.SetLinkward", &PtxModuleImpl::SetLinkward},
      {u"Core.Firewall.EditLinkward", &PtxModuleImpl::EditLinkward},
      {u"Core.Firewall.DeleteLinkward", &PtxModuleImpl::DeleteLinkward},
      {u"Core.Firewall.RefreshLinkward", &PtxModuleImpl::RefreshLinkward},
      {u"Core.Firewall.AddNetworkConnection", &PtxModuleImpl::AddNetworkConnection},
      {u"Core.Firewall.EditNetworkConnection", &PtxModuleImpl::EditNetworkConnection},
      {u"Core.Firewall.DeleteNetworkConnection", &PtxModuleImpl::DeleteNetworkConnection},
      {u"Core.Firewall.RefreshNetworkConnection", &PtxModuleImpl::RefreshNetworkConnection},
      {u"Core.Firewall.RestoreDefaults", &PtxModuleImpl::RestoreDefaults},
      {u"Core.Firewall.RefreshDefaultSettings", &PtxModuleImpl::RefreshDefaultsSettings},
      {u"UI_CONTAINER.DESTROY_WINDOW", &PtxModuleImpl::UnloadFWModule},
      {u"Core.Firewall.UIClosed", &PtxModuleImpl::UnloadFWModule},
      {u"Core.Firewall.UIOpened", &PtxModuleImpl::SetFWUIOpened},
  };
  // Each entry is a lambda holding this and its own copy of the member pointer, called through
  // ->*, so it must not run after the module is destroyed.
  for (const Row& row : kRows)
    m_handlers.insert_or_assign(row.name, [this, member = row.handler](const std::shared_ptr<Message>& message) {
      return (this->*member)(message);
    });
  // Row 5 reads the property, not the message.
  m_handlers.insert_or_assign(u"Core.Protection.IgnoreFirewall", [this](const std::shared_ptr<Message>&) {
    // The delivered message is ignored; the handler reads the property by name, the same call
    // start makes for the initial value.
    return onPropertyIgnoreFirewallAlert(u"Core.Protection.IgnoreFirewall");
  });
}

}  // namespace Tavin
