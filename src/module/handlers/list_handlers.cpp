// The four rule lists the interface edits row by row: programs, system services and
// ports, reputation entries and network addresses. Modifying requests call one facade
// method each; Refresh requests only ask the facade, whose own publication answers them.
#include "module/handlers/handler_steps.h"
#include "module/ptxif/ptx_if.h"
#include "module/requests/list_payloads.h"

namespace Tavin {

using namespace handlers;

namespace {

// A list's Refresh: its request text, COM, and the facade asked to publish the list.
DWORD AskForList(const char16_t* function, const char16_t* request, const char16_t* failed,
                 DWORD (*ask)(PtxIf::Facade), const PtxIf::Facade& settings) {
  // The request text is logged before COM is entered, so it reaches the log even when EnterCom
  // fails.
  ETW_LOG(1, kPtxModuleImplSource, function, request);
  ComInitGuard com;
  // A failed EnterCom returns MODULE_STATUS_INVALID_PARAMETER without calling ask, so the facade
  // is never reached without COM; com stays in scope until ask has returned.
  if (!EnterCom(com, function)) return MODULE_STATUS_INVALID_PARAMETER;
  // The facade's status is the handler's result as it stands: success is returned silently, and
  // anything else is first logged with failed as the format.
  const DWORD status = ask(settings);
  if (status != MODULE_STATUS_SUCCESS) ETW_LOG(4, kPtxModuleImplSource, function, failed, status);
  return status;
}

// The ten values of a system-service rule, in the facade's order.
struct ServiceArguments {
  // name is not in ReadServiceRest's list; each service handler reads it itself with GetSSName
  // before anything else.
  ATL::CComVariant name = TextArgument();
  ATL::CComVariant enabled = FlagArgument();
  ATL::CComVariant category = TextArgument();
  ATL::CComVariant tcpLocal = TextArgument();
  ATL::CComVariant udpLocal = TextArgument();
  // tcpRemote and udpRemote have no getter anywhere: Add passes their defaults on, and Update
  // clears them before passing them on.
  ATL::CComVariant tcpRemote = TextArgument();
  ATL::CComVariant udpRemote = TextArgument();
  ATL::CComVariant notes = TextArgument();
  ATL::CComVariant networkType = NumberArgument();
  ATL::CComVariant forward = FlagArgument();
};

// The values after the name, in reading order.
bool ReadServiceRest(CAddPortsAndSysServPayload& payload, ServiceArguments& in) {
  using P = CAddPortsAndSysServPayload;
  // Each pair joins a getter with the variant it fills, in the facade's order minus the name and
  // the two remote lists. The Update handler passes its own payload here, which compiles only
  // because it binds to CAddPortsAndSysServPayload&.
  return ReadArguments<P>(payload, {{&P::GetSSEnableSetting, &in.enabled},
                                    {&P::GetSSCategory, &in.category},
                                    {&P::GetTCPLocalPort, &in.tcpLocal},
                                    {&P::GetUDPLocalPort, &in.udpLocal},
                                    {&P::GetSSDescription, &in.notes},
                                    {&P::GetvNetworkType, &in.networkType},
                                    {&P::GetFwdPortActivitySetting, &in.forward}});
}

// The six values of an address rule; "IsIpV4" must be there but is not passed on.
struct AddressArguments {
  // notes is first here and first among the address values in both facade calls, after Edit's id.
  ATL::CComVariant notes = TextArgument();
  ATL::CComVariant type = NumberArgument();
  ATL::CComVariant first = TextArgument();
  ATL::CComVariant last = TextArgument();
  ATL::CComVariant trust = NumberArgument();
  ATL::CComVariant expires = NumberArgument();
};

// Shared by Add and Edit; Edit's payload must bind to CAddNetConnectionPayload& for that call to
// compile. A false result means a getter failed, and the caller then answers nullopt.
bool ReadAddress(CAddNetConnectionPayload& payload, AddressArguments& in) {
  // Declared here rather than in AddressArguments, so whatever IsIPV4Conn stores is destroyed on
  // return and neither facade call can take it.
  ATL::CComVariant ipv4 = FlagArgument();
  using P = CAddNetConnectionPayload;
  // Seven getters fill six members: the third pair fills the local ipv4.
  return ReadArguments<P>(payload, {{&P::GetNotes, &in.notes},
                                    {&P::GetIPType, &in.type},
                                    {&P::IsIPV4Conn, &ipv4},
                                    {&P::GetStartAddress, &in.first},
                                    {&P::GetEndAddress, &in.last},
                                    {&P::GetNetworkType, &in.trust},
                                    {&P::GetExpiresInDays, &in.expires}});
}

}  // namespace

// ---- programs -------------------------------------------------------------------------------
DWORD PtxModuleImpl::AddProgInternetConn(const std::shared_ptr<Message>& message) {
  // The handler's fixed parts for RunRequest: its qualified name, a status, the invalid-parameter
  // message and the facade failure format with %lu for the code; being static constexpr, it is
  // built once and shared by every call.
  static constexpr RequestTexts kTexts{u"Tavin::PtxModuleImpl::AddProgInternetConn", MODULE_STATUS_INVALID_PARAMETER,
                                       kInvalidParameter, u"FirewallAddProgInternetConn failed: %lu"};
  using P = CAddProgInternetConnPayload;
  // The lambda yields nullopt only when a payload read fails, and otherwise the facade's own
  // status, so RunRequest can tell the two apart.
  return RunRequest<P>(*message, kTexts, [this](P& payload) -> std::optional<DWORD> {
    // file starts as text and the other three as numbers, each from its typed default, before any
    // getter runs.
    ATL::CComVariant file = TextArgument(), permission = NumberArgument(), scope = NumberArgument(),
                     linkward = NumberArgument();
    // The four getters fill file, permission, scope and linkward; a false here skips the facade
    // call, so a partly read request changes nothing.
    if (!ReadArguments<P>(payload, {{&P::GetProgramFilePath, &file},
                                    {&P::GetProgramPermission, &permission},
                                    {&P::GetProgramScope, &scope},
                                    {&P::GetProgramIPReputationn, &linkward}}))
      return std::nullopt;
    // Arguments go by position and are all CComVariant, so the compiler cannot catch two swapped;
    // the order must match FirewallAddProgInternetConn's parameters.
    return PtxIf::FirewallAddProgInternetConn(file, permission, scope, linkward, m_HvFwSettings);
  });
}

// Same shape as Add, except that the rule is named by a numeric id from GetProgramID instead of a
// file path.
DWORD PtxModuleImpl::EditProgInternetConn(const std::shared_ptr<Message>& message) {
  static constexpr RequestTexts kTexts{u"Tavin::PtxModuleImpl::EditProgInternetConn", MODULE_STATUS_INVALID_PARAMETER,
                                       kInvalidParameter, u"FirewallEditProgInternetConn failed: %lu"};
  using P = CEditProgInternetConnPayload;
  return RunRequest<P>(*message, kTexts, [this](P& payload) -> std::optional<DWORD> {
    ATL::CComVariant id = NumberArgument(), permission = NumberArgument(), scope = NumberArgument(),
                     linkward = NumberArgument();
    if (!ReadArguments<P>(payload, {{&P::GetProgramID, &id},
                                    {&P::GetProgramPermission, &permission},
                                    {&P::GetProgramScope, &scope},
                                    {&P::GetProgramIPReputationn, &linkward}}))
      return std::nullopt;
    // id takes the file path's place as the first facade argument; permission, scope and linkward
    // follow in Add's order.
    return PtxIf::FirewallEditProgInternetConn(id, permission, scope, linkward, m_HvFwSettings);
  });
}

// Delete reads one list of ids and hands it whole to the facade; the list is not checked here, so
// an empty one is passed on as it comes.
DWORD PtxModuleImpl::DeleteProgInternetConn(const std::shared_ptr<Message>& message) {
  static constexpr RequestTexts kTexts{u"Tavin::PtxModuleImpl::DeleteProgInternetConn",
                                       MODULE_STATUS_INVALID_PARAMETER, kInvalidParameter,
                                       u"DeleteProgInternetConn failed: %lu"};
  using P = CDeleteProgInternetConnPayload;
  return RunRequest<P>(*message, kTexts, [this](P& payload) -> std::optional<DWORD> {
    ATL::CComVariant ids = IdListArgument();
    // A single getter needs no ReadArguments table; its false alone turns into nullopt.
    if (!payload.GetProgramIDS(&ids)) return std::nullopt;
    return PtxIf::FirewallDeleteProgInternetConn(ids, m_HvFwSettings);
  });
}

// The message is unused and the facade gets only m_HvFwSettings, so what it publishes cannot be a
// reply tied to this particular request.
DWORD PtxModuleImpl::RefreshProgInternetConn(const std::shared_ptr<Message>&) {
  return AskForList(u"Tavin::PtxModuleImpl::RefreshProgInternetConn",
                    u"Request to have the Program internet connection Setting published",
                    u"PublishFirewallPGIConnectionSettings failed: %lu", PtxIf::PublishFirewallPGIConnectionSettings,
                    m_HvFwSettings);
}

// ---- system services and ports ----------------------------------------------------------
DWORD PtxModuleImpl::AddPortsAndSystemServices(const std::shared_ptr<Message>& message) {
  // Like the program handlers, these texts carry MODULE_STATUS_INVALID_PARAMETER; the Linkward and
  // address handlers below carry MODULE_STATUS_UNSUCCESSFUL instead.
  static constexpr RequestTexts kTexts{u"Tavin::PtxModuleImpl::AddPortsAndSystemServices",
                                       MODULE_STATUS_INVALID_PARAMETER, kInvalidParameter,
                                       u"AddFirewallPortsAndSystemServices failed: %lu"};
  using P = CAddPortsAndSysServPayload;
  return RunRequest<P>(*message, kTexts, [this](P& payload) -> std::optional<DWORD> {
    // A new service has no remote ports: its remote lists stay empty texts.
    ServiceArguments in;
    // || stops at the first failure: a missing name skips every other read and the facade call.
    if (!payload.GetSSName(&in.name) || !ReadServiceRest(payload, in)) return std::nullopt;
    // Eleven arguments by position: tcpRemote and udpRemote sit between the local ports and the
    // notes, where the facade expects them.
    return PtxIf::AddFirewallPortsAndSystemServices(in.name, in.enabled, in.category, in.tcpLocal, in.udpLocal,
                                                    in.tcpRemote, in.udpRemote, in.notes, in.networkType, in.forward,
                                                    m_HvFwSettings);
  });
}

// Differs from Add in three ways: a numeric id is read, the remote port variants are cleared, and
// the update call is used.
DWORD PtxModuleImpl::UpdatePortsAndSystemServices(const std::shared_ptr<Message>& message) {
  static constexpr RequestTexts kTexts{u"Tavin::PtxModuleImpl::UpdatePortsAndSystemServices",
                                       MODULE_STATUS_INVALID_PARAMETER, kInvalidParameter,
                                       u"UpdateFirewallPortsAndSystemServices failed: %lu"};
  using P = CUpdatePortsAndSysServPayload;
  return RunRequest<P>(*message, kTexts, [this](P& payload) -> std::optional<DWORD> {
    ServiceArguments in;
    // The request carries no remote ports: none given (VT_EMPTY) leaves the service's as
    // they are, where empty texts would wipe them.
    in.tcpRemote.Clear();
    in.udpRemote.Clear();
    // id is read between the name and the rest; any one failed read returns nullopt and the stored
    // service is left as it was.
    ATL::CComVariant id = NumberArgument();
    if (!payload.GetSSName(&in.name) || !payload.GetPortsysId(&id) || !ReadServiceRest(payload, in))
      return std::nullopt;
    // id leads, then the same ten values as Add, with the two remote variants still VT_EMPTY.
    return PtxIf::UpdateFirewallPortsAndSystemServices(id, in.name, in.enabled, in.category, in.tcpLocal, in.udpLocal,
                                                       in.tcpRemote, in.udpRemote, in.notes, in.networkType,
                                                       in.forward, m_HvFwSettings);
  });
}

// GetPortsysId serves both the single id in Update and this list of ids; the variant starts as
// NumberArgument there and as IdListArgument here.
DWORD PtxModuleImpl::DeletePortsAndSystemServices(const std::shared_ptr<Message>& message) {
  static constexpr RequestTexts kTexts{u"Tavin::PtxModuleImpl::DeletePortsAndSystemServices",
                                       MODULE_STATUS_INVALID_PARAMETER, kInvalidParameter,
                                       u"DeleteFirewallPortsAndSystemServices failed: %lu"};
  using P = CDeletePortsAndSysServPayload;
  return RunRequest<P>(*message, kTexts, [this](P& payload) -> std::optional<DWORD> {
    ATL::CComVariant ids = IdListArgument();
    if (!payload.GetPortsysId(&ids)) return std::nullopt;
    return PtxIf::DeleteFirewallPortsAndSystemServices(ids, m_HvFwSettings);
  });
}

// Same steps as the program list's Refresh, with the facade's service-and-port read as ask; the
// message is again unused.
DWORD PtxModuleImpl::RefreshPortsAndSystemServices(const std::shared_ptr<Message>&) {
  return AskForList(u"Tavin::PtxModuleImpl::RefreshPortsAndSystemServices",
                    u"Request to have the Ports ans SystemService Setting published",
                    u"GetFirewallPortsAndSystemServiceSettings failed: %lu",
                    PtxIf::GetFirewallPortsAndSystemServiceSettings, m_HvFwSettings);
}

// ---- reputation entries ("Linkward") ------------------------------------------------------
DWORD PtxModuleImpl::SetLinkward(const std::shared_ptr<Message>& message) {
  // Same invalid-parameter message as the other lists, but the status carried here is
  // MODULE_STATUS_UNSUCCESSFUL.
  static constexpr RequestTexts kTexts{u"Tavin::PtxModuleImpl::SetLinkward", MODULE_STATUS_UNSUCCESSFUL,
                                       kInvalidParameter, u"SetLinkward failed: %lu"};
  using P = CSetLinkwardPayload;
  return RunRequest<P>(*message, kTexts, [this](P& payload) -> std::optional<DWORD> {
    // enabled starts as the integer 0 rather than as FlagArgument(); IsLinkwardEnable then reads
    // into it.
    ATL::CComVariant enabled(0);
    if (!payload.IsLinkwardEnable(&enabled)) return std::nullopt;
    // The only Linkward call without an id: the facade gets just the switch value and the
    // settings.
    return PtxIf::SetFirewallLinkward(enabled, m_HvFwSettings);
  });
}

DWORD PtxModuleImpl::EditLinkward(const std::shared_ptr<Message>& message) {
  static constexpr RequestTexts kTexts{u"Tavin::PtxModuleImpl::EditLinkward", MODULE_STATUS_UNSUCCESSFUL,
                                       kInvalidParameter, u"EditLinkward failed: %lu"};
  using P = CEditLinkwardPayload;
  return RunRequest<P>(*message, kTexts, [this](P& payload) -> std::optional<DWORD> {
    // id names the entry and block carries its action as a flag; both must be read before the
    // facade is called.
    ATL::CComVariant id = NumberArgument(), block = FlagArgument();
    if (!ReadArguments<P>(payload, {{&P::GetNetSSID, &id}, {&P::GetLinkwardAction, &block}})) return std::nullopt;
    return PtxIf::EditFirewallLinkward(id, block, m_HvFwSettings);
  });
}

DWORD PtxModuleImpl::DeleteLinkward(const std::shared_ptr<Message>& message) {
  static constexpr RequestTexts kTexts{u"Tavin::PtxModuleImpl::DeleteLinkward", MODULE_STATUS_UNSUCCESSFUL,
                                       kInvalidParameter, u"DeleteLinkward failed: %lu"};
  using P = CDeleteLinkwardPayload;
  return RunRequest<P>(*message, kTexts, [this](P& payload) -> std::optional<DWORD> {
    ATL::CComVariant ids = IdListArgument();
    // GetNetSSIDs reads the list form, where Edit uses GetNetSSID for a single id.
    if (!payload.GetNetSSIDs(&ids)) return std::nullopt;
    return PtxIf::DeleteFirewallLinkward(ids, m_HvFwSettings);
  });
}

// Refresh for Linkward entries: ask is PublishFirewallLinkwardSettings, and the message is unused.
DWORD PtxModuleImpl::RefreshLinkward(const std::shared_ptr<Message>&) {
  return AskForList(u"Tavin::PtxModuleImpl::RefreshLinkward", u"Request to have the Link Ward Setting published",
                    u"PublishFirewallLinkwardSettings failed: %lu", PtxIf::PublishFirewallLinkwardSettings,
                    m_HvFwSettings);
}

// ---- network addresses -------------------------------------------------------------------
DWORD PtxModuleImpl::AddNetworkConnection(const std::shared_ptr<Message>& message) {
  static constexpr RequestTexts kTexts{u"Tavin::PtxModuleImpl::AddNetworkConnection", MODULE_STATUS_UNSUCCESSFUL,
                                       kInvalidParameter, u"AddFirewallNetworkConnection failed: %lu"};
  using P = CAddNetConnectionPayload;
  return RunRequest<P>(*message, kTexts, [this](P& payload) -> std::optional<DWORD> {
    // AddressArguments and ReadAddress are shared with Edit, so a new address value has to be
    // added to both handlers' facade calls.
    AddressArguments in;
    if (!ReadAddress(payload, in)) return std::nullopt;
    // ipv4 is not among these: six values and the settings, in AddressArguments' order.
    return PtxIf::AddFirewallNetworkConnection(in.notes, in.type, in.first, in.last, in.trust, in.expires,
                                               m_HvFwSettings);
  });
}

DWORD PtxModuleImpl::EditNetworkConnection(const std::shared_ptr<Message>& message) {
  static constexpr RequestTexts kTexts{u"Tavin::PtxModuleImpl::EditNetworkConnection", MODULE_STATUS_UNSUCCESSFUL,
                                       kInvalidParameter, u"EditFirewallNetworkConnection failed: %lu"};
  using P = CEditNetConnectionPayload;
  return RunRequest<P>(*message, kTexts, [this](P& payload) -> std::optional<DWORD> {
    ATL::CComVariant id = NumberArgument();
    AddressArguments in;
    // The unique id is read first; if it is missing, ReadAddress never runs.
    if (!payload.GetUniqueID(&id) || !ReadAddress(payload, in)) return std::nullopt;
    // id leads, then Add's six values in the same order.
    return PtxIf::EditFirewallNetworkConnection(id, in.notes, in.type, in.first, in.last, in.trust, in.expires,
                                                m_HvFwSettings);
  });
}

DWORD PtxModuleImpl::DeleteNetworkConnection(const std::shared_ptr<Message>& message) {
  static constexpr RequestTexts kTexts{u"Tavin::PtxModuleImpl::DeleteNetworkConnection", MODULE_STATUS_UNSUCCESSFUL,
                                       kInvalidParameter, u"DeleteFirewallNetworkConnection failed: %lu"};
  using P = CDeleteNetConnectionPayload;
  return RunRequest<P>(*message, kTexts, [this](P& payload) -> std::optional<DWORD> {
    ATL::CComVariant ids = IdListArgument();
    // GetUniqueIDs takes the whole list, where Edit's GetUniqueID reads one id.
    if (!payload.GetUniqueIDs(&ids)) return std::nullopt;
    return PtxIf::DeleteFirewallNetworkConnection(ids, m_HvFwSettings);
  });
}

// The message is unused; ask here is GetFirewallNetConnSettings.
DWORD PtxModuleImpl::RefreshNetworkConnection(const std::shared_ptr<Message>&) {
  return AskForList(u"Tavin::PtxModuleImpl::RefreshNetworkConnection",
                    u"Request to have the RefreshNetworkConnection Setting published",
                    u"GetFirewallNetConnSettings failed: %lu", PtxIf::GetFirewallNetConnSettings, m_HvFwSettings);
}

}  // namespace Tavin
