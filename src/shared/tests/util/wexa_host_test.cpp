/*
 * Tests the host helpers against the probe library installed in the host's folder.
 * ReadWexaHostValue reads the registry in the 64-bit view, and LoadWexaApi finds the library
 * through the recorded folder. LoadServiceManagerDll is checked for how it handles module and
 * manager references on success, replacement and failure. Tests that need the library to outlive
 * the target hold a WexaProbe, so the counts it keeps survive the target's frees.
 */
#include "shared/util/wexa_host.h"

#include "shared/tests/util/wexa_fixture.h"

#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>
#include <win32/text/utf.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using ptxtest::kWexaFolder;
using ptxtest::kWexaLibrary;
using ptxtest::WexaProbe;

class WexaHost : public ptxtest::WexaMachineTest {};

TEST_F(WexaHost, ReadWexaHostValueChecksTheTypeInThe64BitView) {
  const struct {
    const char* what;
    std::optional<DWORD> type;  // none: no key at all
    std::vector<BYTE> data;
    REGSAM view;
    DWORD buffer;  // bytes
    DWORD result;
  } cases[] = {
      {"no key", std::nullopt, {}, KEY_WOW64_64KEY, 4, ERROR_FILE_NOT_FOUND},
      {"only in the 32-bit view", REG_DWORD, Dword(1), KEY_WOW64_32KEY, 4, ERROR_FILE_NOT_FOUND},
      {"as expected", REG_DWORD, Dword(7), KEY_WOW64_64KEY, 4, ERROR_SUCCESS},
      {"another type, read all the same", REG_BINARY, Dword(7), KEY_WOW64_64KEY, 4, ERROR_INVALID_DATA},
      {"too large for the buffer", REG_DWORD, Dword(7), KEY_WOW64_64KEY, 2, ERROR_MORE_DATA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from no key, so a value left by the previous case cannot satisfy this one.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\WEXAHOST");
    if (c.type) SetWexaValue(u"Enable", *c.type, c.data, c.view);
    DWORD value = 0;
    DWORD bytes = c.buffer;
    EXPECT_EQ(ReadWexaHostValue(u"Enable", REG_DWORD, &value, &bytes), c.result);
    // A value of another type is still read: ERROR_INVALID_DATA comes with the four bytes and the
    // size, just as success does.
    if (c.result == ERROR_SUCCESS || c.result == ERROR_INVALID_DATA) {
      EXPECT_EQ(value, 7u);
      EXPECT_EQ(bytes, 4u);
    }
  }
}

TEST_F(WexaHost, LoadWexaApiFindsTheLibraryInTheHostsFolder) {
  ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_WEXA_PROBE), kWexaFolder, u"WEXAAPI.DLL");
  // Keeps the library loaded so its module handle can be compared with the one the target takes.
  const WexaProbe probe;
  const struct {
    const char* what;
    std::optional<std::u16string> folder;  // none: no value
    DWORD type;
    DWORD result;
  } cases[] = {
      {"the folder", std::u16string(kWexaFolder), REG_SZ, ERROR_SUCCESS},
      {"the folder with a trailing backslash", std::u16string(kWexaFolder) + u"\\", REG_SZ, ERROR_SUCCESS},
      {"no folder recorded", std::nullopt, REG_SZ, ERROR_FILE_NOT_FOUND},
      {"a folder of another type", std::u16string(kWexaFolder), REG_EXPAND_SZ, ERROR_INVALID_DATA},
      {"a folder without the library", u"C:\\Program Files\\Halvex", REG_SZ, ERROR_MOD_NOT_FOUND},
      {"a path that would not fit", u"C:\\" + std::u16string(245, u'w'), REG_SZ, ERROR_FILENAME_EXCED_RANGE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\WEXAHOST");
    // The host is enabled in every case, so only the folder value decides the result.
    SetWexaValue(u"Enable", REG_DWORD, Dword(1));
    if (c.folder) SetWexaValue(u"szInstallDir64", c.type, Text(*c.folder));
    CServiceManagerDll target;
    EXPECT_EQ(LoadWexaApi(target), c.result);
    // On any failure the target must hold neither a module nor a manager.
    EXPECT_EQ(target.Module(), c.result == ERROR_SUCCESS ? probe.module() : nullptr);
    EXPECT_EQ(target.Manager() != nullptr, c.result == ERROR_SUCCESS);
  }
}

