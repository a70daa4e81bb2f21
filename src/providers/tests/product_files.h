// The product's files as a test lays them: the versioned files with a version resource
// each, the data files with their names as content (so their digests are fixed), the
// engine's files in its folders, and the text the product file version list makes of
// them.
#pragma once

#include "providers/tests/product_registry.h"

#include <gtest/gtest.h>
#include <ptxtest/file_version.h>
#include <win32/files/path.h>
#include <win32/text/utf.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace product_test {

inline constexpr char16_t kProductFolder[] = u"C:\\Program Files\\Halvex\\PTX";
inline constexpr char16_t kEngineFolder[] = u"C:\\Program Files\\Halvex\\HIP";
inline constexpr char16_t kEngine32Folder[] = u"C:\\Program Files (x86)\\Halvex\\HIP";
inline constexpr char16_t kDriversFolder[] = u"C:\\Windows\\system32\\drivers";
inline constexpr char16_t kHipKey[] = u"SOFTWARE\\Halvex\\HIP";

// A file with `content` at a Windows path, its folders made.
inline void LayFile(const std::u16string& windowsPath, const std::string& content) {
  const auto host = plat::HostPathOf(windowsPath);
  ASSERT_TRUE(host);
  std::filesystem::create_directories(host->parent_path());
  std::ofstream(*host, std::ios::binary) << content;
}

struct LaidFile {
  const char16_t* folder;
  const char16_t* name;  // with its subfolder
  const char16_t* version;  // null: a data file, its name (without subfolder) as content
};

// The files this system does not build, in the folders a full installation has them.
inline const std::vector<LaidFile>& OutsideFiles() {
  static const std::vector<LaidFile> files = {
      {kProductFolder, u"ptxuc.dll", u"18.8.140.3"},
      {kProductFolder, u"FWJsRes.dll", u"18.8.140.4"},
      {kProductFolder, u"FWJsResO.dll", u"18.8.140.5"},
      {kProductFolder, u"PtxAlert.exe", u"18.8.140.6"},
      {kProductFolder, u"PtxAltPS.dll", u"18.8.140.7"},
      {kProductFolder, u"ptxinst.dll", u"18.8.140.8"},
      {kEngineFolder, u"Trevk.dll", u"4.1.0.1"},
      {kEngineFolder, u"Tundral.dll", u"4.1.0.2"},
      {kEngineFolder, u"Brisko.dll", u"4.1.0.3"},
      {kEngineFolder, u"Kelvane.dll", u"4.1.0.4"},
      {kEngineFolder, u"Draumel.dll", u"4.1.0.5"},
      {kEngineFolder, u"Palvard.dll", u"4.1.0.6"},
      {kEngineFolder, u"hiphandlers.dll", u"4.1.0.7"},
      {kEngineFolder, u"Quenfel.exe", u"4.1.0.8"},
      {kDriversFolder, u"PalvardK.sys", u"4.1.0.9"},
      {kEngine32Folder, u"hiphandlers.dll", u"4.1.0.10"},
      {kEngine32Folder, u"Tundral.dll", u"4.1.0.11"},
      {kEngine32Folder, u"Brisko.dll", u"4.1.0.12"},
      {kEngine32Folder, u"Kelvane.dll", u"4.1.0.13"},
      {kProductFolder, u"subst.inf", nullptr},
      {kProductFolder, u"ptxLI.inf", nullptr},
      {kProductFolder, u"ptxLD.inf", nullptr},
      {kProductFolder, u"ptx_core.dat", nullptr},
      {kProductFolder, u"data\\Sq_CA.crt", nullptr},
      {kProductFolder, u"data\\SqClient.crt", nullptr},
      {kProductFolder, u"data\\SqClient.key", nullptr},
      {kEngineFolder, u"content.bin", nullptr},
      {kEngineFolder, u"hiphandlers.dat", nullptr},
      {kProductFolder, u"data\\hips.dat", nullptr},
      {kEngine32Folder, u"hiphandlers.dat", nullptr},
  };
  return files;
}

inline std::u16string PathIn(const char16_t* folder, const char16_t* name) {
  return std::u16string(folder) + u"\\" + name;
}

// Lays the outside files and records the engine's folders (the 64-bit one with a
// trailing backslash, which the list drops).
inline void LayOutsideFiles() {
  SetText(kHipKey, u"INSTALLPATH", std::u16string(kEngineFolder) + u"\\");
  SetText(kHipKey, u"INSTALLPATH32", kEngine32Folder);
  for (const LaidFile& file : OutsideFiles()) {
    const std::u16string path = PathIn(file.folder, file.name);
    if (file.version != nullptr) {
      ptxtest::FileVersion version;
      version.fileVersion = file.version;
      ptxtest::SetFileVersion(path, version);
    } else {
      const std::u16string name(file.name);
      LayFile(path, plat::Utf16ToUtf8(name.substr(name.find(u'\\') + 1)));
    }
  }
}

// The lines of the data files laid above (their MD5 digests), in the list's order.
inline constexpr char kDataLines[] =
    "subst.inf=90959967546D008A50CA0EC5D7981E4A\n"
    "ptxLI.inf=F429F282C890EE467B3148DC0854F812\n"
    "ptxLD.inf=99576FF6A0898E4EC49DDF070D820F2F\n"
    "ptx_core.dat=B9AA5A7E66FDD895A5F88D146107A9DB\n"
    "Sq_CA.crt=E05AE7E31A03E29BA28AF24F6973A4CE\n"
    "SqClient.crt=F9367EC92A400908D0BE3400AA95D07B\n"
    "SqClient.key=6C0A76607233A109BEC0332396EDBD05\n"
    "content.bin=07913E00788F96B55B899FA607E76AA7\n"
    "hiphandlers.dat=AE04EB2FF7804C93902F07480B1204A0\n"
    "hips.dat=2414BA2B781770AA25D0E541DBFAB6E6\n"
    "hiphandlers32.dat=AE04EB2FF7804C93902F07480B1204A0\n";

// The lines of the engine's versioned files laid above.
inline constexpr char kEngineLines[] =
    "Trevk.dll=4.1.0.1\n"
    "Tundral.dll=4.1.0.2\n"
    "Brisko.dll=4.1.0.3\n"
    "Kelvane.dll=4.1.0.4\n"
    "Draumel.dll=4.1.0.5\n"
    "Palvard.dll=4.1.0.6\n"
    "hiphandlers.dll=4.1.0.7\n"
    "Quenfel.exe=4.1.0.8\n"
    "PalvardK.sys=4.1.0.9\n"
    "hiphandlers32.dll=4.1.0.10\n"
    "Tundral32.dll=4.1.0.11\n"
    "Brisko32.dll=4.1.0.12\n"
    "Kelvane32.dll=4.1.0.13\n";

}  // namespace product_test
