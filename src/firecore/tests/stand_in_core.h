// The stand-in firewall core, bound as the bridge binds it: installed in the maker's shared
// folder that the registry names, loaded through the loader, its control fetched from the
// loaded library.
#pragma once

#include "shared/os/not_com_dll.h"

#include <hvxfire/stand_in_control.h>

#include <ptxtest/install_library.h>
#include <ptxtest/machine_test.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace firecore_test {

struct Releaser {
  template <class Interface>
  void operator()(Interface* object) const {
    object->Release();
  }
};

// One reference to a core object, given back at the end of the scope.
template <class Interface>
using Ref = std::unique_ptr<Interface, Releaser>;

inline constexpr char16_t kKarvellFolder[] = u"C:\\Program Files (x86)\\Halvex\\Karvell";
inline constexpr char16_t kCoreName[] = u"hvxfwctl.dll";
// The point product that registers in these tests.
inline constexpr GUID kPointProduct = {0xE179F170, 0x519B, 0x469D, {0xAF, 0x72, 0xBF, 0x56, 0xE2, 0xB1, 0xEE, 0xD7}};

// A point product's sink that records what the core tells it, and may answer on the spot.
class RecordingSink final : public HvxFire::IPointProductNotify {
 public:
  struct Seen {
    GUID ruleUid;
    ULONGLONG eventId;
    DWORD action;
    std::u16string imagePath;
    std::thread::id thread;
  };

  // `onEvent` runs inside OnEvent, on the core's thread.
  static Ref<RecordingSink> Make(std::function<void(HvxFire::IEventLog*)> onEvent = {}) {
    return Ref<RecordingSink>(new RecordingSink(std::move(onEvent)));
  }

  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  void OnEvent(HvxFire::IEventLog* event) override {
    ULONGLONG length = 0;
    const WCHAR* path = event->GetImagePath(&length);
    {
      std::lock_guard guard(lock_);
      events_.push_back({*event->GetRuleUid(), event->GetEventId(), event->GetAction(nullptr),
                         std::u16string(path, length), std::this_thread::get_id()});
    }
    if (onEvent_) onEvent_(event);
  }

  void OnIpConfigChanged(HvxFire::IIpConfigChanged* ipConfig) override {
    Ref<HvxFire::IIpAddressIterator> addresses(ipConfig->GetIpAddressIterator());
    std::lock_guard guard(lock_);
    ipConfigAddressCounts_.push_back(addresses ? addresses->GetCount() : 0);
  }

  void Reserved1() override {}
  void Reserved2() override {}

  std::vector<Seen> events() {
    std::lock_guard guard(lock_);
    return events_;
  }
  std::vector<DWORD> ipConfigAddressCounts() {
    std::lock_guard guard(lock_);
    return ipConfigAddressCounts_;
  }

 private:
  explicit RecordingSink(std::function<void(HvxFire::IEventLog*)> onEvent) : onEvent_(std::move(onEvent)) {}
  ~RecordingSink() = default;

  std::atomic<ULONG> refs_{1};
  std::function<void(HvxFire::IEventLog*)> onEvent_;
  std::mutex lock_;
  std::vector<Seen> events_;
  std::vector<DWORD> ipConfigAddressCounts_;
};

class StandInCore : public ptxtest::MachineTest {
 protected:
  StandInCore();
  // Resets the machine (waiting for running callbacks, letting the sink go), checks that
  // the test's objects have all been released, and unloads the library.
  ~StandInCore() override;

  // The core object, through the loader, as the bridge binds it.
  Ref<HvxFire::IRegisterPointProduct> Load();
  // What the bridge's unload hook does: when the library is loaded, its "NotComDllUnload",
  // then FreeLibrary.
  DWORD Unload();
  // The stand-in's control, with a load of the library that lasts as long as it.
  hvxfwctl::ITestControl& control();
  // Lets the control and its load of the library go.
  void ReleaseControl();

  // A registered point product with its policy manager.
  struct Bound {
    Ref<HvxFire::IRegisterPointProduct> core;
    Ref<HvxFire::IControl> control;
    Ref<HvxFire::IPolicyManager> manager;
  };
  Bound Bind();

  const std::u16string& installed() const { return installed_; }
  // Whether the library installed for this test is loaded in the process.
  bool CoreIsLoaded() const { return GetModuleHandleW(installed_.c_str()) != nullptr; }

 private:
  std::u16string installed_;
  ptxtest::UniqueLibrary controlLibrary_;
  Ref<hvxfwctl::ITestControl> control_;
};

// A uid from its braced text.
GUID Uid(const char16_t* text);

// A port in network order, as the core takes it.
inline USHORT Net(USHORT port) { return static_cast<USHORT>(port << 8 | port >> 8); }

FireAddress V4(BYTE a, BYTE b, BYTE c, BYTE d);

// An outbound connection to 192.0.2.7, ports 49152 and 443, id 9001, 10 and 20 bytes.
hvxfwctl::Connection SampleConnection(ULONGLONG processId);

// Starts a rule afresh on a reused builder: uid, name, action and its target.
void Describe(HvxFire::IRuleBuilder* rule, const GUID& uid, const char16_t* name, DWORD action,
              const GUID* target = nullptr);

}  // namespace firecore_test
