// A machine with the probe library installed, for the tests of modules, their
// resources and images.
#pragma once

#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>
#include <ptxtest/machine_test.h>
#include <win32/files/path.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace moduletest {

inline constexpr std::u16string_view kProductFolder = u"C:\\Program Files\\Halvex\\PTX";

class ModuleTest : public ptxtest::MachineTest {
 protected:
  // Installs the probe library (by default into the product's folder); its Windows path.
  static std::u16string InstallProbe(std::u16string_view folder = kProductFolder, std::u16string_view name = {}) {
    return ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_PROBE_LIBRARY), folder, name);
  }

  // The module's file name as GetModuleFileNameW reports it.
  static std::u16string FileName(HMODULE module) {
    WCHAR name[MAX_PATH];
    const DWORD length = GetModuleFileNameW(module, name, MAX_PATH);
    return std::u16string(name, length);
  }

  // The host file of a Windows path, with its folders made.
  static std::filesystem::path Host(std::u16string_view path) {
    const auto host = plat::HostPathOf(path).value();
    std::filesystem::create_directories(host.parent_path());
    return host;
  }

  static void Put(std::u16string_view path, std::string_view content) {
    std::ofstream(Host(path), std::ios::binary) << content;
  }
};

}  // namespace moduletest
