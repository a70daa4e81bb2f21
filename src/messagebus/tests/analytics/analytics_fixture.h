// The analytics tests' fixture: the recording transport, and the collector stand-in
// installed (and registered, when asked) as the installer does.
#pragma once

#include "recording_transport.h"

#include <gtest/gtest.h>
#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>
#include <ptxtest/machine_test.h>
#include <telemetry/stand_in.h>

#include <string>
#include <vector>

namespace analytics_test {

// The collector stand-in put into the maker's shared folder; Register() registers it.
class CollectorStandIn {
 public:
  CollectorStandIn()
      : path_(ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_TELEMETRY_COLLECTOR),
                                      u"C:\\Program Files (x86)\\Halvex\\Karvell", u"HvTelemetry.dll")),
        library_(LoadLibraryW(path_.c_str())) {}

  bool Register() const {
    auto registerServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(library_.get(), "DllRegisterServer"));
    return registerServer != nullptr && registerServer() == S_OK;
  }
  std::vector<std::u16string> Records() const {
    std::vector<std::u16string> records;
    auto read = reinterpret_cast<telemetry_stand_in::RecordsFn>(
        GetProcAddress(library_.get(), telemetry_stand_in::kRecordsExport));
    if (read != nullptr) read(&records);
    return records;
  }

 private:
  std::u16string path_;
  ptxtest::UniqueLibrary library_;
};

}  // namespace analytics_test
