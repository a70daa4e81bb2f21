/*
 * Gives a file a version resource. If the file is missing, it is first created empty along with
 * its folders. Failures fail the test through ASSERT_TRUE, which also returns from the function.
 */
#include <ptxtest/file_version.h>

#include <win32/files/path.h>
#include <win32/text/utf.h>

#include <gtest/gtest.h>

#include <fstream>

namespace ptxtest {

void SetFileVersion(std::u16string_view windowsPath, const FileVersion& version) {
  const auto host = plat::HostPathOf(windowsPath);
  ASSERT_TRUE(host) << "no host path for " << plat::Utf16ToUtf8(windowsPath);
  std::error_code ec;
  if (!std::filesystem::exists(*host, ec)) {
    std::filesystem::create_directories(host->parent_path(), ec);
    std::ofstream(*host, std::ios::binary).flush();
  }
  DWORD error = 0;
  ASSERT_TRUE(plat::resources::WriteVersionResource(*host, version, &error))
      << "cannot write the version of " << host->string() << ": error " << error;
}

}  // namespace ptxtest
