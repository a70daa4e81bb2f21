// A machine with the test service module installed and registered, the gates that hold
// its runs, and the two hosts' stand-ins at hand.
#pragma once

#include "libs/test_service.h"

#include <hvsvchost/hvsvchost.h>
#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/unique_handle.h>
#include <wexa/wexa.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace servicetest {

inline constexpr char16_t kHostedName[] = u"PtxTestSvc";
inline constexpr char16_t kServiceFolder[] = u"C:\\Program Files\\Halvex\\TestSvc";
inline constexpr char16_t kWexaFolder[] = u"C:\\Program Files\\Halvex\\Wexa";

// True once `read` gives `wanted` (30 s at most, looking every millisecond).
template <class Read>
bool Eventually(Read read, DWORD wanted) {
  // The value is read before the deadline is checked, so a value already wanted returns true
  // without sleeping.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (read() != wanted) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The two gates of the test service's runs, open (and gone) at the end of the scope.
class Gates {
 public:
  // Both events are manual-reset and start closed. Members are built in declaration order, so both
  // exist before `set` hands them to the module.
  explicit Gates(TestServiceSetGatesFn set)
      : set_(set), running_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        stopped_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    set_(running_.get(), stopped_.get());
  }
  // Both gates are opened before the module's handles are cleared, so a run waiting at either gate
  // is released. Being manual-reset, they stay open for every waiter. UniqueHandle then closes
  // them.
  ~Gates() {
    OpenRunning();
    OpenStopped();
    set_(nullptr, nullptr);
  }
  Gates(const Gates&) = delete;
  Gates& operator=(const Gates&) = delete;

  void OpenRunning() const { SetEvent(running_.get()); }
  void OpenStopped() const { SetEvent(stopped_.get()); }

 private:
  TestServiceSetGatesFn set_;
  ptxtest::UniqueHandle running_;
  ptxtest::UniqueHandle stopped_;
};

class HostedServiceTest : public ptxtest::MachineTest {
 protected:
  // The test thread joins the multithreaded apartment. A copy of the module is installed into the
  // service folder, loaded, and registered through its own DllRegisterServer. A missing export is
  // reported once, and registration is skipped.
  HostedServiceTest() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    modulePath_ = ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_TEST_SERVICE), kServiceFolder, u"TestService.dll");
    module_.reset(LoadLibraryW(modulePath_.c_str()));
    EXPECT_NE(module_.get(), nullptr) << GetLastError();
    setGates_ = reinterpret_cast<TestServiceSetGatesFn>(GetProcAddress(module_.get(), "TestServiceSetGates"));
    const auto registerServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module_.get(), "DllRegisterServer"));
    EXPECT_TRUE(setGates_ != nullptr && registerServer != nullptr);
    if (registerServer != nullptr) {
      EXPECT_EQ(registerServer(), S_OK);
    }
  }
  // Releases the module before leaving the apartment, reversing the constructor's order.
  ~HostedServiceTest() override {
    module_.reset();
    CoUninitialize();
  }

  // The stand-in module service host installed, with its folder recorded and enabled.
  static void InstallWexaHost() {
    ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_WEXA_LIBRARY), kWexaFolder, u"WEXAAPI.DLL");
    // sizeof of the char16_t array counts the terminating NUL, which a REG_SZ value's size
    // includes.
    SetWexaValue(u"szInstallDir64", REG_SZ, kWexaFolder, sizeof(kWexaFolder));
    const DWORD enable = 1;
    SetWexaValue(u"Enable", REG_DWORD, &enable, sizeof(enable));
  }
  static void SetWexaValue(LPCWSTR name, DWORD type, const void* data, DWORD size) {
    ptxtest::UniqueKey key;
    // KEY_WOW64_64KEY selects the 64-bit registry view, whatever the test's bitness.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\WEXAHOST", 0, nullptr, 0,
                              KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key.get(), name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  }

  // A host service record of 80 bytes for `name` run from `module`.
  static std::array<BYTE, Wexa::kServiceRecordSize> Record(const char16_t* name, const char16_t* module,
                                                           std::uint32_t size = Wexa::kServiceRecordSize) {
    // The record starts zeroed. Each value is written little-endian over `width` bytes: a size of
    // 80 at its offset becomes 0x50, 0, 0, 0.
    std::array<BYTE, Wexa::kServiceRecordSize> record{};
    const auto put = [&record](std::size_t offset, std::uint64_t value, std::size_t width) {
      for (std::size_t i = 0; i < width; ++i) record[offset + i] = static_cast<BYTE>(value >> (8 * i));
    };
    // The strings go in as 8-byte addresses, so they must outlive every read of the record. The
    // group literal has static storage, and the callers supply the name and module.
    const auto pointer = [](const void* p) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p)); };
    // `size` defaults to the true record size. A test may pass another value to write a record
    // that claims a different size.
    put(Wexa::kRecordSizeOffset, size, 4);
    put(Wexa::kRecordNameOffset, pointer(name), 8);
    put(Wexa::kRecordGroupOffset, pointer(u"WEXACOM"), 8);
    put(Wexa::kRecordModuleOffset, pointer(module), 8);
    put(Wexa::kRecordClassOffset, pointer(kTestServiceClass), 8);
    return record;
  }

  std::u16string modulePath_;
  ptxtest::UniqueLibrary module_;
  // This is null if the module lacks TestServiceSetGates, which the constructor has already
  // reported.
  TestServiceSetGatesFn setGates_ = nullptr;
};

}  // namespace servicetest
