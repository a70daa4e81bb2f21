// The product file version text over laid files: every row in order with its version or
// digest, missing files, the engine's folders and an unreadable install folder.
#include "providers/tests/product_files.h"
#include "providers/versions/version_helper.h"
#include "shared/tests/logging/log_capture.h"

#include <gtest/gtest.h>
#include <ptxtest/machine_test.h>

#include <string>

namespace {

using namespace product_test;

// The product's own versioned files, each with a version of its own.
constexpr const char16_t* kProductLibraries[] = {
    u"L10N.dll",    u"doroz.dll",    u"PortName.dll", u"PTXSvc.dll", u"PTXSvcPS.dll", u"PtxApi.dll",
    u"PtxApiPS.dll", u"PtxOEM.dll",  u"HvPtxPPv.dll", u"PtxShm.dll", u"PtxEvt.dll",   u"PtxPP.dll"};

// Expected rows in the text's own order. The product libraries carry the 1.0.0.N versions the
// constructor gives by position. They are interleaved with rows holding 18.8.140.N versions, which
// the constructor does not lay.
constexpr char kProductLines[] =
    "L10N.dll=1.0.0.0\n"
    "doroz.dll=1.0.0.1\n"
    "PortName.dll=1.0.0.2\n"
    "ptxuc.dll=18.8.140.3\n"
    "PTXSvc.dll=1.0.0.3\n"
    "PTXSvcPS.dll=1.0.0.4\n"
    "PtxApi.dll=1.0.0.5\n"
    "PtxApiPS.dll=1.0.0.6\n"
    "PtxOEM.dll=1.0.0.7\n"
    "HvPtxPPv.dll=1.0.0.8\n"
    "PtxShm.dll=1.0.0.9\n"
    "PtxEvt.dll=1.0.0.10\n"
    "PtxPP.dll=1.0.0.11\n"
    "FWJsRes.dll=18.8.140.4\n"
    "FWJsResO.dll=18.8.140.5\n"
    "PtxAlert.exe=18.8.140.6\n"
    "PtxAltPS.dll=18.8.140.7\n"
    "ptxinst.dll=18.8.140.8\n";

class FileVersionText : public ptxtest::MachineTest {
 protected:
  FileVersionText() {
    // The install folder, stored with a trailing backslash, and the build that the text's first
    // line shows.
    SetText(kPtxKey, u"Install Dir", std::u16string(kProductFolder) + u"\\");
    SetText(kProductValues, u"build", u"18.8.140");
    LayOutsideFiles();
    int minor = 0;
    for (const char16_t* name : kProductLibraries) {
      ptxtest::FileVersion version;
      version.fileVersion = u"1.0.0." + plat::Utf8ToUtf16(std::to_string(minor++));
      ptxtest::SetFileVersion(PathIn(kProductFolder, name), version);
    }
  }

  // Builds a fresh file list on each call, so registry changes a test makes beforehand are seen.
  // The text is appended to, not replaced.
  static HRESULT Text(std::u16string& text) {
    const providers::CPtxpFileList files;
    return providers::CPTXVersionHelper::GetPtxpFileVersionString(text, files);
  }
};

// The text keeps what it held, then adds the BuildNumber line, the product rows, the engine rows,
// the data rows and one empty line.
TEST_F(FileVersionText, EveryVersionedFileThenEveryDataFileThenAnEmptyLine) {
  std::u16string text = u"before\n";  // appended to
  EXPECT_EQ(Text(text), S_OK);
  EXPECT_EQ(plat::Utf16ToUtf8(text), std::string("before\nBuildNumber=18.8.140\n") + kProductLines + kEngineLines +
                                         kDataLines + "\n");
}

// A missing file keeps its row with an empty value and the listing goes on. The answer becomes
// E_FAIL, and each missing file logs one line with its full path.
TEST_F(FileVersionText, AMissingFileIsListedEmptyAndFailsTheText) {
  ptxtest::LogCapture log;
  ASSERT_TRUE(DeleteFileW(PathIn(kProductFolder, u"PtxEvt.dll").c_str()));
  ASSERT_TRUE(DeleteFileW(PathIn(kProductFolder, u"data\\hips.dat").c_str()));
  std::u16string text;
  EXPECT_EQ(Text(text), E_FAIL);
  const std::string narrow = plat::Utf16ToUtf8(text);
  EXPECT_NE(narrow.find("\nPtxShm.dll=1.0.0.9\nPtxEvt.dll=\nPtxPP.dll=1.0.0.11\n"), std::string::npos) << narrow;
  EXPECT_NE(narrow.find("\nhiphandlers.dat=AE04EB2FF7804C93902F07480B1204A0\nhips.dat=\nhiphandlers32.dat="),
            std::string::npos)
      << narrow;
  EXPECT_EQ(narrow.substr(narrow.size() - 2), "\n\n");
  std::vector<std::string> missing;
  for (const auto& line : log.LinesOf(u"CPTXVersionHelper::GetPtxpFileVersionString")) missing.push_back(line.message);
  EXPECT_EQ(missing, (std::vector<std::string>{"File missing: C:\\Program Files\\Halvex\\PTX\\PtxEvt.dll",
                                               "File missing: C:\\Program Files\\Halvex\\PTX\\data\\hips.dat"}));
}

// Without INSTALLPATH32, the 32-bit rows keep their names with the 32 suffix but are read from the
// install folder under the names without it. The failed registry read logs once, with 0x80070002.
TEST_F(FileVersionText, WithoutThe32BitEngineFolderItsRowsAreLookedForInTheInstallFolder) {
  ptxtest::LogCapture log;
  DeleteValue(kHipKey, u"INSTALLPATH32");
  for (const char16_t* name : {u"hiphandlers.dll", u"Tundral.dll", u"Brisko.dll", u"Kelvane.dll"}) {
    ptxtest::FileVersion version;
    version.fileVersion = u"2.0.0.1";
    ptxtest::SetFileVersion(PathIn(kProductFolder, name), version);
  }
  LayFile(PathIn(kProductFolder, u"hiphandlers.dat"), "in the install folder");
  std::u16string text;
  EXPECT_EQ(Text(text), S_OK);
  const std::string narrow = plat::Utf16ToUtf8(text);
  EXPECT_NE(narrow.find("\nhiphandlers32.dll=2.0.0.1\nTundral32.dll=2.0.0.1\nBrisko32.dll=2.0.0.1\n"
                        "Kelvane32.dll=2.0.0.1\n"),
            std::string::npos)
      << narrow;
  EXPECT_NE(narrow.find("\nhiphandlers32.dat=D54391472311AD052DD82A30A1FA2D21\n"), std::string::npos) << narrow;
  const auto lines = log.LinesOf(u"CPtxpFileList::CPtxpFileList");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message.rfind("Unable to read hips 32 bit installation dir from registry: 0x80070002 [", 0), 0u)
      << lines[0].message;
}

// Without the install folder, only the BuildNumber line is written, with no empty line after it,
// and the registry error comes back as an HRESULT.
TEST_F(FileVersionText, AnUnreadableInstallFolderEndsTheTextAfterTheBuild) {
  DeleteValue(kPtxKey, u"Install Dir");
  std::u16string text;
  EXPECT_EQ(Text(text), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(plat::Utf16ToUtf8(text), "BuildNumber=18.8.140\n");
}

}  // namespace
