// The core's global configuration: read as it was at the last refresh, changed on Apply.
#include "machine.h"
#include "objects.h"
#include "ref_counted.h"

namespace hvxfwctl {
namespace {

// Reads the machine's current value under `WithData`.
DWORD CurrentMaxReplyTime() {
  return Machine::Get().WithData([](MachineData& data) { return data.maxPointProductReplyTime; });
}

class GlobalConfigInfo final : public RefCounted<HvxFire::IGlobalConfigAndStateInfo> {
 public:
  FWSTATUS Refresh() override {
    // Copies the machine's value into this object. Until the next successful refresh,
    // `GetMaxPointProductReplyTime` returns this snapshot, whatever `Apply` has changed since.
    return Perform(Op::IGlobalConfigAndStateInfo_Refresh, [&] { maxReplyTime_ = CurrentMaxReplyTime(); });
  }
  HVXFWCTL_RESERVED(1)
  DWORD GetMaxPointProductReplyTime() override { return maxReplyTime_; }

 private:
  // The first snapshot is taken when the object is made.
  DWORD maxReplyTime_ = CurrentMaxReplyTime();
};

class GlobalConfigBuilder final : public RefCounted<HvxFire::IGlobalConfigBuilder> {
 public:
  HVXFWCTL_RESERVED(1, 2)
  FWSTATUS Apply() override {
    return Perform(Op::IGlobalConfigBuilder_Apply, [&] {
      // With no setter run, `Apply` leaves the machine unchanged yet still reports `Perform`'s
      // result.
      if (!maxReplyTime_) return;
      Machine::Get().ChangeTree([&](MachineData& data) {
        data.maxPointProductReplyTime = *maxReplyTime_;
        return FWSTATUS_SUCCESS;
      });
    });
  }
  HVXFWCTL_RESERVED(3)
  FWSTATUS SetMaxPointProductReplyTime(DWORD value) override {
    // Only stores the value; the machine sees it on the next `Apply`.
    return Perform(Op::IGlobalConfigBuilder_SetMaxPointProductReplyTime, [&] { maxReplyTime_ = value; });
  }

 private:
  std::optional<DWORD> maxReplyTime_;  // what Apply sets; nothing until a setter ran
};

}  // namespace

HvxFire::IGlobalConfigAndStateInfo* NewGlobalConfigInfo() { return new GlobalConfigInfo(); }
HvxFire::IGlobalConfigBuilder* NewGlobalConfigBuilder() { return new GlobalConfigBuilder(); }

}  // namespace hvxfwctl
