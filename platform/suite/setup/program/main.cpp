// PtxSetup [--manifest <file>] [--wexa]: installs the built product and the stand-ins of
// the maker's components into the machine root ($PTX_ROOT); --wexa puts the firewall
// service into the module service host instead of the shared service host.
#include <ptxsetup/setup.h>

#include <objbase.h>

#include <fstream>
#include <iostream>
#include <string_view>

int main(int argc, char** argv) {
  std::string manifest = PTX_SETUP_MANIFEST;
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
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const auto failures = ptxsetup::Install(*items, options);
  for (const auto& failure : failures) std::cerr << "setup: " << failure << "\n";
  if (SUCCEEDED(com)) CoUninitialize();
  return failures.empty() ? 0 : 1;
}
