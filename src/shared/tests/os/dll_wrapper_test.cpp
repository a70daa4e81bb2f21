/*
 * Tests the library-loading helpers: LoadLibraryFromFullPath accepts only absolute paths,
 * LoadSystemLibrary loads a name from the system folder, and CDllWrapperBase holds one library for
 * its own lifetime. A probe library exports RtMuiProbeReferences. The tests read that count to see
 * when the wrapper has taken the library (1) and released it (0).
 */
#include "shared/os/dll_wrapper.h"

#include <win32/text/utf.h>

#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>
#include <ptxtest/machine_test.h>

#include <gtest/gtest.h>

#include <optional>

namespace {

using ptxtest::UniqueLibrary;
using LibraryLoading = ptxtest::MachineTest;

constexpr char16_t kFolder[] = u"C:\\Program Files\\Halvex\\PTX";

// Looks up the probe's count export and returns -1 if the module does not have it.
LONG References(HMODULE probe) {
  const auto references = reinterpret_cast<LONG (*)()>(GetProcAddress(probe, "RtMuiProbeReferences"));
  return references != nullptr ? references() : -1;
}

TEST_F(LibraryLoading, OnlyAbsolutePathsAreLoaded) {
  const auto path = ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_RTMUI_PROBE), kFolder);
  // The current folder holds the library, so any relative form that did load would show that the
  // helper searched there.
  ASSERT_TRUE(SetCurrentDirectoryW(kFolder));
  const struct {
    const char16_t* path;
    bool loads;
  } cases[] = {
      {path.c_str(), true},
      {u"HvRtMuiProbe.dll", false},                                // a bare name, though the current folder has it
      {u".\\HvRtMuiProbe.dll", false},                             // relative to the current folder
      {u"C:HvRtMuiProbe.dll", false},                              // relative to a drive's current folder
      {u"\\Program Files\\Halvex\\PTX\\HvRtMuiProbe.dll", false},  // relative to the current drive
      {nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path != nullptr ? plat::Utf16ToUtf8(c.path) : "null");
    // The last error is cleared so that a refused path is shown to set ERROR_INVALID_PARAMETER
    // itself.
    SetLastError(0);
    const UniqueLibrary module(LoadLibraryFromFullPath(c.path));
    EXPECT_EQ(module != nullptr, c.loads);
    if (!c.loads) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
  }
  // A share is absolute too; this machine has none, so the load itself fails.
  EXPECT_EQ(LoadLibraryFromFullPath(u"\\\\server\\share\\HvRtMuiProbe.dll"), nullptr);
  // A different error shows the share path passed the absolute-path check and failed only at the
  // load.
  EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(LibraryLoading, SystemLibrariesComeFromTheSystemFolderWithoutTheAlteredSearchPath) {
  const auto path = ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_RTMUI_PROBE), u"C:\\Windows\\System32");
  const DWORD altered = LOAD_WITH_ALTERED_SEARCH_PATH | LOAD_LIBRARY_SEARCH_SYSTEM32;
  // The loader rejects this flag pair, yet LoadSystemLibrary loads with the same flags below, so
  // it must not pass both on.
  EXPECT_EQ(LoadLibraryExW(path.c_str(), nullptr, altered), nullptr) << "the two flags do not go together";
  const UniqueLibrary module(LoadSystemLibrary(u"HvRtMuiProbe.dll", altered));
  ASSERT_TRUE(module);
  // A library loaded outside the wrapper leaves the probe's count at 0.
  EXPECT_EQ(References(module.get()), 0);
  // For a library already in the process, the same module handle comes back.
  EXPECT_EQ(LoadSystemLibrary(u"advapi32.dll"), GetModuleHandleW(u"advapi32"));
  EXPECT_EQ(LoadSystemLibrary(nullptr), nullptr);
  EXPECT_EQ(LoadSystemLibrary(u"Missing.dll"), nullptr);
}

TEST_F(LibraryLoading, WrapperTellsTheLibraryWhenItIsTakenAndReleased) {
  const auto path = ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_RTMUI_PROBE), kFolder);
  const UniqueLibrary watcher(LoadLibraryW(path.c_str()));  // keeps the counts readable
  ASSERT_TRUE(watcher);
  {
    Fennrock::CDllWrapperBase wrapper;
    // A bare name is refused before any load, and no module is held afterwards.
    EXPECT_EQ(wrapper.Load(u"HvRtMuiProbe.dll"), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(wrapper.GetModule(), nullptr);
    ASSERT_EQ(wrapper.Load(path.c_str()), ERROR_SUCCESS);
    EXPECT_EQ(wrapper.GetModule(), watcher.get());
    EXPECT_EQ(References(watcher.get()), 1);
    // A second Load while a library is held returns success without loading again or changing the
    // count.
    EXPECT_EQ(wrapper.Load(u"C:\\Other.dll"), ERROR_SUCCESS) << "a library is held already";
    EXPECT_EQ(References(watcher.get()), 1);
  }
  // Leaving the scope destroyed the wrapper, which released the probe and brought the count back
  // to 0.
  EXPECT_EQ(References(watcher.get()), 0);

  Fennrock::CDllWrapperBase missing;
  EXPECT_EQ(missing.Load(u"C:\\Missing.dll"), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  // The last error is kept across the lookup of the exports a library does not have.
  const auto notCom = ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_NOTCOM_PROBE), kFolder);
  Fennrock::CDllWrapperBase plain;
  SetLastError(ERROR_ACCESS_DENIED);
  ASSERT_EQ(plain.Load(notCom.c_str()), ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

}  // namespace
