// The settings of configuration processes: read and saved through the firewall service
// while it runs, through the files when it cannot be reached.
#include "shared/base/init_com.h"
#include "shared/settings/ptx_settings.h"

#include "shared/tests/service_double.h"
#include "shared/tests/settings/settings_fixture.h"

#include <ptxtest/services.h>
#include <win32/text/utf.h>
#include <winsvc.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ptxtest::kRuntime;
using ptxtest::kRuntimeBackup;

// The service object: answers reads with `answer` (or `readResult`), records saves.
class SettingsService : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public ptxtest::ServiceStub {
 public:
  // The COM map exposes the stub through IPTXService, IDispatch and IPTXService2, so a query for
  // any of these three reaches the same object that the class registration hands out.
  BEGIN_COM_MAP(SettingsService)
  COM_INTERFACE_ENTRY(IPTXService)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY(IPTXService2)
  END_COM_MAP()

  STDMETHODIMP GetSettings(LONG type, BSTR* xml) override {
    // Each read is logged as its name and type, for example "GetSettings 0" for the runtime read;
    // the tests compare the whole list, so this exact text matters.
    calls.push_back("GetSettings " + std::to_string(type));
    *xml = answer.empty() ? nullptr : ATL::CComBSTR(answer.c_str()).Detach();
    return readResult;
  }
  STDMETHODIMP SetSettings(LONG type, BSTR xml, LONG value) override {
    // Logged with both numbers, for example "SetSettings 0 7" when Save is called with 7 as its
    // second argument.
    calls.push_back("SetSettings " + std::to_string(type) + " " + std::to_string(value));
    // A null BSTR is recorded as empty text, and AppPathOf then gives an empty path.
    saved = xml != nullptr ? xml : u"";
    return saveResult;
  }

  // The text that GetSettings hands back; readResult and saveResult are the HRESULTs that the two
  // methods return.
  std::u16string answer;
  HRESULT readResult = S_OK;
  HRESULT saveResult = S_OK;
  // Cleared before each case, so a case's expected list holds only its own calls.
  std::vector<std::string> calls;
  std::u16string saved;
};

class SettingsThroughService : public ptxtest::SettingsFileTest {
 protected:
  // The service is installed and started here; each case then sets the state it needs before
  // reading or saving.
  SettingsThroughService() {
    ptxtest::InstallService(u"HvPTXSvc");
    ptxtest::SetServiceState(u"HvPTXSvc", SERVICE_RUNNING);
  }

  // The path of the first application rule of a settings text; empty without a text.
  static std::u16string AppPathOf(const std::u16string& xml) {
    if (xml.empty()) return {};
    return ptxtest::Selected(*ptxtest::ParsedXml(xml), u"apps/app/@path").value_or(u"");
  }

  // Members are built in declaration order: COM is initialised before the double is made, and the
  // double exists before registration_ registers it for CLSID_PTXService.
  CInitCom com_;
  ATL::CComPtr<ATL::CComObject<SettingsService>> service_ = ptxtest::MakeDouble<SettingsService>();
  ptxtest::ScopedClassDouble registration_{CLSID_PTXService, static_cast<IPTXService*>(service_.p)};
};

