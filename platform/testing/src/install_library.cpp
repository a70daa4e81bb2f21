#include <ptxtest/install_library.h>

#include <win32/casefold.h>
#include <win32/path.h>
#include <win32/utf.h>

#include <gtest/gtest.h>

namespace ptxtest {

std::u16string InstallLibrary(const std::filesystem::path& builtFile, std::u16string_view windowsFolder,
                              std::u16string_view dllName) {
  std::u16string name = dllName.empty() ? plat::Utf8ToUtf16(builtFile.filename().string()) : std::u16string(dllName);
  if (name.size() > 3 && name.ends_with(u".so")) name.replace(name.size() - 3, 3, u".dll");
  std::u16string windowsPath(windowsFolder);
  if (!windowsPath.empty() && windowsPath.back() != u'\\') windowsPath += u'\\';
  windowsPath += name;

  const auto host = plat::HostPathOf(windowsPath);
  EXPECT_TRUE(host) << "no host path for " << plat::Utf16ToUtf8(windowsPath);
  if (!host) return windowsPath;
  auto target = *host;
  if (plat::EqualsNoCase(plat::Utf8ToUtf16(target.extension().string()), u".dll")) target.replace_extension(".so");
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  std::filesystem::copy_file(builtFile, target, std::filesystem::copy_options::overwrite_existing, ec);
  EXPECT_FALSE(ec) << "cannot copy " << builtFile << " to " << target << ": " << ec.message();
  return windowsPath;
}

}  // namespace ptxtest
