// The engine on a machine with the stand-in firewall core in the maker's shared folder,
// where the engine's bridge loads it, and the core's test control at hand. The engine's
// thread can be started; it is stopped, and the core let go, however the test ends.
#pragma once

#include "engine/tests/engine_fixture.h"

#include <hvxfire/stand_in_control.h>
#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>
#include <ptxtest/patience.h>
#include <ptxtest/registry.h>
#include <ptxtest/unique_handle.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

namespace engine_test {

inline constexpr char16_t kKarvellFolder[] = u"C:\\Program Files (x86)\\Halvex\\Karvell";

// Names kKarvellFolder as the maker's shared folder in the registry, where the bridge
// looks for the core.
inline void NameKarvellFolder() {
  ptxtest::UniqueKey key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Halvex\\Karvell", 0, nullptr, 0,
                            KEY_WRITE | KEY_WOW64_32KEY, nullptr, key.put(), nullptr),
            ERROR_SUCCESS);
  const auto bytes = ptxtest::Utf16Bytes(std::u16string(kKarvellFolder) + u'\0');
  ASSERT_EQ(RegSetValueExW(key.get(), u"szInstallDir64", 0, REG_SZ, bytes.data(), static_cast<DWORD>(bytes.size())),
            ERROR_SUCCESS);
}

template <class Base>
class WithCore : public Base {
 protected:
  using Base::Base;

  // The core is named by the registry at once; its library is installed on request.
  void SetUp() override { NameKarvellFolder(); }

  ~WithCore() override {
    StopEngine();
    this->engine.CFireCore::Uninit();
    if (control_ != nullptr) {
      control_->Reset();
      control_->Release();
    }
    control_ = nullptr;
    library_.reset();
  }

  void InstallCore() {
    installed_ = ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_HVXFWCTL_LIBRARY), kKarvellFolder, u"hvxfwctl.dll");
  }

  // The stand-in core's control, with a load of the library of the test's own.
  hvxfwctl::ITestControl& Control() {
    if (control_ == nullptr) {
      library_.reset(LoadLibraryW(installed_.c_str()));
      const auto getControl =
          library_ ? reinterpret_cast<hvxfwctl::GetControlFn>(GetProcAddress(library_.get(), hvxfwctl::kControlExport))
                   : nullptr;
      if (getControl == nullptr || getControl(&control_) != 0 || control_ == nullptr) {
        ADD_FAILURE() << "the stand-in core's control cannot be had";
        std::abort();
      }
    }
    return *control_;
  }
  // The policies of the core's tree.
  int Policies() {
    const std::string tree = Control().Snapshot();
    int count = 0;
    for (std::size_t at = 0; (at = tree.find("policy {", at)) != std::string::npos; ++at) ++count;
    return count;
  }

  void StartEngine() {
    this->engine.Start(nullptr);
    started_ = true;
  }
  void StopEngine() {
    if (started_) this->engine.Stop();
    started_ = false;
  }

  // Logged lines that begin with `start`, at any level.
  int Count(std::u16string_view start) {
    const auto lines = this->engine.Lines();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const LoggedLine& line) {
      return std::u16string_view(line.text).substr(0, start.size()) == start;
    }));
  }
  // The last logged line that begins with `start`; empty when none.
  std::u16string Last(std::u16string_view start) {
    const auto lines = this->engine.Lines();
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      if (std::u16string_view(it->text).substr(0, start.size()) == start) return it->text;
    }
    return {};
  }
  bool Contains(std::u16string_view line, std::u16string_view part) {
    return line.find(part) != std::u16string_view::npos;
  }
  // Pushes that reached the core.
  int Pushes() { return Count(u"Settings are pushed to FireCore."); }
  bool WaitForPushes(int count) {
    return ptxtest::Eventually([&] { return Pushes() >= count; });
  }
  // The last push's line says whether it deleted the policies.
  bool LastPushDeleted() { return Contains(Last(u"Pushing settings (version:"), u"(delete policy: yes)"); }

 private:
  std::u16string installed_ = std::u16string(kKarvellFolder) + u"\\hvxfwctl.dll";
  ptxtest::UniqueLibrary library_;
  hvxfwctl::ITestControl* control_ = nullptr;
  bool started_ = false;
};

using CoreTest = WithCore<EngineTest>;

}  // namespace engine_test
