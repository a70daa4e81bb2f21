/*
 * Registers a program as the local COM server of a class id. It writes the program's quoted
 * Windows path, followed by the arguments, as the default value of
 * HKEY_CLASSES_ROOT\CLSID\{id}\LocalServer32. RegisterOwnProgramAsServer uses the running test
 * binary with a gtest filter that excludes every test, so the started server runs none.
 */
#include <ptxtest/own_server.h>

#include <win32/files/path.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace ptxtest {

void RegisterOwnProgramAsServer(REFCLSID clsid) {
  RegisterProgramAsServer(clsid, std::filesystem::read_symlink("/proc/self/exe"), u"--gtest_filter=-*");
}

void RegisterProgramAsServer(REFCLSID clsid, const std::filesystem::path& program, std::u16string_view arguments) {
  // 36 hex digits and dashes plus two braces make 38 characters, and one more holds the
  // terminating null.
  char braced[39] = {};
  std::snprintf(braced, sizeof braced, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(clsid.Data1), clsid.Data2, clsid.Data3, clsid.Data4[0], clsid.Data4[1],
                clsid.Data4[2], clsid.Data4[3], clsid.Data4[4], clsid.Data4[5], clsid.Data4[6], clsid.Data4[7]);
  const std::string name(braced);
  const std::u16string key = u"CLSID\\" + std::u16string(name.begin(), name.end()) + u"\\LocalServer32";
  const std::u16string line = u"\"" + plat::WindowsPathOf(program) + u"\" " + std::u16string(arguments);
  HKEY opened = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened, nullptr),
            ERROR_SUCCESS);
  // The size is in bytes and includes the terminating null.
  const LONG written = RegSetValueExW(opened, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(line.c_str()),
                                      static_cast<DWORD>((line.size() + 1) * sizeof(char16_t)));
  // Closed before the assertion, because a failing ASSERT returns at once.
  RegCloseKey(opened);
  ASSERT_EQ(written, ERROR_SUCCESS);
}

}  // namespace ptxtest
