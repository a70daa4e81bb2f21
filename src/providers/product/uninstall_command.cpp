// The command that uninstalls the firewall: the suite's installer with the product's
// uninstall information file.
#include "providers/product/uninstall_command.h"

#include <shlobj.h>

#include <string>

namespace providers {
namespace {

constexpr WCHAR kInstaller[] = u"Halvex\\Installer\\hvinst.exe";
constexpr WCHAR kProductFolder[] = u"\\Halvex\\PTX";
constexpr WCHAR kUninstallInformation[] = u"ptxLI.inf";
constexpr WCHAR kSwitches[] = u" /uninstall /longpath";

// `folder` and `name` joined with one backslash.
std::u16string Joined(std::u16string folder, std::u16string_view name) {
  while (!name.empty() && name.front() == u'\\') name.remove_prefix(1);
  if (!folder.empty() && folder.back() != u'\\') folder += u'\\';
  return folder.append(name);
}

// `path` in double quotes when it holds a blank.
std::u16string QuotedWhenSpaced(const std::u16string& path) {
  return path.find(u' ') == std::u16string::npos ? path : u"\"" + path + u"\"";
}

std::u16string KnownFolder(int folder) {
  WCHAR path[MAX_PATH] = {};
  return SUCCEEDED(SHGetFolderPathW(nullptr, folder, nullptr, 0, path)) ? std::u16string(path) : std::u16string();
}

}  // namespace

std::u16string UninstallCommand() {
  const std::u16string installer = Joined(KnownFolder(CSIDL_PROGRAM_FILES_COMMONX86), kInstaller);
  const std::u16string information =
      Joined(Joined(KnownFolder(CSIDL_PROGRAM_FILES | CSIDL_FLAG_CREATE), kProductFolder), kUninstallInformation);
  return QuotedWhenSpaced(installer) + u" " + QuotedWhenSpaced(information) + kSwitches;
}

}  // namespace providers