// One file holds "on disk". Each case sets the service state and reply, then checks which source
// the runtime read took: only the running service's well-formed answer wins, and a stopped service
// is not asked at all.
TEST_F(SettingsThroughService, ReadingAsksTheServiceFirstAndFallsBackToTheFile) {
  const struct {
    const char* what;
    DWORD state;  // of the service
    const char16_t* answer;
    HRESULT readResult;
    const char16_t* expected;  // path of the rule read
    std::vector<std::string> calls;
  } cases[] = {
      {"the service answers", SERVICE_RUNNING, u"<ptx><apps><app path=\"live\"/></apps></ptx>", S_OK, u"live",
       {"GetSettings 0"}},
      {"the service fails", SERVICE_RUNNING, u"", E_FAIL, u"on disk", {"GetSettings 0"}},
      {"an answer without settings", SERVICE_RUNNING, u"", S_OK, u"on disk", {"GetSettings 0"}},
      {"an answer that is no document", SERVICE_RUNNING, u"<ptx>", S_OK, u"on disk", {"GetSettings 0"}},
      {"the service is stopped", SERVICE_STOPPED, u"<ptx/>", S_OK, u"on disk", {}},
  };
  PutSettings(kRuntime, u"on disk");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ptxtest::SetServiceState(u"HvPTXSvc", c.state);
    service_->answer = c.answer;
    service_->readResult = c.readResult;
    service_->calls.clear();
    // hr starts as a failure, so the check below proves that ReadFile set S_OK even when it fell
    // back to the file.
    HRESULT hr = E_FAIL;
    const auto settings = ReadFile(PTX_SETTINGS_RUNTIME, &hr, TRUE);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(FirstAppPath(*settings), c.expected);
    // The held XML must be the text that was read, whether it came from the service's answer or
    // from the file.
    EXPECT_EQ(AppPathOf(settings->GetXml()), c.expected) << "the held XML is what was read";
    EXPECT_EQ(service_->calls, c.calls);
  }
}

// In every case the settings are read from the file while the service is stopped. The service
// state is then set and the settings are saved. A pushed save that the service accepts leaves the
// file alone. Any other save writes the file and a backup of the previous file.
TEST_F(SettingsThroughService, SavingPushesToTheServiceOrWritesTheFileWithItsBackup) {
  const struct {
    const char* what;
    BOOL pushToService;
    BOOL forcePush;
    DWORD state;
    HRESULT saveResult;
    bool pushed;   // SetSettings was called
    bool written;  // the file and its backup were written
  } cases[] = {
      {"pushed", TRUE, FALSE, SERVICE_RUNNING, S_OK, true, false},
      {"forced", FALSE, TRUE, SERVICE_RUNNING, S_OK, true, false},
      {"the engine's own copy", FALSE, FALSE, SERVICE_RUNNING, S_OK, false, true},
      {"the service refuses", TRUE, FALSE, SERVICE_RUNNING, E_ACCESSDENIED, true, true},
      {"the service is stopped", TRUE, FALSE, SERVICE_STOPPED, S_OK, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PutSettings(kRuntime, u"on disk");
    // With the backup removed first, its presence after the save can only come from this save.
    std::filesystem::remove(Host(kRuntimeBackup));
    // The old bytes are kept so the backup can be checked to hold exactly the file as it was
    // before the save.
    const std::string before = Bytes(kRuntime);
    ptxtest::SetServiceState(u"HvPTXSvc", SERVICE_STOPPED);
    HRESULT hr = E_FAIL;
    auto settings = ReadFile(PTX_SETTINGS_RUNTIME, &hr, c.pushToService);
    ASSERT_EQ(FirstAppPath(*settings), u"on disk");

    ptxtest::SetServiceState(u"HvPTXSvc", c.state);
    service_->saveResult = c.saveResult;
    service_->calls.clear();
    service_->saved.clear();
    settings->appRules[0]->path = u"changed";
    // Save reports S_OK in every case, including a refused push, because the file is then written
    // instead.
    EXPECT_EQ(settings->Save(PTX_SETTINGS_DIRTY_APPLICATION, 7, c.forcePush), S_OK);
    EXPECT_EQ(service_->calls, c.pushed ? std::vector<std::string>{"SetSettings 0 7"} : std::vector<std::string>{});
    EXPECT_EQ(AppPathOf(service_->saved), c.pushed ? u"changed" : u"");
    EXPECT_EQ(AppPathIn(kRuntime), c.written ? u"changed" : u"on disk");
    EXPECT_EQ(Exists(kRuntimeBackup), c.written);
    EXPECT_EQ(Bytes(kRuntimeBackup), c.written ? before : "");
  }
}

}  // namespace
