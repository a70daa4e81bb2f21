// The host-intrusion-prevention simulator behind the bridge's hooks, driven by a harness
// double: its canned detection with the names of command 19 (escaped for XML), no event
// before a configuration or after a release, and the end of its thread on command 31.
#include "engine/hips/hips_mock.h"
#include "engine/tests/harness_double.h"
#include "engine/tests/hips_fixture.h"
#include "shared/base/init_com.h"
#include "shared/settings/hv_xml_base.h"
#include "shared/util/test_automation_mode.h"

#include <ptxtest/unique_handle.h>
#include <ptxtest/variant_array.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace engine_test {
namespace {

// Member order matters: com is built first and destroyed last, and hips is destroyed before
// harness, which the helper was pointed at in the constructor.
class HipsMockTest : public ptxtest::MachineTest {
 protected:
  HipsMockTest() {
    presence_.reset(CreateEventW(nullptr, FALSE, FALSE, kTestAutomationEventName));
    CPTXServiceUTHelper::SetTestInterface(&harness);
    // While these hooks are set, loads and unloads of CHips go through CHipsMock.
    CHips::SetLoadHook(&CHipsMock::GetInterface);
    CHips::SetUnloadHook(&CHipsMock::ReleaseInterface);
    hips.Settings().enabled = 1;
  }
  ~HipsMockTest() override {
    // Uninit runs while the hooks and the harness are still set; they are cleared afterwards.
    hips.Uninit();
    CHips::SetLoadHook(nullptr);
    CHips::SetUnloadHook(nullptr);
    CPTXServiceUTHelper::SetTestInterface(nullptr);
  }

  // Scripts command 31 and waits until the simulator has taken it: every request before it
  // has run.
  bool Drain() {
    harness.Script(ptxtest::VariantArray({31L}));
    // Response(3, {u"31"}) is the log text id=3, param 1="31"; false means it did not arrive
    // within the test's patience.
    return harness.Responded(Response(3, {u"31"}));
  }
  void Detect(const std::u16string& signature, const std::u16string& process) {
    // Command 19 takes the signature name and the process name as its two parameters.
    harness.Script(ptxtest::VariantArray({ATL::CComVariant(19L), ATL::CComVariant(signature.c_str()),
                                          ATL::CComVariant(process.c_str())}));
  }

