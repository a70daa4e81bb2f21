// The small owning wrappers of the firewall core's interfaces: each holds one interface
// pointer with one reference, gives it back when released or destroyed, and obtains it
// from the interface that hands it out, logging a failure at level 4 as
// "%s failed: 0x%x [%s]" (operation, status, status name). An obtaining call returns 1 on
// success and 0 on failure, which leaves the wrapper empty.
#pragma once

#include <hvxfire/hid_link.h>
#include <hvxfire/hvxfire.h>
#include <windows.h>

// Logs "%s failed: 0x%x [%s]" at level 4 for a failed core call.
void LogHvxCallFailure(LPCWSTR operation, FWSTATUS status);
// How many times the calling thread failed to obtain a core interface so far: a caller
// compares two readings to learn whether a step could not reach the core.
unsigned HvxObtainFailures();
void CountHvxObtainFailure();

// Counts the core interfaces wrappers hold in this process: each wrapper counts itself from
// the moment it hands out its slot until it is released.
void CountHvxHold(bool held);
// Waits until no wrapper of any thread holds a core interface, at most `timeoutMs` of real
// time; false when some are still held then. Unbinding the core waits for this before the
// library may go, so no thread is left holding an object of an unloaded library.
bool WaitUntilNoHvxHeld(DWORD timeoutMs);
unsigned HvxHeldInterfaces();

// One held interface of the core.
template <class Interface>
class CHvxBase {
 public:
  CHvxBase() = default;
  CHvxBase(const CHvxBase&) = delete;
  CHvxBase& operator=(const CHvxBase&) = delete;

  // Releases the held interface and empties the wrapper.
  virtual void Release() {
    if (Interface* held = m_p) {
      m_p = nullptr;
      held->Release();
    }
    if (m_counted) {
      m_counted = false;
      CountHvxHold(false);
    }
  }
  virtual ~CHvxBase() { CHvxBase::Release(); }

  Interface* Get() const { return m_p; }
  Interface* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

  // Empties the wrapper (through Release) and gives the address that receives a new one.
  Interface** Put() {
    Release();
    m_counted = true;
    CountHvxHold(true);
    return &m_p;
  }
  // Holds `other` too, with a reference of its own (nothing for null).
  void Share(Interface* other) {
    Interface** slot = Put();
    if (other != nullptr) other->AddRef();
    *slot = other;
  }

 protected:
  // Calls `get` with the address to fill and `args`; logs a failure under `operation`.
  template <class Source, class... Params, class... Args>
  int Obtain(LPCWSTR operation, Source* source, FWSTATUS (Source::*get)(Interface**, Params...), Args&&... args) {
    if (source == nullptr) {
      CountHvxObtainFailure();
      return 0;
    }
    const FWSTATUS status = (source->*get)(Put(), static_cast<Args&&>(args)...);
    return Checked(operation, status);
  }
  // 1 for success; else logs the failure, empties the wrapper and returns 0.
  int Checked(LPCWSTR operation, FWSTATUS status) {
    if (status == FWSTATUS_SUCCESS && m_p != nullptr) return 1;
    CountHvxObtainFailure();
    LogHvxCallFailure(operation, status);
    Release();
    return 0;
  }

 private:
  Interface* m_p = nullptr;
  bool m_counted = false;
};

class CHvxControl;

// The object the core library hands out, with whether the point product is registered.
class CHvxPointProduct final : public CHvxBase<HvxFire::IRegisterPointProduct> {
 public:
  // Unregisters first when registered (pointProductId, 1).
  void Release() override;
  ~CHvxPointProduct() override { CHvxPointProduct::Release(); }

  // Empties `control`, then registers `pointProductId` into it.
  int Register(CHvxControl& control, const GUID& pointProductId);
  bool IsRegistered() const { return m_registered; }

 private:
  bool m_registered = false;
  GUID m_pointProductId = GUID_NULL;
};

// The registered point product's control, with whether notifications are registered.
class CHvxControl final : public CHvxBase<HvxFire::IControl> {
 public:
  void Release() override;
  ~CHvxControl() override { CHvxControl::Release(); }

  // The core calls `sink` from here on, for the event class GUID_FIRECORE_EVENTS.
  int RegisterForNotifications(HvxFire::IPointProductNotify* sink);
  bool NotificationsRegistered() const { return m_notificationsRegistered; }

 private:
  bool m_notificationsRegistered = false;
};

class CHvxPolicyManager final : public CHvxBase<HvxFire::IPolicyManager> {
 public:
  int Load(HvxFire::IControl* control);
};

class CHvxPolicyBuilder final : public CHvxBase<HvxFire::IPolicyBuilder> {
 public:
  int Load(HvxFire::IPolicyManager* manager);
};

class CHvxRuleBuilder final : public CHvxBase<HvxFire::IRuleBuilder> {
 public:
  int Load(HvxFire::IPolicyManager* manager);
};

class CHvxPolicyIterator final : public CHvxBase<HvxFire::IPolicyIterator> {
 public:
  int Load(HvxFire::IPolicyManager* manager, const GUID& policyUid);
};

class CHvxPolicyList final : public CHvxBase<HvxFire::IExistingPolicyList> {
 public:
  int Load(HvxFire::IPolicyManager* manager, DWORD policyType);
};

class CHvxGlobalConfig final : public CHvxBase<HvxFire::IGlobalConfigAndStateInfo> {
 public:
  int Load(HvxFire::IControl* control);
};

class CHvxGlobalConfigBuilder final : public CHvxBase<HvxFire::IGlobalConfigBuilder> {
 public:
  int Load(HvxFire::IControl* control);
};

class CHvxIpConfigChanged final : public CHvxBase<HvxFire::IIpConfigChanged> {
 public:
  int Load(HvxFire::IControl* control);
};

class CHvxConnectionTable final : public CHvxBase<HvxFire::IConnectionTable> {
 public:
  int Load(HvxFire::IControl* control);
};

class CHvxOpenedEndpointTable final : public CHvxBase<HvxFire::IOpenedEndpointTable> {
 public:
  int Load(HvxFire::IControl* control);
};

// The intrusion-detection content link's content control.
class CHvxHidLinkContentControl final : public CHvxBase<HvxFire::HidLinkContentControl> {
 public:
  // Binds the driver "zelids.sys" through `link`; the status of the binding (nothing is
  // logged here: the caller logs it).
  FWSTATUS Bind(HvxFire::IHidLinkLoad* link);
};
