/*
 * Joins the folder and name into a Windows path, maps it to a host path, and turns a ".dll"
 * extension into ".so". It copies the built file beside the target and renames the copy over it.
 * The result is the Windows path, not the host path.
 */
#include <ptxsetup/setup.h>

#include <win32/text/casefold.h>
#include <win32/files/path.h>
#include <win32/text/utf.h>

#include <system_error>

namespace ptxsetup {

std::optional<std::u16string> PlaceFile(const std::filesystem::path& built, std::u16string_view windowsFolder,
                                        std::u16string_view name, std::string& error) {
  std::u16string windowsPath(windowsFolder);
  // Adds a single backslash only when one is missing; an empty folder leaves just the name.
  if (!windowsPath.empty() && windowsPath.back() != u'\\') windowsPath += u'\\';
  windowsPath += name;
  const auto host = plat::HostPathOf(windowsPath);
  if (!host) {
    error = "no host path for " + plat::Utf16ToUtf8(windowsPath);
    return std::nullopt;
  }
  auto target = *host;
  // The extension is compared ignoring case, so "X.DLL" is also stored as "X.so".
  if (plat::EqualsNoCase(plat::Utf8ToUtf16(target.extension().string()), u".dll")) target.replace_extension(".so");
  // A copy beside it, renamed over it: a process that runs the old file keeps it whole.
  auto staged = target;
  staged += ".new";
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  if (!ec) std::filesystem::copy_file(built, staged, std::filesystem::copy_options::overwrite_existing, ec);
  if (!ec) std::filesystem::rename(staged, target, ec);
  // A failure in any of the three steps removes the staged copy and reports the first error.
  if (ec) {
    error = "cannot copy " + built.string() + " to " + target.string() + ": " + ec.message();
    std::filesystem::remove(staged, ec);
    return std::nullopt;
  }
  return windowsPath;
}

}  // namespace ptxsetup
