// PtxSetup [--manifest <file>] [--wexa]: installs the built product and the stand-ins of
// the maker's components into the machine root ($PTX_ROOT); --wexa puts the firewall
// service into the module service host instead of the shared service host.
#include <ptxsetup/setup.h>

#include <objbase.h>
#include <win32/security/elevation.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string_view>

namespace {

// The build's list of built files, found from the program's own place in the build tree.
std::filesystem::path BuiltManifest() {
  const auto program = std::filesystem::read_symlink("/proc/self/exe");
  return std::filesystem::weakly_canonical(program.parent_path() / PTX_BUILD_TOP_FROM_PROGRAM / PTX_SETUP_MANIFEST);
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path manifest = BuiltManifest();
  ptxsetup::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--wexa") {
      options.wexaHost = true;
    } else if (arg == "--manifest" && i + 1 < argc) {
      manifest = argv[++i];
    } else {
      std::cerr << "usage: PtxSetup [--manifest <file>] [--wexa]\n";
      return 2;
    }
  }
  std::ifstream in(manifest);
  const auto items = ptxsetup::ReadManifest(in);
  if (!in.is_open() || !items) {
    std::cerr << "setup: cannot read the list of built files " << manifest << "\n";
    return 2;
  }
  plat::MarkElevatedProcess();  // an installer runs as an administrator: it installs services
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const auto failures = ptxsetup::Install(*items, options);
  for (const auto& failure : failures) std::cerr << "setup: " << failure << "\n";
  if (SUCCEEDED(com)) CoUninitialize();
  return failures.empty() ? 0 : 1;
}
