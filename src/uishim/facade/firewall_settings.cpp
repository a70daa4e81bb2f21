// The facade's life: construction (the logger's identity, sockets, whether the process
// runs as a guest), release (the pictures' folder, the surrogate's registration), the
// callback, and the interfaces beside the scripted one.
#include "uishim/facade/firewall_settings.h"

#include "shared/logging/logging.h"
#include "shared/net/winsock_init.h"
#include "shared/suite/token_groups.h"
#include "uishim/config/shim_process.h"
#include "uishim/images/temp_folder.h"
#include "uishim/tasks/shim_request.h"

#include <memory>
#include <optional>
#include <vector>

namespace uishim {
namespace {

// Whether the process token lists the built-in Guests group (S-1-5-32-546), whatever its
// attributes; empty when the token or its groups cannot be read.
std::optional<bool> TokenHasGuests() {
  const BuiltinGroupMembership guests = ReadBuiltinGroupMembership(DOMAIN_ALIAS_RID_GUESTS);
  switch (guests.outcome) {
    case BuiltinGroupMembership::kTokenNotOpened:
    case BuiltinGroupMembership::kGroupsNotRead:
      return std::nullopt;
    case BuiltinGroupMembership::kAbsent:
      break;
    case BuiltinGroupMembership::kPresent:
      return true;
  }
  return false;
}

}  // namespace

CFirewallSettings::~CFirewallSettings() {
  callback_.Release();
  for (ListCache& cache : caches_) cache.Clear();
}

HRESULT CFirewallSettings::FinalConstruct() {
  ETWLogging::SetLogIdentity(nullptr, u"PTX", ATL::_AtlBaseModule.GetModuleInstance(), nullptr, 0);
  static CPTXWinSockInit sockets;  // once per process, undone at exit
  EnterLibraryObject();
  if (const auto guest = TokenHasGuests()) SetGuestProcess(*guest);
  return S_OK;
}

void CFirewallSettings::FinalRelease() {
  // The pictures' folder goes with the last object of the library: others may still be
  // drawing into it. Without the common application-data folder there is no folder of
  // ours to remove (the relative "Temp" would name whatever the current folder holds).
  LeaveLibraryObject([] {
    if (const auto folder = ProductTempImageFolder()) DeleteFolderTree(*folder);
  });
  CAPIHelper::ReleaseGIT();
}

STDMETHODIMP CFirewallSettings::SetCallback(IDispatch* pdispCallback) {
  ObjectLock guard(m_critsec);
  if (pdispCallback != callback_) callback_ = pdispCallback;
  return S_OK;
}

ATL::CComPtr<IDispatch> CFirewallSettings::Callback() {
  ObjectLock guard(m_critsec);
  return callback_;
}

ATL::CComAutoCriticalSection& CFirewallSettings::ListLock(ShimList list) {
  switch (list) {
    case ShimList::Programs:
      return programsLock_;
    case ShimList::IPAddresses:
      return ipAddressesLock_;
    case ShimList::SystemServices:
      return systemServicesLock_;
    case ShimList::IntrusionDetection:
      return intrusionDetectionLock_;
    case ShimList::IPReputation:
      break;
  }
  return ipReputationLock_;
}

STDMETHODIMP CFirewallSettings::OnSettingChanged(ULONG mask) {
  ETW_LOG(3, kLog, u"CFirewallSettings::OnSettingChanged", u"Settings was changed with flag = %u", mask);
  return S_OK;
}

STDMETHODIMP CFirewallSettings::InterfaceSupportsErrorInfo(REFIID riid) {
  return riid == IID_IHvFWSettings ? S_OK : S_FALSE;
}

// The queued operations: the request goes to the task runner and the script's result
// object only acknowledges it; the outcome reaches the callback, or without one the bus.
STDMETHODIMP CFirewallSettings::as_SetState(VARIANT vbOn, VARIANT vReenable, VARIANT vtDisp, LONG*) {
  // The runner's refusal is logged there; the request goes with it.
  static_cast<void>(QueueRequest(SetStateTask, kSetStateAnswer,
                                 std::make_unique<ShimRequest>(this, std::initializer_list<const VARIANT*>{&vbOn, &vReenable}),
                                 Callback()));
  NotifySuccess(vtDisp);
  return S_OK;
}

HRESULT CFirewallSettings::QueueOperation(ULONG (*proc)(void*, IDispatch*), const ShimAnswer& answer,
                                          std::initializer_list<const VARIANT*> inputs, const VARIANT& vtDisp,
                                          LONG* plResult) {
  static_cast<void>(QueueRequest(proc, answer, std::make_unique<ShimRequest>(this, inputs), Callback()));
  if (plResult != nullptr) *plResult = 0;
  NotifySuccess(vtDisp);
  return S_OK;
}

STDMETHODIMP CFirewallSettings::as_GetProgramPermissions(VARIANT vtDisp, LONG* plResult) {
  return QueueOperation(ProgramListTask, kProgramListAnswer, {}, vtDisp, plResult);
}
STDMETHODIMP CFirewallSettings::as_AddProgram(VARIANT vsFilePath, VARIANT vlPermission, VARIANT vScope,
                                              VARIANT vlIPReputation, VARIANT vtDisp, LONG* plResult) {
  return QueueOperation(AddProgramTask, kAddProgramAnswer, {&vsFilePath, &vlPermission, &vScope, &vlIPReputation},
                        vtDisp, plResult);
}
STDMETHODIMP CFirewallSettings::as_GetIPAddresses(VARIANT vtDisp, LONG* plResult) {
  return QueueOperation(IPAddressesTask, kIPAddressesAnswer, {}, vtDisp, plResult);
}
STDMETHODIMP CFirewallSettings::as_GetSystemServices(VARIANT vtDisp, LONG* plResult) {
  return QueueOperation(SystemServicesTask, kSystemServicesAnswer, {}, vtDisp, plResult);
}
STDMETHODIMP CFirewallSettings::as_GetIntrusionDetection(VARIANT vtDisp, LONG* plResult) {
  return QueueOperation(IntrusionDetectionTask, kIntrusionDetectionAnswer, {}, vtDisp, plResult);
}
STDMETHODIMP CFirewallSettings::as_GetIPReputation(VARIANT vtDisp, LONG* plResult) {
  return QueueOperation(IPReputationTask, kIPReputationAnswer, {}, vtDisp, plResult);
}

}  // namespace uishim
