// The host-intrusion-prevention bridge on its own: a CHips that records what it logs and
// the detections it hands over, and the stand-in "Trevk.dll" installed where the
// registry's "INSTALLPATH" names it.
#pragma once

#include "engine/hips/hips.h"
#include "engine/tests/line_recorder.h"

#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>
#include <ptxtest/machine_test.h>
#include <trevk/stand_in.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace engine_test {

class RecordingHips final : public CHips, public LineRecorder {
 public:
  ~RecordingHips() override { ClearInstance(); }

  void Log(DWORD level, LPCWSTR format, plat::FormatArgs args) override { Record(level, format, args); }
  void OnHipsEvent(const CHipsEvent& event) override {
    std::lock_guard guard(lock_);
    events_.push_back(event);
  }
  using CHips::Log;

  std::vector<CHipsEvent> Events() {
    std::lock_guard guard(lock_);
    return events_;
  }

 private:
  std::mutex lock_;
  std::vector<CHipsEvent> events_;
};

inline constexpr char16_t kHipFolder[] = u"C:\\Program Files (x86)\\Halvex\\HIP";

// Writes HKLM "SOFTWARE\Halvex\Hip" "INSTALLPATH" (32-bit view) as `bytes` bytes of `text`.
inline void WriteInstallPath(const std::u16string& text, DWORD bytes) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\Hip", 0, nullptr, 0,
                            KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(key, u"INSTALLPATH", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), bytes),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

inline void WriteInstallPath(const std::u16string& folder) {
  WriteInstallPath(folder, static_cast<DWORD>((folder.size() + 1) * sizeof(char16_t)));
}

// The stand-in engine installed and named by the registry, with the test's own load of it.
class InstalledTrevk {
 public:
  InstalledTrevk() {
    const std::u16string path = ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_TREVK_STAND_IN), kHipFolder, u"Trevk.dll");
    WriteInstallPath(kHipFolder);
    library_.reset(LoadLibraryW(path.c_str()));
    EXPECT_NE(library_, nullptr);
  }

  trevk_stand_in::Record Record() const {
    trevk_stand_in::Record record;
    Export<trevk_stand_in::RecordFn>(trevk_stand_in::kRecordExport)(&record);
    return record;
  }
  void Raise(DWORD type, const std::u16string& text) const {
    Export<trevk_stand_in::RaiseFn>(trevk_stand_in::kRaiseExport)(type, text.c_str());
  }
  void Script(DWORD result, BOOL noControl) const {
    Export<trevk_stand_in::ScriptFn>(trevk_stand_in::kScriptExport)(result, noControl);
  }

 private:
  template <class Fn>
  Fn Export(const char* name) const {
    auto function = reinterpret_cast<Fn>(GetProcAddress(library_.get(), name));
    EXPECT_NE(function, nullptr) << name;
    return function;
  }

  ptxtest::UniqueLibrary library_;
};

}  // namespace engine_test
