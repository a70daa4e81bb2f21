// PtxPP on a machine where the installer has put the whole product: the version text the
// suite's updater gets names every file with the version its resource carries, and the
// installation check fails once a listed file is gone.
#include "providers/product/point_product_classes.h"
#include "providers/tests/product_files.h"
#include "shared/base/init_com.h"

#include <atlbase.h>
#include <gtest/gtest.h>
#include <ptxtest/installed_product.h>
#include <ptxtest/machine_test.h>

namespace {

using namespace product_test;

// Every deliverable's version as the build gives it, and the outside files' as laid.
constexpr char kInstalledLines[] =
    "BuildNumber=18.8.140\n"
    "L10N.dll=3.2.0.1\n"
    "doroz.dll=3.2.0.2\n"
    "PortName.dll=3.2.0.3\n"
    "ptxuc.dll=18.8.140.3\n"
    "PTXSvc.dll=1.0.0.0\n"
    "PTXSvcPS.dll=1.0.0.0\n"
    "PtxApi.dll=1.0.0.0\n"
    "PtxApiPS.dll=1.0.0.0\n"
    "PtxOEM.dll=1.0.0.0\n"
    "HvPtxPPv.dll=1.0.0.0\n"
    "PtxShm.dll=1.0.0.0\n"
    "PtxEvt.dll=1.0.0.0\n"
    "PtxPP.dll=1.0.0.0\n"
    "FWJsRes.dll=18.8.140.4\n"
    "FWJsResO.dll=18.8.140.5\n"
    "PtxAlert.exe=18.8.140.6\n"
    "PtxAltPS.dll=18.8.140.7\n"
    "ptxinst.dll=18.8.140.8\n";

class InstalledPtxPP : public ptxtest::MachineTest {
 protected:
  InstalledPtxPP() {
    ptxtest::InstallProduct(root());
    LaySubstitutionValues();
    LayOutsideFiles();
    // The maker's localisation and port-name libraries, which the installer copies as they
    // come, carry their own versions.
    int minor = 1;
    for (const char16_t* library : {u"L10N.so", u"Doroz.so", u"PortName.so"}) {
      ptxtest::FileVersion version;
      version.fileVersion = u"3.2.0." + plat::Utf8ToUtf16(std::to_string(minor++));
      ptxtest::SetFileVersion(PathIn(kProductFolder, library), version);
    }
  }

  CInitCom com_;
};

TEST_F(InstalledPtxPP, TheVersionTextNamesEveryInstalledFileAndAMissingOneFailsTheCheck) {
  ATL::CComPtr<IHvApplicationInfo> info;
  ASSERT_EQ(info.CoCreateInstance(providers::CLSID_PtxpHvApplicationInfoImpl, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  LONG result = -1;
  ASSERT_EQ(info->CheckInstallation(&result), S_OK);
  EXPECT_EQ(result, 0);
  {
    LPWSTR url = nullptr;
    LPWSTR text = nullptr;
    ASSERT_EQ(info->GetUpdateCheckInfo(0, &url, &text, &result), S_OK);
    EXPECT_EQ(plat::Utf16ToUtf8(url),
              "https://updates.halvex.example/apps/PTX/en-us/18.8/chkupd.asp?affid=501&lang=en-us");
    EXPECT_EQ(plat::Utf16ToUtf8(text), std::string(kInstalledLines) + kEngineLines + kDataLines + "\n");
    EXPECT_EQ(result, 0);
    CoTaskMemFree(url);
    CoTaskMemFree(text);
  }

  ASSERT_TRUE(DeleteFileW(PathIn(kEngine32Folder, u"Kelvane.dll").c_str()));
  ASSERT_EQ(info->CheckInstallation(&result), S_OK);
  EXPECT_EQ(result, 0x06000002);
  LPWSTR url = nullptr;
  LPWSTR text = nullptr;
  ASSERT_EQ(info->GetUpdateCheckInfo(0, &url, &text, &result), S_OK);
  EXPECT_EQ(result, 0);  // the text's failure is not the update check's
  const std::string narrow = plat::Utf16ToUtf8(text);
  EXPECT_NE(narrow.find("\nBrisko32.dll=4.1.0.12\nKelvane32.dll=\nsubst.inf="), std::string::npos) << narrow;
  CoTaskMemFree(url);
  CoTaskMemFree(text);
}

}  // namespace
