// The stand-in utility library "HvUtil.dll" installed in a version folder of the platform's
// common folder, where the engine finds it, with the test's own load to script it.
#pragma once

#include <hvutil/stand_in.h>
#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace engine_test {

inline constexpr char16_t kUtilFolder[] = u"C:\\Program Files\\Common Files\\Halvex\\Platform\\hvutil\\1,2,3,4";

template <class Test>
class WithHvUtil : public Test {
 protected:
  using Test::Test;

  // Installs the variant built as `builtFile` and scripts its standby state.
  void Install(const char* builtFile, DWORD csMode) {
    const std::u16string path = ptxtest::InstallLibrary(ptxtest::BuildFile(builtFile), kUtilFolder, u"HvUtil.dll");
    library_.reset(LoadLibraryW(path.c_str()));
    ASSERT_NE(library_, nullptr);
    Script(csMode);
  }
  // What the library answers from now on: the hardware id "HW-1" and the standby state.
  void Script(DWORD csMode) {
    auto script = reinterpret_cast<hvutil_stand_in::ScriptFn>(GetProcAddress(library_.get(), hvutil_stand_in::kScriptExport));
    ASSERT_NE(script, nullptr);
    script(u"HW-1", 0, csMode);
  }
  // Signals the standby monitor's enter (true) or exit event.
  void SignalStandby(BOOL entering) {
    reinterpret_cast<hvutil_stand_in::SignalFn>(GetProcAddress(library_.get(), hvutil_stand_in::kSignalExport))(entering);
  }
  hvutil_stand_in::Record Record() {
    hvutil_stand_in::Record record;
    reinterpret_cast<hvutil_stand_in::RecordFn>(GetProcAddress(library_.get(), hvutil_stand_in::kRecordExport))(&record);
    return record;
  }

  ptxtest::UniqueLibrary library_;
};

}  // namespace engine_test
