// The OEM facade's tests: a fresh machine whose firewall service is a double that also
// answers IPTXService7 and records unsubscriptions, the product's installation folder
// recorded, and libraries installed there under their home names.
#pragma once

#include "idl/ptx_api.h"
#include "shared/base/init_com.h"
#include "shared/tests/service_double.h"

#include <ptxtest/build_file.h>
#include <ptxtest/file_version.h>
#include <ptxtest/install_library.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/services.h>
#include <win32/files/path.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace oem_test {

inline constexpr char16_t kInstallFolder[] = u"C:\\Program Files\\Halvex\\PTX";

class OemServiceDouble : public ptxtest::ServiceDouble, public IPTXService7 {
 public:
  BEGIN_COM_MAP(OemServiceDouble)
  COM_INTERFACE_ENTRY(IPTXService)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY(IPTXService2)
  COM_INTERFACE_ENTRY(IPTXService3)
  COM_INTERFACE_ENTRY(IPTXService4)
  COM_INTERFACE_ENTRY(IPTXService7)
  END_COM_MAP()

  STDMETHODIMP MergeOemSettings() override {
    ++merges;
    return S_OK;
  }
  STDMETHODIMP Unadvise(DWORD cookie) override {
    std::lock_guard guard(lock);
    unadvised.push_back(cookie);
    return S_OK;
  }

  std::atomic<int> merges{0};
  std::mutex lock;
  std::vector<DWORD> unadvised;
};

class OemFacadeTest : public ptxtest::MachineTest {
 protected:
  OemFacadeTest() {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\PTX", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    const std::u16string folder(kInstallFolder);
    EXPECT_EQ(RegSetValueExW(key, u"Install Dir", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                             static_cast<DWORD>((folder.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
    served_.service().PutSettings(u"<ptx version=\"18.8.128\"><settings dirty=\"0\"/></ptx>");
  }

  OemServiceDouble& service() { return served_.service(); }

  // A built library installed in the installation folder as `name` ("X.dll").
  static std::u16string Install(const char* builtFile, std::u16string_view name) {
    return ptxtest::InstallLibrary(ptxtest::BuildFile(builtFile), kInstallFolder, name);
  }
  // Gives the installed file `name` ("X.dll") the file version `version`, whichever of
  // its host files ("X.dll" or the library "X.so") a version query reads.
  static void SetVersion(std::u16string_view name, const char16_t* version) {
    ptxtest::FileVersion description;
    description.fileVersion = version;
    const std::u16string path = std::u16string(kInstallFolder) + u"\\" + std::u16string(name);
    ptxtest::SetFileVersion(path, description);
    const std::u16string library = path.substr(0, path.size() - 4) + u".so";
    if (plat::HostPathOf(library) && std::filesystem::exists(*plat::HostPathOf(library)))
      ptxtest::SetFileVersion(library, description);
  }
  // Deletes a value of HKLM "SOFTWARE\Halvex\PTX": the registry's answer.
  static LONG DeleteProductValue(const char16_t* name) {
    HKEY key = nullptr;
    LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\PTX", 0, KEY_SET_VALUE, &key);
    if (result != ERROR_SUCCESS) return result;
    result = RegDeleteValueW(key, name);
    RegCloseKey(key);
    return result;
  }
  // HKLM "SOFTWARE\Halvex\PTX" "CfgUpdate", or -1 when it is missing.
  static LONG CfgUpdate() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\PTX", 0, KEY_READ, &key) != ERROR_SUCCESS) return -1;
    DWORD value = 0;
    DWORD bytes = sizeof value;
    DWORD type = 0;
    const LONG read = RegQueryValueExW(key, u"CfgUpdate", nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes);
    RegCloseKey(key);
    return read == ERROR_SUCCESS && type == REG_DWORD ? static_cast<LONG>(value) : -1;
  }

  CInitCom com_;
  ptxtest::ServedService<OemServiceDouble> served_;
};

}  // namespace oem_test
