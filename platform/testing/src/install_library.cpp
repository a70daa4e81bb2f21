/*
 * Places a built library in a Windows folder under a Windows-style name, and can also load it,
 * reporting failures through the test.
 */
#include <ptxtest/install_library.h>

#include <ptxsetup/setup.h>
#include <win32/text/utf.h>

#include <gtest/gtest.h>

namespace ptxtest {

std::u16string InstallLibrary(const std::filesystem::path& builtFile, std::u16string_view windowsFolder,
                              std::u16string_view dllName) {
  std::u16string name = dllName.empty() ? plat::Utf8ToUtf16(builtFile.filename().string()) : std::u16string(dllName);
  // "libx.so" becomes "libx.dll"; the size test leaves a bare ".so" unchanged.
  if (name.size() > 3 && name.ends_with(u".so")) name.replace(name.size() - 3, 3, u".dll");
  std::string error;
  const auto path = ptxsetup::PlaceFile(builtFile, windowsFolder, name, error);
  EXPECT_TRUE(path) << error;
  if (path) return *path;
  // If placing fails, the expected path is still returned: "C:\X" and "a.dll" give "C:\X\a.dll".
  std::u16string windowsPath(windowsFolder);
  if (!windowsPath.empty() && windowsPath.back() != u'\\') windowsPath += u'\\';
  return windowsPath + name;
}

InstalledModule::InstalledModule(const std::filesystem::path& builtFile, std::u16string_view windowsFolder,
                                 std::u16string_view dllName)
    : path_(InstallLibrary(builtFile, windowsFolder, dllName)), module_(LoadLibraryW(path_.c_str())) {
  EXPECT_NE(module_, nullptr) << plat::Utf16ToUtf8(path_);
}

}  // namespace ptxtest