  CInitCom com;
  ptxtest::UniqueHandle presence_;
  HarnessDouble harness;
  RecordingHips hips;
  ptxtest::ClockPump pump{clock(), std::chrono::milliseconds(50)};  // the simulator's polls
};

TEST_F(HipsMockTest, Command19RaisesTheCannedDetectionWithExactlyTheTwoNames) {
  hips.ApplyConfiguration();
  ASSERT_TRUE(hips.IsLoaded());
  // Response(1) is the answer to the simulator's load; each command 19 is later answered with
  // Response(3, {u"19"}).
  EXPECT_TRUE(harness.Responded(Response(1)));
  const std::pair<std::u16string, std::u16string> names[] = {
      {u"Buffer Overflow Attempt", u"C:\\Apps\\victim.exe"},
      {u"say \"hi\" <now> & 'then'", u"C:\\odd \"dir\"\\<x>.exe"},
  };
  // The second pair holds every XML special character, so the test passes only if both names
  // arrive unescaped and unchanged.
  for (const auto& [signature, process] : names) Detect(signature, process);
  ASSERT_TRUE(ptxtest::Eventually([&] { return hips.Events().size() == std::size(names); }));
  const auto events = hips.Events();
  for (std::size_t i = 0; i < std::size(names); ++i) {
    // The signature ID is 6012 whatever names are given.
    EXPECT_EQ(events[i].signatureId, 6012);
    EXPECT_EQ(events[i].signatureName, names[i].first);
    EXPECT_EQ(events[i].process, names[i].second);
  }
  EXPECT_EQ(harness.Responses(), (std::vector<std::u16string>{Response(1), Response(3, {u"19"}), Response(3, {u"19"})}));
}

TEST_F(HipsMockTest, TheDetectionKeepsEveryOtherValueOfItsTemplate) {
  // Parsing the text back with the XML reader checks both that the special characters were escaped
  // and that they read back exactly as given.
  const std::u16string text = CHipsMock::DetectionEvent(u"a\"b<c", u"C:\\p&q.exe");
  EXPECT_NE(text.find(u"<Event>\t<!-- Level=High, Reaction=Prevent -->\t<EventData "), std::u16string::npos);
  CHvXMLBase* created = nullptr;
  ASSERT_TRUE(CHvXMLBase::Create(&created));
  CHvXMLBasePtr document(created);
  ASSERT_TRUE(document->Init(nullptr));
  ASSERT_EQ(document->Load(text.c_str(), false), 0u);
  CComPtr<IXMLDOMNode> node;
  ASSERT_EQ(document->GetRoot()->selectSingleNode(CComBSTR(u"EventData"), &node), S_OK);
  CComQIPtr<IXMLDOMElement> data(node);
  ASSERT_NE(data, nullptr);
  const std::pair<const char16_t*, const char16_t*> attributes[] = {
      {u"SignatureID", u"6012"},
      {u"SignatureName", u"a\"b<c"},
      {u"SeverityLevel", u"4"},
      {u"Reaction", u"3"},
      {u"Process", u"C:\\p&q.exe"},
      {u"IncidentTime", u"2011-03-17 15:46:20"},
      {u"AllowEx", u"False"},
      {u"SigRuleClass", u"Buffer_Overflow"},
      {u"ProcessId", u"2084"},
      {u"Session", u"0"},
      {u"SigRuleDirective", u"invalid_call,call_return_to_api"},
  };
  for (const auto& [name, value] : attributes) {
    CComVariant read;
    ASSERT_EQ(data->getAttribute(CComBSTR(name), &read), S_OK) << plat::Utf16ToUtf8(name);
    EXPECT_EQ(std::u16string(read.bstrVal), value) << plat::Utf16ToUtf8(name);
  }
  CComPtr<IXMLDOMNodeList> params;
  ASSERT_EQ(document->GetRoot()->selectNodes(CComBSTR(u"Params/Param"), &params), S_OK);
  LONG count = 0;
  ASSERT_EQ(params->get_length(&count), S_OK);
  // The template's twelve Param elements are kept, with none added or dropped by the two names.
  EXPECT_EQ(count, 12);
}

TEST_F(HipsMockTest, BeforeAConfigurationCommand19GivesOnlyResponse3) {
  // Init alone is answered with Response(1) but sets no callback, so the command 19 after it is
  // answered yet raises no event.
  ASSERT_EQ(hips.Init(), 0u);  // loaded, not configured
  Detect(u"sig", u"proc.exe");
  ASSERT_TRUE(Drain());
  EXPECT_EQ(harness.Responses(),
            (std::vector<std::u16string>{Response(1), Response(3, {u"19"}), Response(3, {u"31"})}));
  EXPECT_TRUE(hips.Events().empty());
}

TEST_F(HipsMockTest, AfterAReleaseAFreshSimulatorHasNoCallback) {
  hips.ApplyConfiguration();
  hips.Uninit();
  // Uninit is answered with Response(2).
  EXPECT_TRUE(harness.Responded(Response(2)));
  ASSERT_EQ(hips.Init(), 0u);  // a new simulator, not configured
  Detect(u"sig", u"proc.exe");
  ASSERT_TRUE(Drain());
  EXPECT_TRUE(hips.Events().empty());
  EXPECT_EQ(harness.Responses(), (std::vector<std::u16string>{Response(1), Response(2), Response(1),
                                                              Response(3, {u"19"}), Response(3, {u"31"})}));
}

TEST_F(HipsMockTest, Command31EndsTheThreadAndLaterRequestsAreNotFetched) {
  hips.ApplyConfiguration();
  ASSERT_TRUE(Drain());
  Detect(u"sig", u"proc.exe");
  // Command 31 has already ended the simulator's thread, so the command 19 scripted after it stays
  // queued and is never taken.
  hips.Uninit();  // waits for the thread
  EXPECT_EQ(harness.Pending(), 1u);
  EXPECT_TRUE(hips.Events().empty());
}

}  // namespace
}  // namespace engine_test
