/*
 * Checks the module calls against the running program and a registered system module. The
 * program's handle from GetModuleHandleW(nullptr) must equal the handle found from the address of
 * a function in this file. Its Windows file name must be the host executable path converted by
 * WindowsPathOf. A system module registered with named exports is then looked up by base name, in
 * any case and with or without its extension, and its exports are resolved by GetProcAddress.
 */
#include <win32/modules/module.h>
#include <win32/files/path.h>
#include <windows.h>

#include <ptxtest/machine_test.h>

#include <filesystem>

namespace {

int ExportedByTest() { return 7; }

TEST(Module, ProgramModuleHasItsWindowsNameAndContainsItsCode) {
  HMODULE program = GetModuleHandleW(nullptr);
  ASSERT_NE(program, nullptr);
  HMODULE fromAddress = nullptr;
  // GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT keeps the lookup from adding a reference, so
  // nothing has to be freed afterwards.
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCWSTR>(&ExportedByTest), &fromAddress));
  EXPECT_EQ(fromAddress, program);

  WCHAR name[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, name, MAX_PATH);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(std::u16string(name, length), plat::WindowsPathOf(std::filesystem::read_symlink("/proc/self/exe")));

  // A short buffer is filled, terminated and reported as too small.
  WCHAR small[4];
  // The call returns 4, the buffer size, not the full name length, so a caller spots truncation by
  // comparing the result with the size.
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 4), 4u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(small[3], 0);
}

TEST(Module, SystemModulesAnswerByNameWithOrWithoutExtension) {
  static int marker = 0;
  // marker is static so its address stays valid after the test, and GetProcAddress must return
  // exactly that registered address.
  plat::RegisterSystemModule(u"C:\\Windows\\System32\\probe32.dll", {{"Probe", &marker}});
  // Uppercase and without ".dll", the name still finds probe32.dll.
  HMODULE probe = GetModuleHandleW(u"PROBE32");
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(GetModuleHandleW(u"probe32.dll"), probe);
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(probe, "Probe")), &marker);
  EXPECT_EQ(GetProcAddress(probe, "Missing"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));

  WCHAR name[MAX_PATH];
  EXPECT_EQ(std::u16string(name, GetModuleFileNameW(probe, name, MAX_PATH)), u"C:\\Windows\\System32\\probe32.dll");
  EXPECT_EQ(GetModuleHandleW(u"nosuch.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

}  // namespace
