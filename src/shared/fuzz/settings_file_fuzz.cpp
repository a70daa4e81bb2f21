// Any runtime settings file, read the way the product reads it: the file image (size and
// header), its deciphered body, the XML document and the settings model; recovery from
// the backup. Settings that were read save and read back whole.
#include "shared/settings/enciphered_xml_file.h"
#include "shared/settings/ptx_settings.h"

#include <win32/files/machine.h>
#include <win32/files/path.h>
#include <windows.h>

#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace {

constexpr char16_t kRuntime[] = u"C:\\ProgramData\\Halvex\\PTX\\ptx.dat";
constexpr char16_t kBackup[] = u"C:\\ProgramData\\Halvex\\PTX\\ptx.dat.TMP";

using ptxfuzz::Check;

const std::filesystem::path& Folder() {
  static const std::filesystem::path folder =
      (ptxfuzz::MachineRootForRun("ptx-settings-fuzz"), plat::HostPathOf(kRuntime).value().parent_path());
  return folder;
}

}  // namespace

// The first byte chooses: the rest as the whole file, as the XML body of a well-formed
// file, or as the body of the backup of a damaged file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int mode = data[0] % 3;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::filesystem::remove_all(Folder());
  std::filesystem::create_directories(Folder());
  switch (mode) {
    case 0:
      std::ofstream(Folder() / "ptx.dat", std::ios::binary) << rest;
      break;
    case 1:
      if (WriteEncipheredXmlFile(kRuntime, rest) != ERROR_SUCCESS) return 0;
      break;
    default:
      std::ofstream(Folder() / "ptx.dat", std::ios::binary) << "damaged";
      if (WriteEncipheredXmlFile(kBackup, rest) != ERROR_SUCCESS) return 0;
      break;
  }
  CPTXSettings settings(FALSE, PTX_SETTINGS_RUNTIME, FALSE);
  if (FAILED(settings.Read())) return 0;
  // What was read is saved whole, and reads back.
  Check(SUCCEEDED(settings.Save(0, 0, FALSE)));
  CPTXSettings again(FALSE, PTX_SETTINGS_RUNTIME, FALSE);
  Check(SUCCEEDED(again.Read()));
  return 0;
}
