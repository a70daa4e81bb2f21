// The control interface of a registered point product.
#include "machine.h"
#include "objects.h"
#include "ref_counted.h"

namespace hvxfwctl {
namespace {

// A null id never matches.
bool Is(const GUID* given, const GUID& expected) { return given != nullptr && *given == expected; }

// Hands out a new object when the caller asked for its interface id.
template <class Interface>
FWSTATUS HandOutAs(Op op, Interface** out, const IID* iid, const IID& expected, Interface* (*make)()) {
  // The maker runs only when the caller's iid equals the expected one. A null or other iid makes
  // the lambda yield null, and `HandOut` is also given `FWSTATUS_INVALID_PARAMETER`.
  return HandOut(
      op, out, [&]() -> Interface* { return Is(iid, expected) ? make() : nullptr; }, FWSTATUS_INVALID_PARAMETER);
}

// One per registration, carrying the point product id it was registered with. Notification
// registration and unregistration use that id.
class Control final : public RefCounted<HvxFire::IControl> {
 public:
  explicit Control(const GUID& pointProductId) : pointProductId_(pointProductId) {}

  FWSTATUS GetPolicyManager(HvxFire::IPolicyManager** manager, const IID* iid) override {
    return HandOutAs(Op::IControl_GetPolicyManager, manager, iid, IID_HvxFirePolicyManager, NewPolicyManager);
  }
  FWSTATUS RegisterForNotifications(HvxFire::IPointProductNotify* sink, const GUID* eventClass) override {
    // Argument checks come before `Perform`, so a null sink or an event class other than
    // `GUID_FIRECORE_EVENTS` goes to `Refuse` and never reaches the sink registry.
    if (sink == nullptr || !Is(eventClass, GUID_FIRECORE_EVENTS)) return Refuse(Op::IControl_RegisterForNotifications);
    return Perform(Op::IControl_RegisterForNotifications,
                   [&] { Machine::Get().Sink().Register(sink, pointProductId_); });
  }
  FWSTATUS UnregisterForNotifications() override {
    return Perform(Op::IControl_UnregisterForNotifications,
                   [&] { Machine::Get().Sink().Unregister(&pointProductId_); });
  }
  FWSTATUS GetIpConfigChanged(HvxFire::IIpConfigChanged** ipConfig, const GUID* eventClass) override {
    return HandOut(
        Op::IControl_GetIpConfigChanged, ipConfig,
        [&]() -> HvxFire::IIpConfigChanged* {
          if (!Is(eventClass, GUID_FIRECORE_EVENTS)) return nullptr;
          // The adapters are read from the machine data through `WithData` each time a
          // configuration object is made.
          return NewIpConfig(Machine::Get().WithData([](MachineData& data) { return data.adapters; }));
        },
        FWSTATUS_INVALID_PARAMETER);
  }
  FWSTATUS ReplyToEvent(ULONGLONG eventId, DWORD action, DWORD reserved1, DWORD reserved2) override {
    // An injected failure returns before the event book sees the reply. The reply is then neither
    // recorded nor closes its event, and no violation is noted.
    if (const auto failed = Injected(Op::IControl_ReplyToEvent)) return *failed;
    return Machine::Get().Events().Answer(eventId, action, reserved1, reserved2);
  }
  FWSTATUS GetGlobalConfigBuilder(HvxFire::IGlobalConfigBuilder** builder, const IID* iid) override {
    return HandOutAs(Op::IControl_GetGlobalConfigBuilder, builder, iid, IID_HvxFireGlobalConfigBuilder,
                     NewGlobalConfigBuilder);
  }
  FWSTATUS GetGlobalConfigAndStateInfo(HvxFire::IGlobalConfigAndStateInfo** info, const IID* iid) override {
    return HandOutAs(Op::IControl_GetGlobalConfigAndStateInfo, info, iid, IID_HvxFireGlobalConfigAndStateInfo,
                     NewGlobalConfigInfo);
  }
  FWSTATUS GetConnectionTable(HvxFire::IConnectionTable** table, const IID* iid) override {
    return HandOutAs(Op::IControl_GetConnectionTable, table, iid, IID_HvxFireConnectionTable, NewConnectionTable);
  }
  FWSTATUS GetOpenedEndpointTable(HvxFire::IOpenedEndpointTable** table, const IID* iid) override {
    return HandOutAs(Op::IControl_GetOpenedEndpointTable, table, iid, IID_HvxFireOpenedEndpointTable, NewEndpointTable);
  }
  HVXFWCTL_RESERVED(1, 2, 3)

 private:
  GUID pointProductId_;
};

class PointProduct final : public RefCounted<HvxFire::IRegisterPointProduct> {
 public:
  FWSTATUS Register(HvxFire::IControl** control, const IID* iid, const GUID* pointProductId) override {
    return HandOut(
        Op::IRegisterPointProduct_Register, control,
        [&]() -> HvxFire::IControl* {
          // Both a matching iid and a non-null id are needed. Registering yields a control and
          // does not by itself register for notifications.
          return Is(iid, IID_HvxFireControl) && pointProductId != nullptr ? NewControl(*pointProductId) : nullptr;
        },
        FWSTATUS_INVALID_PARAMETER);
  }
  FWSTATUS Unregister(const GUID* pointProductId, DWORD) override {
    // A null id is refused. The `DWORD` argument is ignored.
    if (pointProductId == nullptr) return Refuse(Op::IRegisterPointProduct_Unregister);
    return Perform(Op::IRegisterPointProduct_Unregister, [&] { Machine::Get().Sink().Unregister(pointProductId); });
  }
  HVXFWCTL_RESERVED(1, 2)
};

}  // namespace

HvxFire::IControl* NewControl(const GUID& pointProductId) { return new Control(pointProductId); }
HvxFire::IRegisterPointProduct* NewPointProduct() { return new PointProduct(); }

}  // namespace hvxfwctl