TEST_F(WexaHost, LoadedLibraryIsTakenAndKeptLoadedForItsOtherHolder) {
  const auto path = ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_WEXA_PROBE), kWexaFolder, u"WEXAAPI.DLL");
  const WexaProbe probe;
  CServiceManagerDll target;
  ASSERT_EQ(LoadServiceManagerDll(path.c_str(), target), ERROR_SUCCESS);
  EXPECT_EQ(target.Module(), probe.module());
  // A second success replaces the manager and keeps one reference to the library.
  ASSERT_EQ(LoadServiceManagerDll(path.c_str(), target), ERROR_SUCCESS);
  // Replacing the manager released the first one exactly once.
  EXPECT_EQ(probe.Releases(), 1);
  target.Release();
  EXPECT_EQ(probe.Releases(), 2);
  EXPECT_EQ(target.Manager(), nullptr);
  EXPECT_EQ(GetModuleHandleW(u"WEXAAPI.DLL"), probe.module()) << "the test's own load still holds it";
}

TEST_F(WexaHost, LibraryLoadedForTheTargetGoesWithIt) {
  const auto path = ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_WEXA_PROBE), kWexaFolder, u"WEXAAPI.DLL");
  {
    CServiceManagerDll target;
    ASSERT_EQ(LoadServiceManagerDll(path.c_str(), target), ERROR_SUCCESS);
    EXPECT_NE(target.Module(), nullptr);
    EXPECT_EQ(GetModuleHandleW(u"WEXAAPI.DLL"), target.Module());
  }
  // The target held the only reference, so its destructor unloaded the library.
  EXPECT_EQ(GetModuleHandleW(u"WEXAAPI.DLL"), nullptr);
}

TEST_F(WexaHost, FailedLoadLeavesTheTargetAsItWasAndNothingLoaded) {
  const auto path = ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_WEXA_PROBE), kWexaFolder, u"WEXAAPI.DLL");
  const auto withoutExport =
      ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_NOTCOM_PROBE), kWexaFolder, u"NoExport.dll");
  const WexaProbe probe;
  CServiceManagerDll target;
  // A manager is loaded first, so each failing case can be checked for leaving it and its module
  // in place.
  ASSERT_EQ(LoadServiceManagerDll(path.c_str(), target), ERROR_SUCCESS);
  IServiceManager* const held = target.Manager();
  const struct {
    const char* what;
    std::u16string path;
    DWORD objectResult;
    DWORD result;
  } cases[] = {
      {"no library", std::u16string(kWexaFolder) + u"\\Missing.dll", 0, ERROR_MOD_NOT_FOUND},
      {"no export", withoutExport, 0, ERROR_PROC_NOT_FOUND},
      {"the export refuses", path, 50, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the export's result varies; a non-zero value makes the export refuse, and that value
    // comes back from LoadServiceManagerDll.
    probe.Set(c.objectResult, 0, 4);
    EXPECT_EQ(LoadServiceManagerDll(c.path.c_str(), target), c.result);
    EXPECT_EQ(target.Manager(), held);
    EXPECT_EQ(target.Module(), probe.module());
    // The library without the export must not stay loaded after the failed attempt.
    EXPECT_EQ(GetModuleHandleW(u"NoExport.dll"), nullptr);
  }
  // No failed attempt released the held manager; only the explicit Release does.
  EXPECT_EQ(probe.Releases(), 0);
  target.Release();
  EXPECT_EQ(probe.Releases(), 1);
}

}  // namespace
