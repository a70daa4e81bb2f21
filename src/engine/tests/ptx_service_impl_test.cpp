// The engine's COM face: its answers without an engine, the traffic statistics and the
// connections as arrays, test mode (only while the harness's presence event exists), and
// the test hook's responses and log text.
#include "engine/module/ptx_service_impl.h"
#include "engine/module/service_arrays.h"
#include "engine/service/component_binding.h"
#include "shared/util/service_ut_helper.h"
#include "engine/tests/harness_double.h"
#include "shared/base/init_com.h"
#include "shared/util/test_automation_mode.h"

#include <atlsafe.h>
#include <eventbroker/stand_in.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/patience.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using engine_test::HarnessDouble;

class ServiceImplTest : public ptxtest::MachineTest {
 protected:
  // CreateInstance returns the object with no references, so the fixture takes one here and gives
  // it back in the destructor.
  ServiceImplTest() {
    EXPECT_EQ(ATL::CComObject<CPTXServiceImpl>::CreateInstance(&service), S_OK);
    service->AddRef();
  }
  // The test hook and component binding are reset and any started engine stopped before the
  // service object is released.
  ~ServiceImplTest() override {
    CPTXServiceUTHelper::SetTestInterface(nullptr);
    SetComponentBinding({});
    if (const auto engine = module.GetSvcCore()) engine->Stop();
    service->Release();
  }

  // Declaration order: COM, the broker and the module exist before the service object is created,
  // and are torn down after it is released.
  CInitCom com;
  eventbroker_stand_in::ScopedEventBroker broker;
  CPtxEvtModule module;
  ATL::CComObject<CPTXServiceImpl>* service = nullptr;  // one reference of the test's
};

// On a wrong type the expectation fails and an empty vector comes back, so callers compare against
// empty without reading the wrong member of the VARIANT. CComSafeArray built from a SAFEARRAY
// pointer copies it, leaving the VARIANT untouched.
std::vector<ULONGLONG> UI8s(const VARIANT& value) {
  EXPECT_EQ(value.vt, VT_ARRAY | VT_UI8);
  std::vector<ULONGLONG> numbers;
  if (value.vt != (VT_ARRAY | VT_UI8)) return numbers;
  ATL::CComSafeArray<ULONGLONG> array(value.parray);
  for (ULONG i = 0; i < array.GetCount(); ++i) numbers.push_back(array.GetAt(static_cast<LONG>(i)));
  return numbers;
}

// Same as UI8s, for VT_UI4 arrays.
std::vector<ULONG> UI4s(const VARIANT& value) {
  EXPECT_EQ(value.vt, VT_ARRAY | VT_UI4);
  std::vector<ULONG> numbers;
  if (value.vt != (VT_ARRAY | VT_UI4)) return numbers;
  ATL::CComSafeArray<ULONG> array(value.parray);
  for (ULONG i = 0; i < array.GetCount(); ++i) numbers.push_back(array.GetAt(static_cast<LONG>(i)));
  return numbers;
}

// Same as UI8s, for BSTR arrays; each BSTR becomes a u16string.
std::vector<std::u16string> Texts(const VARIANT& value) {
  EXPECT_EQ(value.vt, VT_ARRAY | VT_BSTR);
  std::vector<std::u16string> texts;
  if (value.vt != (VT_ARRAY | VT_BSTR)) return texts;
  ATL::CComSafeArray<BSTR> array(value.parray);
  for (ULONG i = 0; i < array.GetCount(); ++i) texts.emplace_back(array.GetAt(static_cast<LONG>(i)));
  return texts;
}

// An array of arrays of VT_UI8, element by element.
std::vector<std::vector<ULONGLONG>> Nested(const VARIANT& value) {
  EXPECT_EQ(value.vt, VT_ARRAY | VT_VARIANT);
  std::vector<std::vector<ULONGLONG>> rows;
  if (value.vt != (VT_ARRAY | VT_VARIANT)) return rows;
  ATL::CComSafeArray<VARIANT> array(value.parray);
  for (ULONG i = 0; i < array.GetCount(); ++i) rows.push_back(UI8s(array.GetAt(static_cast<LONG>(i))));
  return rows;
}

