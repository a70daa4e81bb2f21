// The content link stand-in: hands out "HidLinkLoad2", whose Bind hands out a content
// control; both count themselves while they live.
#include "hid_link_probe.h"

#include <hvxfire/hid_link.h>

#include <atomic>
#include <cstring>
#include <iterator>
#include <mutex>

// Exports the functions under unmangled C names with default visibility, so that they can be found
// by name.
#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Guards g_state and g_bindResult, which every object and export shares.
std::mutex g_lock;
HidLinkProbeState g_state;
DWORD g_bindResult = 0;

// Counted adds one to the HidLinkProbeState counter that its member pointer selects when it is
// made, and takes it away on the last Release. Objects start with one reference.
template <class Interface>
class Counted : public Interface {
 public:
  explicit Counted(unsigned HidLinkProbeState::*alive) : alive_(alive) {
    std::lock_guard guard(g_lock);
    ++(g_state.*alive_);
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    const ULONG left = --references_;
    // The counter drops under the lock before the object deletes itself.
    if (left == 0) {
      {
        std::lock_guard guard(g_lock);
        --(g_state.*alive_);
      }
      delete this;
    }
    return left;
  }

 protected:
  // The destructor is protected, so only Release deletes.
  virtual ~Counted() = default;

 private:
  std::atomic<ULONG> references_{1};
  unsigned HidLinkProbeState::*alive_;
};

class Content final : public Counted<HvxFire::HidLinkContentControl> {
 public:
  Content() : Counted(&HidLinkProbeState::contentObjectsAlive) {}
};

class Link final : public Counted<HvxFire::IHidLinkLoad> {
 public:
  Link() : Counted(&HidLinkProbeState::loadObjectsAlive) {}
  FWSTATUS Reserved1() override { return FWSTATUS_FAILURE; }
  // Bind counts the call and stores the driver name cut to fit the buffer with its terminator; a
  // null name is stored as empty. A content object is handed out only when the configured result
  // is 0.
  FWSTATUS Bind(LPCWSTR driverName, HvxFire::HidLinkContentControl** content) override {
    DWORD result = 0;
    {
      std::lock_guard guard(g_lock);
      ++g_state.bindCalls;
      std::size_t length = 0;
      while (driverName != nullptr && driverName[length] != 0 && length + 1 < std::size(g_state.lastDriverName))
        ++length;
      std::memcpy(g_state.lastDriverName, driverName, length * sizeof(WCHAR));
      g_state.lastDriverName[length] = 0;
      result = g_bindResult;
    }
    *content = result == 0 ? new Content() : nullptr;
    return result;
  }
};

}  // namespace

// Only kHidLinkObjectName is served. Each call makes a new Link that carries one reference for the
// caller and is counted as handed out.
PROBE_EXPORT DWORD NotComDllGetInterface(const char* objectName, void** object) {
  if (std::strcmp(objectName, kHidLinkObjectName) != 0) return FWSTATUS_INVALID_PARAMETER;
  *object = static_cast<HvxFire::IHidLinkLoad*>(new Link());
  std::lock_guard guard(g_lock);
  ++g_state.loadObjectsHandedOut;
  return 0;
}

PROBE_EXPORT void HidLinkProbeGetState(HidLinkProbeState* state) {
  std::lock_guard guard(g_lock);
  *state = g_state;
}

PROBE_EXPORT void HidLinkProbeSetBindResult(DWORD status) {
  std::lock_guard guard(g_lock);
  g_bindResult = status;
}

// Clears the counters and the recorded name, and restores a Bind result of 0.
PROBE_EXPORT void HidLinkProbeReset() {
  std::lock_guard guard(g_lock);
  g_state = {};
  g_bindResult = 0;
}
