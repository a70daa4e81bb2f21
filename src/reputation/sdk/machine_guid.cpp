#include "reputation/sdk/machine_guid.h"

#include <mutex>

namespace sqsdk {
namespace {

struct Override {
  std::mutex lock;
  std::optional<MachineGuid> guid;
};

Override& State() {
  static Override state;
  return state;
}

// The registry is not reachable from here yet, so the key counts as missing.
MachineGuid ReadFromSystem() { return MachineGuid{}; }

}  // namespace

MachineGuid ReadMachineGuid() {
  {
    auto& s = State();
    std::lock_guard guard(s.lock);
    if (s.guid) return *s.guid;
  }
  return ReadFromSystem();
}

void OverrideMachineGuid(std::optional<MachineGuid> guid) {
  auto& s = State();
  std::lock_guard guard(s.lock);
  s.guid = std::move(guid);
}

}  // namespace sqsdk
