// PtxApi and PTXOEM end to end: the product installed on a machine root, the console
// service host running the firewall service in a child at 20 times the speed, and this
// test's process a scripting client that loads PtxApi and PTXOEM through COM.
#include "idl/ptx_api.h"
#include "idl/ptx_service.h"
#include "ptxapi/categories/restore_defaults.h"
#include "ptxapi/oem/service_event_base.h"
#include "ptxapi/tests/api_fixture.h"
#include "shared/base/init_com.h"
#include "shared/net/fire_address.h"
#include "shared/settings/ptx_settings.h"
#include "shared/settings/settings_document.h"
#include "shared/util/ptx_util.h"

#include <hvxfire/remote_control.h>
#include <ptxtest/installed_product.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/patience.h>
#include <ptxtest/services.h>
#include <ptxtest/subreaper.h>

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using api_test::HandOut;

// Hears the service's settings changes; unsubscribes when it goes.
class MaskListener final : public CPTXServiceEventBase {
 public:
  ~MaskListener() override = default;
  STDMETHODIMP OnSettingChanged(ULONG mask) override {
    masks_ |= mask;
    return S_OK;
  }
  HRESULT Subscribe(IPTXService* service) {
    DWORD cookie = 0;
    const HRESULT hr = service->Advise(this, &cookie);
    m_dwCookie = cookie;
    return hr;
  }
  ULONG Masks() const { return masks_.load(); }
  using CPTXServiceEventBase::Unsubscribe;

 private:
  std::atomic<ULONG> masks_{0};
};

// The service's runtime settings now, through its object.
std::unique_ptr<CPTXSettings> ServiceSettings() {
  ATL::CComBSTR xml;
  if (FAILED(CPTXUtil::ReadSettingsFromService(PTX_SETTINGS_RUNTIME, &xml)) || xml.Length() == 0) return nullptr;
  return std::make_unique<CPTXSettings>(xml, PTX_SETTINGS_RUNTIME);
}

ATL::CComPtr<IHvConfig> ConfigOf(const api_test::Handed& handed) {
  ATL::CComPtr<IHvConfig> config;
  if (handed.object.vt == VT_DISPATCH && handed.object.pdispVal != nullptr)
    handed.object.pdispVal->QueryInterface(IID_IHvConfig, reinterpret_cast<void**>(&config));
  return config;
}
ATL::CComPtr<IHvFWConfigCollection> CollectionOf(const api_test::Handed& handed) {
  ATL::CComPtr<IHvFWConfigCollection> collection;
  if (handed.object.vt == VT_DISPATCH && handed.object.pdispVal != nullptr)
    handed.object.pdispVal->QueryInterface(IID_IHvFWConfigCollection, reinterpret_cast<void**>(&collection));
  return collection;
}

std::u16string TextOf(IHvConfig* config, LONG id) {
  const auto read = api_test::Get(config, id);
  return read.value.vt == VT_BSTR && read.value.bstrVal != nullptr ? std::u16string(read.value.bstrVal) : u"";
}

// A settings text without the name of the program that wrote it.
std::string WithoutWriter(std::string text) {
  const auto from = text.find(" module=\"");
  if (from != std::string::npos) text.erase(from, text.find('"', from + 9) + 1 - from);
  return text;
}

TEST(ApiEndToEnd, TheInstalledProductShipsTheBuiltInSettingsForARestoreToCopy) {
  const ptxtest::ScopedMachineRoot root;
  ASSERT_NO_FATAL_FAILURE(ptxtest::InstallProduct(root.path()));
  // The default settings file in the install folder: the built-in settings (what a read
  // finds where no file is, the post-scan file here), every change bit set.
  CPTXSettings shipped(FALSE, PTX_SETTINGS_DEFAULT, FALSE);
  CSettingsDocument document;
  ASSERT_EQ(shipped.ReadFromFile(document), S_OK);
  CPTXSettings builtIn(FALSE, PTX_SETTINGS_POSTSCAN, FALSE);
  EXPECT_TRUE(FAILED(builtIn.Read())) << "no post-scan file";
  EXPECT_EQ(WithoutWriter(shipped.XmlText()), WithoutWriter(builtIn.XmlText()));
  EXPECT_EQ(shipped.dirtyMask, PTX_SETTINGS_DIRTY_ALL);
  EXPECT_EQ(shipped.idsRules.size(), 17u);

  // With no service to ask, a restore copies it over the runtime settings.
  EXPECT_EQ(RestoreDefaultSettings(), S_OK);
  CPTXSettings runtime(FALSE, PTX_SETTINGS_RUNTIME, FALSE);
  ASSERT_EQ(runtime.ReadFromFile(document), S_OK);
  EXPECT_EQ(runtime.XmlText(), shipped.XmlText());
}

