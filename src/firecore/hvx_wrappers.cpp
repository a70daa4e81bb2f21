/*
 * Holds the shared state behind the firewall core wrappers: a process-wide count of held
 * interfaces that a caller can wait on until it reaches zero, a per-thread count of failed
 * obtains, and a failure logger that names the core status. The wrapper classes register the point
 * product with the core and subscribe the control to core events. They load managers, builders,
 * tables and configuration through Obtain, each with a label for the call, and bind the content
 * driver. Registration flags are cleared on release.
 */
#include "firecore/hvx_wrappers.h"

#include "firecore/fire_core_log.h"
#include "firecore/fire_status.h"
#include "shared/logging/logging.h"

#include <win32/base/no_destructor.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

constexpr WCHAR kContentDriver[] = u"zelids.sys";
// Because this is thread_local, each thread sees only its own failure count.
thread_local unsigned obtainFailures = 0;

struct HeldInterfaces {
  std::mutex lock;
  std::condition_variable none;
  unsigned count = 0;
};

// Never destroyed: wrappers released while the process exits still count themselves out.
HeldInterfaces& Held() {
  static plat::NoDestructor<HeldInterfaces> held;
  return *held;
}

}  // namespace

void CountHvxHold(bool held) {
  HeldInterfaces& all = Held();
  std::lock_guard guard(all.lock);
  if (held) {
    ++all.count;
  } else if (--all.count == 0) {
    all.none.notify_all();
  }
}

bool WaitUntilNoHvxHeld(DWORD timeoutMs) {
  HeldInterfaces& all = Held();
  std::unique_lock guard(all.lock);
  // The predicate covers a count that is already zero and spurious wakeups; the result is false
  // only when the timeout passes with interfaces still held.
  return all.none.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return all.count == 0; });
}

unsigned HvxHeldInterfaces() {
  HeldInterfaces& all = Held();
  std::lock_guard guard(all.lock);
  // This is a snapshot; the count can change as soon as the lock is released.
  return all.count;
}

void LogHvxCallFailure(LPCWSTR operation, FWSTATUS status) {
  ETW_LOG(4, kFireCoreLogFile, u"CFireCore::CHvxBase", u"%s failed: 0x%x [%s]", operation, status,
          FireStatusName(status));
}

unsigned HvxObtainFailures() { return obtainFailures; }
void CountHvxObtainFailure() { ++obtainFailures; }

void CHvxPointProduct::Release() {
  // Unregisters only what this wrapper registered, and only while the interface is still held.
  if (m_registered && Get() != nullptr) Get()->Unregister(&m_pointProductId, 1);
  m_registered = false;
  CHvxBase::Release();
}

int CHvxPointProduct::Register(CHvxControl& control, const GUID& pointProductId) {
  if (Get() == nullptr) return 0;
  m_pointProductId = pointProductId;
  const FWSTATUS status = Get()->Register(control.Put(), &IID_HvxFireControl, &pointProductId);
  // Success also needs a control to have been returned; a success status with no control is still
  // logged and treated as failure.
  if (status == FWSTATUS_SUCCESS && control) {
    m_registered = true;
    return 1;
  }
  LogHvxCallFailure(u"HvxFire::Register", status);
  // Drops any control the call left behind, so a failed Register leaves it empty.
  control.Release();
  return 0;
}

void CHvxControl::Release() {
  // Only the flag is cleared; nothing is unregistered here.
  m_notificationsRegistered = false;
  CHvxBase::Release();
}

int CHvxControl::RegisterForNotifications(HvxFire::IPointProductNotify* sink) {
  if (Get() == nullptr) return 0;
  const FWSTATUS status = Get()->RegisterForNotifications(sink, &GUID_FIRECORE_EVENTS);
  // The flag is set only on success and is left untouched on failure.
  if (status != FWSTATUS_SUCCESS) {
    LogHvxCallFailure(u"HvxFire::IHvxControl::RegisterForNotifications", status);
    return 0;
  }
  m_notificationsRegistered = true;
  return 1;
}

int CHvxPolicyManager::Load(HvxFire::IControl* control) {
  // Each Load passes Obtain a label for the call, the source interface, the core's getter and its
  // extra argument if there is one.
  return Obtain(u"HvxFire::IHvxControl::GetPolicyManager", control, &HvxFire::IControl::GetPolicyManager,
                &IID_HvxFirePolicyManager);
}

int CHvxPolicyBuilder::Load(HvxFire::IPolicyManager* manager) {
  return Obtain(u"HvxFire::IPolicyManager::GetPolicyBuilder", manager, &HvxFire::IPolicyManager::GetPolicyBuilder);
}

int CHvxRuleBuilder::Load(HvxFire::IPolicyManager* manager) {
  return Obtain(u"HvxFire::IPolicyManager::GetRuleBuilder", manager, &HvxFire::IPolicyManager::GetRuleBuilder);
}

int CHvxPolicyIterator::Load(HvxFire::IPolicyManager* manager, const GUID& policyUid) {
  return Obtain(u"HvxFire::IPolicyManager::GetPolicyIterator", manager, &HvxFire::IPolicyManager::GetPolicyIterator,
                &policyUid);
}

int CHvxPolicyList::Load(HvxFire::IPolicyManager* manager, DWORD policyType) {
  return Obtain(u"HvxFire::IPolicyManager::GetExistingPolicyList", manager,
                &HvxFire::IPolicyManager::GetExistingPolicyList, policyType);
}

int CHvxGlobalConfig::Load(HvxFire::IControl* control) {
  return Obtain(u"HvxFire::IHvxControl::GetGlobalConfigAndStateInfo", control,
                &HvxFire::IControl::GetGlobalConfigAndStateInfo, &IID_HvxFireGlobalConfigAndStateInfo);
}

int CHvxGlobalConfigBuilder::Load(HvxFire::IControl* control) {
  return Obtain(u"HvxFire::IHvxControl::GetGlobalConfigBuilder", control, &HvxFire::IControl::GetGlobalConfigBuilder,
                &IID_HvxFireGlobalConfigBuilder);
}

int CHvxIpConfigChanged::Load(HvxFire::IControl* control) {
  return Obtain(u"GetIpConfigChanged with GUID_FIRECORE_EVENTS", control, &HvxFire::IControl::GetIpConfigChanged,
                &GUID_FIRECORE_EVENTS);
}

int CHvxConnectionTable::Load(HvxFire::IControl* control) {
  return Obtain(u"HvxFire::IHvxControl::GetConnectionTable", control, &HvxFire::IControl::GetConnectionTable,
                &IID_HvxFireConnectionTable);
}

int CHvxOpenedEndpointTable::Load(HvxFire::IControl* control) {
  return Obtain(u"HvxFire::IHvxControl::GetOpenedEndpointTable", control, &HvxFire::IControl::GetOpenedEndpointTable,
                &IID_HvxFireOpenedEndpointTable);
}

FWSTATUS CHvxHidLinkContentControl::Bind(HvxFire::IHidLinkLoad* link) {
  const FWSTATUS status = link->Bind(kContentDriver, Put());
  // On failure the wrapper is released, so it holds nothing from a failed Bind.
  if (status != FWSTATUS_SUCCESS) Release();
  return status;
}
