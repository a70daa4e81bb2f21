// The service plug-in carries the product's version resource, read through its Windows
// name as the OEM library reads it ("PTXSvc.dll" in the install folder).
#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>
#include <ptxtest/machine_test.h>

#include <windows.h>
#include <winver.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

using PtxSvcVersion = ptxtest::MachineTest;

// The version resource is read through the standard version APIs, in the same way as for any file.
TEST_F(PtxSvcVersion, ThePluginHasAReadableProductVersion) {
  // Copies the built plug-in into the install folder under the given name and returns the path of
  // the copy.
  const std::u16string path = ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_PTXSVC_LIBRARY),
                                                      u"C:\\Program Files\\Halvex\\PTX", u"PTXSvc.dll");
  DWORD handle = 0;
  // A size of 0 means the file has no version resource, and the assertion prints the Windows
  // error.
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  ASSERT_NE(size, 0u) << GetLastError();
  std::vector<BYTE> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

  LPVOID value = nullptr;
  UINT length = 0;
  // Querying the root block "\\" returns the VS_FIXEDFILEINFO structure.
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &value, &length));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  // In VS_FIXEDFILEINFO, the high word of dwFileVersionMS is the major version and the low word is
  // the minor version. The LS field holds the two lower parts, which must both be zero.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\ProductName", &value, &length));
  // For string values, VerQueryValueW gives the length in characters including the terminating
  // null, so one character is dropped.
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(value), length - 1), u"Halvex Personal Firewall");
}

}  // namespace