TEST(ApiEndToEnd, ScriptsDriveTheRunningServiceThroughPtxApiAndPtxoem) {
  const ptxtest::ScopedMachineRoot root;
  const ptxtest::Subreaper reaper;  // adopts the host program the platform starts
  ASSERT_NO_FATAL_FAILURE(ptxtest::InstallProduct(root.path()));
  ptxtest::Program host = ptxtest::ConsoleServiceHost(root.path());
  ASSERT_TRUE(host.Says("HvSvHost: HvPTXSvc RUNNING\n")) << host.Output();
  const auto runtimeFile = root.path() / "C/ProgramData/Halvex/PTX/ptx.dat";
  ASSERT_TRUE(ptxtest::Eventually([&] { return std::filesystem::exists(runtimeFile); })) << host.Output();

  const CInitCom com;
  ASSERT_EQ(com.Result(), S_OK);
  ASSERT_TRUE(ptxtest::Eventually([] { return ServiceSettings() != nullptr; })) << host.Output();
  // Lives as long as the apartment: the service's releases of it come back across.
  MaskListener listener;
  ATL::CComPtr<IHvFW> api;
  ASSERT_EQ(api.CoCreateInstance(CLSID_HvPersonalFirewallConfig, nullptr, CLSCTX_INPROC_SERVER), S_OK);

  // 114 turns the firewall off; a subscriber hears the general part change.
  {
    ATL::CComPtr<IPTXService> service;
    ASSERT_EQ(CPTXUtil::GetPTXService(&service, FALSE), S_OK);
    ASSERT_EQ(listener.Subscribe(service), S_OK);
    ATL::CComPtr<IHvConfig> enable = ConfigOf(HandOut(api, HVFWCONFIG_ENABLEFIREWALLSETTINGS));
    ASSERT_NE(enable, nullptr);
    EXPECT_EQ(api_test::Set(enable, HVFW_ENABLE_SETTING_ENABLE_FIREWALL, ATL::CComVariant(false)), HVERROR_SUCCESS);
    EXPECT_EQ(api_test::Applied(enable), HVERROR_SUCCESS);
    EXPECT_TRUE(ptxtest::Eventually([] {
      const auto settings = ServiceSettings();
      return settings != nullptr && settings->enableFirewall == 0;
    })) << host.Output();
    EXPECT_TRUE(ptxtest::Eventually([&] { return (listener.Masks() & PTX_SETTINGS_DIRTY_GENERAL) != 0; }))
        << host.Output();
    listener.Unsubscribe();
  }

  // 106 adds a program rule, which the service keeps in "ptx.dat".
  {
    ATL::CComPtr<IHvFWConfigCollection> programs = CollectionOf(HandOut(api, HVFWCONFIG_INTERNET_APPLICATIONS));
    ASSERT_NE(programs, nullptr);
    ATL::CComPtr<IHvConfig> rule = api_test::NewItem(programs);
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(api_test::Set(rule, HVFW_APPRULE_PATH, ATL::CComVariant(u"C:\\Tools\\EndToEnd.exe")), HVERROR_SUCCESS);
    EXPECT_EQ(api_test::Set(rule, HVFW_APPRULE_PERMISSION, ATL::CComVariant(LONG{2})), HVERROR_SUCCESS);
    EXPECT_EQ(api_test::AddItem(programs, rule), HVERROR_SUCCESS);
    EXPECT_EQ(api_test::Applied(programs), HVERROR_SUCCESS);
    EXPECT_TRUE(ptxtest::Eventually([] {
      const CPTXSettings file(FALSE, PTX_SETTINGS_RUNTIME, TRUE);
      for (const auto& app : file.appRules)
        if (app->path == u"C:\\Tools\\EndToEnd.exe") return true;
      return false;
    })) << host.Output();
  }

  // Connections set on the child's core: 110 lists them; 108 and 109 equal the service's
  // own statistics.
  {
    hvxfwctl::Connection connection;
    connection.remoteAddress = MakeFireAddress(kFireAddressV4, {192, 0, 2, 7});
    connection.firstPort = 443;
    connection.processId = 4242;
    connection.connectionId = 1;
    connection.imagePath = u"C:\\Tools\\EndToEnd.exe";
    hvxfwctl::Endpoint endpoint;
    endpoint.port = 8080;
    endpoint.processId = 4242;
    endpoint.endpointId = 2;
    endpoint.imagePath = u"C:\\Tools\\EndToEnd.exe";
    const hvxfwctl::RemoteControl core;
    ASSERT_TRUE(core.SetConnections({connection}));
    ASSERT_TRUE(core.SetEndpoints({endpoint}));

    ATL::CComPtr<IPTXService> service;
    ASSERT_EQ(CPTXUtil::GetPTXService(&service, FALSE), S_OK);
    ATL::CComVariant names, ports, addresses, listening;
    ASSERT_EQ(service->GetActiveConnections(&names, &ports, &addresses, &listening), S_OK);
    ATL::CComPtr<IHvFWConfigCollection> connections = CollectionOf(HandOut(api, HVFWCONFIG_ACTIVE_CONNECTIONS));
    ASSERT_NE(connections, nullptr);
    const auto members = api_test::Members(connections);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(TextOf(members[0], HVFW_CONNECTION_REMOTE_ADDRESS), u"192.0.2.7");
    EXPECT_EQ(TextOf(members[1], HVFW_CONNECTION_REMOTE_ADDRESS), u"") << "the open endpoint";
    // Each member as the service reports it.
    ASSERT_EQ(ports.vt, VT_ARRAY | VT_UI4);
    ASSERT_EQ(addresses.vt, VT_ARRAY | VT_BSTR);
    ASSERT_EQ(ports.parray->rgsabound[0].cElements, 2u);
    for (LONG k = 0; k < 2; ++k) {
      ULONG port = 0;
      ASSERT_EQ(SafeArrayGetElement(ports.parray, &k, &port), S_OK);
      EXPECT_EQ(api_test::Get(members[k], HVFW_CONNECTION_PORT).value, ATL::CComVariant(static_cast<LONG>(port)));
      ATL::CComBSTR address;
      ASSERT_EQ(SafeArrayGetElement(addresses.parray, &k, &address), S_OK);
      EXPECT_EQ(TextOf(members[k], HVFW_CONNECTION_REMOTE_ADDRESS), std::u16string(address.m_str ? address.m_str : u""));
    }
    EXPECT_EQ(api_test::Get(members[1], HVFW_CONNECTION_PORT).value, ATL::CComVariant(LONG{8080}));

    ATL::CComPtr<IHvFWConfigCollection> programs = CollectionOf(HandOut(api, HVFWCONFIG_APPLICATION_TRAFFIC));
    ASSERT_NE(programs, nullptr);
    ULONGLONG totals[18] = {};
    ATL::CComVariant arrays[9];
    ASSERT_EQ(service->GetAllTrafficStat(&totals[0], &totals[1], &totals[2], &totals[3], &totals[4], &totals[5],
                                         &totals[6], &totals[7], &totals[8], &totals[9], &totals[10], &totals[11],
                                         &totals[12], &totals[13], &totals[14], &totals[15], &totals[16], &totals[17],
                                         &arrays[0], &arrays[1], &arrays[2], &arrays[3], &arrays[4], &arrays[5],
                                         &arrays[6], &arrays[7], &arrays[8]),
              S_OK);
    const LONG applications =
        arrays[0].vt == (VT_ARRAY | VT_BSTR) ? static_cast<LONG>(arrays[0].parray->rgsabound[0].cElements) : 0;
    EXPECT_EQ(api_test::CountOf(programs), applications);
    ATL::CComPtr<IHvConfig> global = ConfigOf(HandOut(api, HVFWCONFIG_GLOBAL_TRAFFIC));
    ASSERT_NE(global, nullptr);
    // Property 5 is the first total's bucket: its property 1 the first counter.
    const auto bucket = api_test::Get(global, 5);
    ASSERT_EQ(bucket.value.vt, VT_DISPATCH);
    ATL::CComPtr<IHvConfig> first;
    ASSERT_EQ(bucket.value.pdispVal->QueryInterface(IID_IHvConfig, reinterpret_cast<void**>(&first)), S_OK);
    ATL::CComVariant counter = api_test::Get(first, 1).value;
    ASSERT_EQ(counter.ChangeType(VT_UI8), S_OK);
    EXPECT_EQ(counter.ullVal, totals[0]);
  }

  // PTXOEM applies the OEM security level: the OEM file keeps it, the service follows.
  {
    ATL::CComPtr<IHvFW> oem;
    ASSERT_EQ(oem.CoCreateInstance(CLSID_HvPersonalFirewallConfigOEM, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    const auto before = ServiceSettings();
    ASSERT_NE(before, nullptr);
    const LONG level = before->securityLevel == 4 ? 3 : 4;
    ATL::CComPtr<IHvConfig> settings = ConfigOf(HandOut(oem, HVFWCONFIG_OEM_SETTINGS));
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(api_test::Set(settings, HVFW_OEM_SECURITY_LEVEL, ATL::CComVariant(level)), HVERROR_SUCCESS);
    LONG result = 0;
    EXPECT_EQ(settings->Apply(&result), S_OK);
    EXPECT_EQ(result, S_OK) << "the service merged the OEM settings";
    EXPECT_EQ(CPTXSettings(FALSE, PTX_SETTINGS_OEM, TRUE).securityLevel, static_cast<DWORD>(level));
    EXPECT_TRUE(ptxtest::Eventually([&] {
      const auto now = ServiceSettings();
      return now != nullptr && now->securityLevel == static_cast<DWORD>(level);
    })) << host.Output();
  }

  // IHvApp2: Shutdown stops the service (the console host ends 0), Start runs it again in a
  // host program the platform starts.
  ATL::CComPtr<IHvApp2> app;
  ASSERT_EQ(app.CoCreateInstance(CLSID_HvPersonalFirewallApp, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  LONG result = 0;
  ASSERT_EQ(app->Shutdown(&result), S_OK);
  EXPECT_EQ(result, HVERROR_SUCCESS) << host.Output();
  ULONG state = 0;
  EXPECT_EQ(app->GetState(&state, &result), S_OK);
  EXPECT_EQ(state, HVAPP_STATE_STOPPED);
  EXPECT_EQ(host.ExitCode(), 0) << host.Output();

  setenv("PTX_TIME_SCALE", "20", 1);  // the host the platform starts runs fast too
  ASSERT_EQ(app->Start(&result), S_OK);
  unsetenv("PTX_TIME_SCALE");
  EXPECT_EQ(result, HVERROR_SUCCESS);
  EXPECT_EQ(app->GetState(&state, &result), S_OK);
  EXPECT_EQ(state, HVAPP_STATE_RUNNING);
  const auto started = static_cast<pid_t>(ptxtest::ServiceProcessId(u"HvPTXSvc"));
  const auto adopted = ptxtest::Subreaper::Adopted();
  EXPECT_NE(std::find(adopted.begin(), adopted.end(), started), adopted.end())
      << "the service runs in a host program the platform started";
  std::error_code error;
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(started) + "/exe", error).filename(),
            "HvSvHost.exe");
  ASSERT_EQ(app->Shutdown(&result), S_OK);
  EXPECT_EQ(result, HVERROR_SUCCESS);
  EXPECT_TRUE(ptxtest::Subreaper::Ends(started)) << "the host ends with its service";
  // What else was started detached (the message bus's broker) the subreaper ends.
}

}  // namespace