// Without an engine, settings type 0 and the XML calls fail with CO_E_SERVER_EXEC_FAILURE, the
// cache, content and firewall calls with E_FAIL, while the listed commands still answer S_OK.
TEST_F(ServiceImplTest, WithoutAnEngineResultsFailAndCommandsSucceed) {
  ATL::CComBSTR xml;
  EXPECT_EQ(service->GetSettings(0, &xml), CO_E_SERVER_EXEC_FAILURE);
  EXPECT_EQ(service->GetSettingsXml(&xml), CO_E_SERVER_EXEC_FAILURE);
  EXPECT_EQ(service->SetSettingsXml(ATL::CComBSTR(u"<x/>"), 0), CO_E_SERVER_EXEC_FAILURE);
  EXPECT_EQ(service->GetSettings(1, &xml), S_OK);  // the defaults file needs no engine
  EXPECT_NE(xml.Length(), 0u);
  EXPECT_EQ(service->SaveSolviqueCache(), E_FAIL);
  EXPECT_EQ(service->EmptyQXCache(), E_FAIL);
  EXPECT_EQ(service->UpdateHipsContent(), E_FAIL);
  EXPECT_EQ(service->SyncWindowsFirewallRules(), E_FAIL);
  // All eight calls run while the list is built, before the loop starts, so a failure reports the
  // HRESULT but not which call returned it.
  for (const HRESULT hr : {service->MergeScanResults(), service->Ping(), service->ReloadSettings(TRUE, 3),
                           service->RestoreDefaults(), service->ResetSolviqueCache(), service->CheckExpirations(),
                           service->MergeOemSettings(), service->RemoveQXPermission(ATL::CComBSTR(u"C:\\a.exe"), 0, 0)}) {
    EXPECT_EQ(hr, S_OK);
  }
  ATL::CComVariant arrays[4];
  // Without an engine the connections come back as four arrays of the right types, all empty.
  EXPECT_EQ(service->GetActiveConnections(&arrays[0], &arrays[1], &arrays[2], &arrays[3]), S_OK);
  EXPECT_TRUE(Texts(arrays[0]).empty());
  EXPECT_TRUE(UI4s(arrays[1]).empty());
  EXPECT_TRUE(Texts(arrays[2]).empty());
  EXPECT_TRUE(UI4s(arrays[3]).empty());
  ATL::CComVariant info;
  EXPECT_EQ(service->GetApplicationInfo(ATL::CComBSTR(u"C:\\missing\\none.exe"), FALSE, &info),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

// The five texts of a program's information.
std::vector<std::u16string> InfoTexts(const VARIANT& info) {
  EXPECT_EQ(info.vt, VT_ARRAY | VT_VARIANT);
  std::vector<std::u16string> texts;
  if (info.vt != (VT_ARRAY | VT_VARIANT)) return texts;
  ATL::CComSafeArray<VARIANT> array(info.parray);
  for (ULONG i = 0; i < array.GetCount(); ++i) {
    const ATL::CComVariant element = array.GetAt(static_cast<LONG>(i));
    EXPECT_EQ(element.vt, VT_BSTR);
    texts.emplace_back(element.vt == VT_BSTR && element.bstrVal != nullptr ? element.bstrVal : u"");
  }
  return texts;
}

// The file's contents are not a real program; only the path matters to the icon file being reused.
TEST_F(ServiceImplTest, AProgramsIconBitmapIsOneFileHoweverOftenItIsAskedFor) {
  std::filesystem::create_directories(HostPath("C/Apps"));
  { std::ofstream(HostPath("C/Apps/tool.exe"), std::ios::binary) << "not a program"; }
  std::vector<std::u16string> first;
  // Asked three times, the last time in different case; each answer must name the same bitmap file
  // as the first.
  for (const char16_t* path : {u"C:\\Apps\\tool.exe", u"C:\\Apps\\tool.exe", u"c:\\APPS\\TOOL.EXE"}) {
    ATL::CComVariant info;
    ASSERT_EQ(service->GetApplicationInfo(ATL::CComBSTR(path), TRUE, &info), S_OK);
    const auto texts = InfoTexts(info);
    ASSERT_EQ(texts.size(), 5u);
    if (first.empty()) first = texts;
    EXPECT_EQ(texts[4], first[4]);
  }
  // rfind with start position 0 is a prefix test: the bitmap lies in the product's Temp folder
  // under a name beginning with app_.
  EXPECT_EQ(first[4].rfind(u"C:\\ProgramData\\Halvex\\PTX\\Temp\\app_", 0), 0u);
  std::size_t bitmaps = 0;
  // Only .bmp files are counted, so other files in Temp do not affect the result.
  for (const auto& entry : std::filesystem::directory_iterator(HostPath("C/ProgramData/Halvex/PTX/Temp")))
    bitmaps += entry.path().extension() == ".bmp" ? 1 : 0;
  EXPECT_EQ(bitmaps, 1u);

  ATL::CComVariant plain;
  ASSERT_EQ(service->GetApplicationInfo(ATL::CComBSTR(u"C:\\Apps\\tool.exe"), FALSE, &plain), S_OK);
  // With the icon not asked for, the fifth text is empty.
  EXPECT_EQ(InfoTexts(plain).at(4), u"") << "no icon asked for";
}

TEST_F(ServiceImplTest, SettingsXmlIsTheEnginesSettingsOfTypeZero) {
  ASSERT_EQ(service->Start(), S_OK);
  ATL::CComBSTR direct, typed;
  // The engine's start-up adds its default programs meanwhile: the two reads agree once
  // it is through.
  EXPECT_TRUE(ptxtest::Eventually([&] {
    direct.Empty();
    typed.Empty();
    return service->GetSettingsXml(&direct) == S_OK && service->GetSettings(0, &typed) == S_OK &&
           std::u16string(direct.m_str) == std::u16string(typed.m_str);
  }));
  // Writing the read settings back must be accepted by the running engine.
  EXPECT_EQ(service->SetSettingsXml(direct, 0), S_OK);
  EXPECT_EQ(service->Stop(), S_OK);
}

TEST(ServiceArrays, TrafficStatisticsInterleaveTheTotalsAndSplitTheSeriesIntoColumns) {
  CTrafficStatData data;
  // Totals k run from 100 + k and 200 + k, so each output position shows where it came from.
  for (ULONGLONG k = 0; k < 9; ++k) data.totals[k] = {100 + k, 200 + k};
  // Each application has two series of pairs: a.exe has {1,2},{3,4} and {5,6}; b.exe has an empty
  // first series and {7,8},{9,10}.
  data.applications = {{u"C:\\a.exe", {{1, 2}, {3, 4}}, {{5, 6}}}, {u"C:\\b.exe", {}, {{7, 8}, {9, 10}}}};
  data.checks = {{11, 12}};
  data.hours = {{13, 14}, {15, 16}};
  ULONGLONG values[18] = {};
  ULONGLONG* const totals[18] = {&values[0],  &values[1],  &values[2],  &values[3],  &values[4],  &values[5],
                                 &values[6],  &values[7],  &values[8],  &values[9],  &values[10], &values[11],
                                 &values[12], &values[13], &values[14], &values[15], &values[16], &values[17]};
  ATL::CComVariant out[9];
  VARIANT* const arrays[9] = {&out[0], &out[1], &out[2], &out[3], &out[4], &out[5], &out[6], &out[7], &out[8]};
  // The totals interleave: pair k fills values[2k] and values[2k+1], e.g. k = 3 gives 103 and 203.
  // The first series splits into out[1] (first members) and out[2] (second members), the second
  // series into out[3] and out[4], checks into out[5] and out[6], hours into out[7] and out[8];
  // a.exe's first series {1,2},{3,4} becomes row {1,3} in out[1] and {2,4} in out[2].
  ASSERT_EQ(TrafficStatToVariants(data, totals, arrays), S_OK);
  for (int k = 0; k < 9; ++k) {
    EXPECT_EQ(values[2 * k], 100u + k);
    EXPECT_EQ(values[2 * k + 1], 200u + k);
  }
  EXPECT_EQ(Texts(out[0]), (std::vector<std::u16string>{u"C:\\a.exe", u"C:\\b.exe"}));
  using Rows = std::vector<std::vector<ULONGLONG>>;
  EXPECT_EQ(Nested(out[1]), (Rows{{1, 3}, {}}));
  EXPECT_EQ(Nested(out[2]), (Rows{{2, 4}, {}}));
  EXPECT_EQ(Nested(out[3]), (Rows{{5}, {7, 9}}));
  EXPECT_EQ(Nested(out[4]), (Rows{{6}, {8, 10}}));
  EXPECT_EQ(UI8s(out[5]), (std::vector<ULONGLONG>{11}));
  EXPECT_EQ(UI8s(out[6]), (std::vector<ULONGLONG>{12}));
  EXPECT_EQ(UI8s(out[7]), (std::vector<ULONGLONG>{13, 15}));
  EXPECT_EQ(UI8s(out[8]), (std::vector<ULONGLONG>{14, 16}));

  // Nothing recorded: the totals and empty arrays.
  ATL::CComVariant empty[9];
  VARIANT* const emptyArrays[9] = {&empty[0], &empty[1], &empty[2], &empty[3], &empty[4],
                                   &empty[5], &empty[6], &empty[7], &empty[8]};
  // The same totals buffer is reused, so values[17] reading 0 proves it was overwritten from the
  // 208 of the first call.
  ASSERT_EQ(TrafficStatToVariants(CTrafficStatData{}, totals, emptyArrays), S_OK);
  EXPECT_EQ(values[17], 0u);
  EXPECT_TRUE(Texts(empty[0]).empty());
  EXPECT_TRUE(Nested(empty[1]).empty());
  EXPECT_TRUE(UI8s(empty[8]).empty());
}

// One entry per connection, in input order: path, port, remote address and a listening 0 or 1.
TEST(ServiceArrays, ConnectionsBecomeFourParallelArrays) {
  std::vector<FireCoreConnectionInfo> connections(3);
  connections[0].processPath = u"C:\\out.exe";
  connections[0].remoteAddress = u"10.0.0.1";
  connections[0].port = 443;
  connections[1].processPath = u"C:\\in.exe";
  connections[1].remoteAddress = u"10.0.0.2";
  connections[1].port = 3389;
  connections[1].listening = TRUE;  // incoming: the local port
  connections[2].kind = kFireConnectionKindEndpoint;
  connections[2].processPath = u"C:\\listen.exe";
  connections[2].port = 80;
  connections[2].listening = TRUE;
  ATL::CComVariant out[4];
  VARIANT* const arrays[4] = {&out[0], &out[1], &out[2], &out[3]};
  ASSERT_EQ(ConnectionsToVariants(connections, arrays), S_OK);
  EXPECT_EQ(Texts(out[0]), (std::vector<std::u16string>{u"C:\\out.exe", u"C:\\in.exe", u"C:\\listen.exe"}));
  EXPECT_EQ(UI4s(out[1]), (std::vector<ULONG>{443, 3389, 80}));
  // The endpoint's address was never set, so its entry is empty text.
  EXPECT_EQ(Texts(out[2]), (std::vector<std::u16string>{u"10.0.0.1", u"10.0.0.2", u""}));
  EXPECT_EQ(UI4s(out[3]), (std::vector<ULONG>{0, 1, 1}));
}

// No presence event exists, so the hook is refused both ways; the engine is neither replaced nor
// restarted (reenable flag 0), the helper stays off and the default binding stays.
TEST_F(ServiceImplTest, WithoutTheHarnessEventTestModeIsRefusedAndTheEngineRunsOn) {
  ASSERT_EQ(service->Start(), S_OK);
  const auto engine = module.GetSvcCore();
  HarnessDouble harness;
  harness.mode = 1;
  EXPECT_EQ(service->SetTestInterface(&harness), E_ACCESSDENIED);
  IPTXServiceUT* got = nullptr;
  EXPECT_EQ(service->GetTestInterface(&got), E_ACCESSDENIED);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(module.GetSvcCore(), engine);
  EXPECT_TRUE(engine->IsRunning());
  EXPECT_EQ(engine->ReenableFlag(), 0);  // not restarted
  EXPECT_FALSE(CPTXServiceUTHelper::IsEnabled());
  EXPECT_EQ(GetComponentBinding(), PtxComponentBinding{});
}

TEST_F(ServiceImplTest, TheHarnessModeBindsTheSimulatorsAndNullRestoresTheRealComponents) {
  // Test mode is allowed only while an event of this name exists; the handle stays open until the
  // end of the test.
  const HANDLE presence = CreateEventW(nullptr, FALSE, FALSE, kTestAutomationEventName);  // the harness's
  ASSERT_NE(presence, nullptr);
  HarnessDouble harness;
  harness.mode = 1;
  // With the presence event but no engine the hook fails with E_FAIL rather than being refused.
  EXPECT_EQ(service->SetTestInterface(&harness), E_FAIL);  // no engine yet
  ASSERT_EQ(service->Start(), S_OK);
  const auto engine = module.GetSvcCore();

  struct Step {
    LONG mode;
    PtxComponentBinding binding;
  };
  // Each mode maps to a binding: 1 to {0, FALSE}, 2 to {0, TRUE}, 4 to {1, TRUE}, 3 to the
  // default. Every setting restarts the same engine with ReenableFlag 1 and leaves it running.
  for (const Step& step : {Step{1, {0, FALSE}}, Step{2, {0, TRUE}}, Step{4, {1, TRUE}}, Step{3, {}}}) {
    SCOPED_TRACE(step.mode);
    harness.mode = step.mode;
    EXPECT_EQ(service->SetTestInterface(&harness), S_OK);
    EXPECT_EQ(GetComponentBinding(), step.binding);
    EXPECT_TRUE(CPTXServiceUTHelper::IsEnabled());
    EXPECT_EQ(engine->ReenableFlag(), 1);  // restarted re-enabling
    EXPECT_TRUE(engine->IsRunning());
  }
  ATL::CComPtr<IPTXServiceUT> got;
  EXPECT_EQ(service->GetTestInterface(&got), S_OK);
  // The hook handed back is the harness object that was set.
  EXPECT_EQ(got.p, static_cast<IPTXServiceUT*>(&harness));
  got.Release();

  ATL::CComVariant first(u"a"), second(u"b");
  // A response is numbered param 1, param 2 and so on, each value quoted after the id.
  EXPECT_EQ(CPTXServiceUTHelper::SendResponse(7, {&first, &second}), S_OK);
  // The simulators bound before reported to the harness too; this is the last response.
  ASSERT_FALSE(harness.Responses().empty());
  EXPECT_EQ(harness.Responses().back(), u"id=7, param 1=\"a\", param 2=\"b\"");

  harness.mode = 1;
  EXPECT_EQ(service->SetTestInterface(&harness), S_OK);
  // Null restores the default binding and turns the helper off while the engine keeps running, and
  // with no harness a request can no longer be fetched.
  EXPECT_EQ(service->SetTestInterface(nullptr), S_OK);
  EXPECT_EQ(GetComponentBinding(), PtxComponentBinding{});
  EXPECT_FALSE(CPTXServiceUTHelper::IsEnabled());
  EXPECT_TRUE(engine->IsRunning());
  ATL::CComVariant request;
  EXPECT_TRUE(FAILED(CPTXServiceUTHelper::GetRequest(&request)));
  CloseHandle(presence);
}

TEST(ServiceUTHelper, WithoutAHarnessNothingIsSent) {
  CInitCom com;
  CPTXServiceUTHelper::SetTestInterface(nullptr);
  ATL::CComVariant value(u"x");
  // With no harness set, sending fails with E_FAIL.
  EXPECT_EQ(CPTXServiceUTHelper::SendResponse(7, {&value}), E_FAIL);
  CPTXServiceUTHelper::Initialize();  // no presence event: stays off, asks nobody
  EXPECT_FALSE(CPTXServiceUTHelper::IsEnabled());
}

}  // namespace
