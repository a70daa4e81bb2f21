// PtxPP installed in the product's folder on a fresh machine, with the localisation
// library beside it, and its application-information object made through COM.
#pragma once

#include "providers/product/point_product_classes.h"
#include "providers/tests/product_registry.h"
#include "shared/base/init_com.h"
#include "shared/tests/install_folder.h"

#include <atlbase.h>
#include <gtest/gtest.h>
#include <hvsdk/application_info.h>
#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>
#include <ptxtest/machine_test.h>

#include <string>

namespace product_test {

// A string the object handed out, freed with the task allocator.
struct TaskString {
  LPWSTR text = nullptr;
  ~TaskString() { CoTaskMemFree(text); }
  std::string Narrow() const { return text != nullptr ? plat::Utf16ToUtf8(text) : std::string("(null)"); }
};

class PtxPPTest : public ptxtest::MachineTest {
 protected:
  PtxPPTest() {
    SetText(kPtxKey, u"Install Dir", ptxtest::kInstallFolder);
    ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_L10N_LIBRARY), ptxtest::kInstallFolder, u"L10N.dll");
  }

  HRESULT ClassObject(REFCLSID clsid, REFIID riid, void** object) const {
    return module_.Export<HRESULT (*)(REFCLSID, REFIID, void**)>("DllGetClassObject")(clsid, riid, object);
  }
  HRESULT CanUnloadNow() const { return module_.Export<HRESULT (*)()>("DllCanUnloadNow")(); }

  // The registered class made through COM.
  ATL::CComPtr<IHvApplicationInfo> ApplicationInfo() {
    EXPECT_EQ(module_.Register(), S_OK);
    ATL::CComPtr<IHvApplicationInfo> info;
    EXPECT_EQ(info.CoCreateInstance(providers::CLSID_PtxpHvApplicationInfoImpl, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    return info;
  }

  CInitCom com_;
  ptxtest::InstalledModule module_{ptxtest::BuildFile(PTX_PTXPP_LIBRARY), ptxtest::kInstallFolder, u"PtxPP.dll"};
};

}  // namespace product_test
