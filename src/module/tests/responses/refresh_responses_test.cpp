// The answers built from the facade's property bag: their texts, the numbers that map to
// names, how a stored value is read whatever its type, and a read that fails midway.
#include "module/ptxif/hv_dynamic_interface.h"
#include "module/responses/bag_values.h"
#include "module/responses/refresh_responses.h"

#include "shared/base/init_com.h"
#include "shared/tests/class_double.h"
#include "shared/tests/logging/log_capture.h"

#include <gtest/gtest.h>
#include <ptxtest/machine_test.h>
#include <win32/text/utf.h>

#include <functional>
#include <set>

namespace module_test {
namespace {

using ValueList = std::vector<std::pair<std::u16string, ATL::CComVariant>>;

// A bag that refuses to name the values listed in `refused`.
class RefusingBag : public Tavin::HvDynamicInterface {
 public:
  // Only the first name of a lookup is checked. A refused name answers DISP_E_UNKNOWNNAME before
  // the base bag is asked, so reading it fails even though its value was set.
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    if (names != nullptr && count > 0 && refused.count(names[0]) != 0) return DISP_E_UNKNOWNNAME;
    return HvDynamicInterface::GetIDsOfNames(riid, names, count, lcid, ids);
  }
  // Names this bag will not resolve; empty by default, in which case every lookup goes to the base
  // bag.
  std::set<std::u16string> refused;
};

// Builds property bags, collects one function's log lines as (level, text) pairs, and turns
// answers into UTF-8 so they compare with literal JSON.
class BagAnswers : public ptxtest::MachineTest {
 protected:
  // A bag holding `values`, as the VT_DISPATCH VARIANT the facade is given.
  ATL::CComVariant Bag(const ValueList& values, std::set<std::u16string> refused = {}) {
    // The refused names are stored before the values are set. Each SetValue is expected to return
    // S_OK; a failure marks the test without stopping it.
    auto bag = ptxtest::MakeDouble<RefusingBag>();
    bag->refused = std::move(refused);
    for (const auto& [name, value] : values) EXPECT_EQ(bag->SetValue(name, &value), S_OK);
    // The bag is handed over as an IDispatch inside a VARIANT, the form every extract method below
    // takes.
    return ATL::CComVariant(static_cast<IDispatch*>(bag.p));
  }
  // Pairs let one EXPECT_EQ compare a whole expected line, level and text together.
  std::vector<std::pair<int, std::string>> Lines(const std::u16string& function) const {
    std::vector<std::pair<int, std::string>> lines;
    for (const auto& line : log_.LinesOf(function)) lines.emplace_back(line.level, line.message);
    return lines;
  }
  // serialize() yields UTF-16; converting it lets a mismatch print readably next to the expected
  // text.
  static std::string Text(Tavin::Response& response) { return plat::Utf16ToUtf8(response.serialize()); }

  // Keeps COM initialised for the fixture's whole life, which the dispatch bags rely on.
  CInitCom com_;
  ptxtest::LogCapture log_;
};

// Shared VARIANT_TRUE and VARIANT_FALSE values for bag entries.
const ATL::CComVariant kTrue(true);
const ATL::CComVariant kFalse(false);

// Each case fills a bag, runs one answer's extract method and compares the serialized JSON. The
// bag names differ from the JSON members they fill, e.g. bShowSmartRecos becomes
// enable_smart_advice.
TEST_F(BagAnswers, EachAnswerIsBuiltFromAFilledBag) {
  const struct {
    const char* what;
    ValueList values;
    // Returns whether extraction succeeded and writes the answer's serialized text into its second
    // argument.
    std::function<bool(VARIANT*, std::string&)> build;
    const char* text;
  } cases[] = {
      {"traffic controller",
       {{u"Level", ATL::CComVariant(3)}},
       [](VARIANT* bag, std::string& text) {
         // Level 3 becomes "stealth", the same number the security-level payload gives for that
         // name.
         Tavin::CRefreshTrafficControllerResponse answer(u"Core.Firewall.TrafficController");
         const bool built = answer.GetSecurityLevel(bag);
         text = Text(answer);
         return built;
       },
       R"({"traffic_controller":"stealth"})"},
      {"smart advice",
       {{u"bShowSmartRecos", kTrue},
        {u"bAutomatic", kFalse},
        {u"bEnableProtStartup", kTrue},
        {u"bAllowIcmp", kFalse},
        {u"bEnableUdp", kTrue}},
       [](VARIANT* bag, std::string& text) {
         Tavin::CRefreshSmartAdviceResponse answer(u"Core.Firewall.SmartAdvice");
         const bool built = answer.ExtractSAEnableSettings(bag);
         text = Text(answer);
         return built;
       },
       R"({"enable_smart_advice":true,"automatic_smart_advice":false,"enable_protection_at_startup":true,)"
       R"("allow_icmp_ping":false,"enable_udp_tracking":true})"},
      {"history",
       {{u"bEnable", kTrue},
        {u"bBlockedProgs", kTrue},
        {u"bIcmpPings", kFalse},
        {u"bBannedIpAddActivity", kTrue},
        {u"bSystemPortEvents", kFalse},
        {u"bIdsEvents", kTrue},
        {u"bUnknownPortEvents", kFalse},
        {u"bDoNotLogOnPort", kTrue},
        {u"sPort", ATL::CComVariant(u"80,443")}},
       [](VARIANT* bag, std::string& text) {
         // The seven event flags end up inside a nested what_events_to_log object; sPort becomes
         // what_ports_not_to_log.
         Tavin::CRefreshHistoryResponse answer(u"Core.Firewall.History");
         const bool built = answer.ExtractLogEventsSettings(bag);
         text = Text(answer);
         return built;
       },
       R"({"log_events":true,"what_events_to_log":{"blocked_programs":true,"icmp_pings":false,"banned_ips":true,)"
       R"("system_service_ports":false,"intrusion_detection":true,"unknown_events":false},)"
       R"("dont_log_events_on_ports":true,"what_ports_not_to_log":"80,443"})"},
      {"intrusion detection",
       {{u"bHipsEnable", kTrue}, {u"iHipsLevel", ATL::CComVariant(2)}},
       [](VARIANT* bag, std::string& text) {
         // iHipsLevel 2 becomes "high", matching the 0/1/2 numbering of the intrusion-detection
         // payload.
         Tavin::CRefreshIntrDetectionResponse answer(u"Core.Firewall.IntrusionDetection");
         const bool built = answer.ExtractEnableIDSettings(bag);
         text = Text(answer);
         return built;
       },
       R"({"enable_intrusion_detection":true,"intrusion_detection_level":"high"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ATL::CComVariant bag = Bag(c.values);
    std::string text;
    EXPECT_TRUE(c.build(&bag, text));
    EXPECT_EQ(text, c.text);
  }
  // This notice is not built from a bag. setBool writes the member directly, and name() returns
  // the text given to the constructor.
  Tavin::CNotifyDefaultSettingsResponse defaults(u"Core.Firewall.DefaultSettings");
  defaults.setBool(u"default_restored", true);
  EXPECT_EQ(Text(defaults), R"({"default_restored":true})");
  EXPECT_EQ(defaults.name(), u"Core.Firewall.DefaultSettings");
}

// Numbers are converted to 32 bits (one that does not convert fails the read); only the
// numbers of the maps give a name.
TEST_F(BagAnswers, LevelsMapOnlyTheirOwnNumbers) {
  // The intrusion answer is started with ExtractEnableIDSettings, yet its level lines are looked
  // up under ExtractIDLevelSettings.
  const std::u16string traffic = u"Tavin::CRefreshTrafficControllerResponse::GetSecurityLevel";
  const std::u16string hips = u"Tavin::CRefreshIntrDetectionResponse::ExtractIDLevelSettings";
  // Each row gives the answer to run, the Level or iHipsLevel value, the expected JSON, and the
  // one level-4 line expected on failure.
  const struct {
    bool intrusion;
    ATL::CComVariant value;  // VT_EMPTY: not in the bag
    const char* text;        // null: refused
    const char* logged;
  } cases[] = {
      {false, ATL::CComVariant(1), R"({"traffic_controller":"smart_access"})", nullptr},
      {false, ATL::CComVariant(4), R"({"traffic_controller":"lockdown"})", nullptr},
      {false, ATL::CComVariant(u"2"), R"({"traffic_controller":"monitored_access"})", nullptr},
      {false, ATL::CComVariant(short{3}), R"({"traffic_controller":"stealth"})", nullptr},
      {false, ATL::CComVariant(0), nullptr, "Invalid parameter received"},
      {false, ATL::CComVariant(5), nullptr, "Invalid parameter received"},
      {false, ATL::CComVariant(), nullptr, "Invalid parameter received"},
      {false, ATL::CComVariant(u"stealth"), nullptr, "GetPropertyByName failed: hr 0x80020005"},
      {true, ATL::CComVariant(0), R"({"enable_intrusion_detection":false,"intrusion_detection_level":"basic"})",
       nullptr},
      {true, ATL::CComVariant(1), R"({"enable_intrusion_detection":false,"intrusion_detection_level":"medium"})",
       nullptr},
      {true, ATL::CComVariant(3), nullptr, "Invalid HIPS vLevel=3"},
      {true, ATL::CComVariant(-1), nullptr, "Invalid HIPS vLevel=-1"},
      {true, ATL::CComVariant(u"high"), nullptr,
       "GetPropertyByName failed for iHipsLevel atribute: hr 0x80020005"},
  };
  // Traffic levels 1 to 4 map to names. The text "2" and the 16-bit 3 are converted to 32 bits
  // first. The values 0, 5 and an absent value log the invalid-parameter line, and "stealth",
  // which does not convert, fails inside GetPropertyByName. For intrusion, only 0 to 2 map, and 3
  // and -1 are logged with their value.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.intrusion << " vt " << c.value.vt << " " << (c.text ? c.text : "refused"));
    const std::u16string& function = c.intrusion ? hips : traffic;
    const std::size_t before = Lines(function).size();
    // Each bag gets one false flag. For intrusion it is bHipsEnable, which appears as
    // enable_intrusion_detection false; for traffic it is a name no answer reads, so the bag is
    // never empty.
    ValueList values{{c.intrusion ? u"bHipsEnable" : u"bUnused", kFalse}};
    // VT_EMPTY means the name is left out of the bag altogether, not stored as an empty value.
    if (c.value.vt != VT_EMPTY) values.emplace_back(c.intrusion ? u"iHipsLevel" : u"Level", c.value);
    ATL::CComVariant bag = Bag(values);
    std::string text;
    bool built = false;
    if (c.intrusion) {
      Tavin::CRefreshIntrDetectionResponse answer(u"Core.Firewall.IntrusionDetection");
      built = answer.ExtractEnableIDSettings(&bag);
      text = Text(answer);
    } else {
      Tavin::CRefreshTrafficControllerResponse answer(u"Core.Firewall.TrafficController");
      built = answer.GetSecurityLevel(&bag);
      text = Text(answer);
    }
    // Success must match whether an expected text exists; a failed answer's partial text is not
    // checked.
    EXPECT_EQ(built, c.text != nullptr);
    if (c.text != nullptr) {
      EXPECT_EQ(text, c.text);
    }
    const auto lines = Lines(function);
    if (c.logged == nullptr) {
      EXPECT_EQ(lines.size(), before);
    } else {
      // Asserted so that lines.back() is never read from an empty list.
      ASSERT_EQ(lines.size(), before + 1);
      EXPECT_EQ(lines.back(), (std::pair<int, std::string>{4, c.logged}));
    }
  }
}

// A flag is true only for -1 in its low 16 bits; a text is read from a BSTR (up to its
// first zero) or converted to one, else empty.
TEST_F(BagAnswers, StoredValuesAreReadByTheirKind) {
  // Each stored value is read under sPort twice: once as a flag and once as text.
  const struct {
    ATL::CComVariant value;  // VT_EMPTY: not in the bag
    bool flag;
    std::u16string text;
  } cases[] = {
      {kTrue, true, u"-1"},
      {kFalse, false, u"0"},
      {ATL::CComVariant(1), false, u"1"},
      {ATL::CComVariant(-1), true, u"-1"},
      {ATL::CComVariant(0xFFFF), true, u"65535"},
      {ATL::CComVariant(short{-1}), true, u"-1"},
      {ATL::CComVariant(u"-1"), false, u"-1"},
      {ATL::CComVariant(80), false, u"80"},
      {ATL::CComVariant(), false, u""},
  };
  // Worked example: 0xFFFF stored as VT_I4 has all of its low 16 bits set, which as a 16-bit value
  // is -1, so the flag reads true. By contrast, 1 and the text "-1" read false. As text, kTrue
  // gives "-1", 0xFFFF gives "65535", and an absent value gives "" with S_OK.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "vt " << c.value.vt << " " << plat::Utf16ToUtf8(c.text));
    ValueList values;
    if (c.value.vt != VT_EMPTY) values.emplace_back(u"sPort", c.value);
    ATL::CComVariant bag = Bag(values);
    // The flag starts opposite to the expected value, so a read that wrote nothing fails the
    // check.
    bool flag = !c.flag;
    EXPECT_EQ(Tavin::responses::ReadBagFlag(&bag, u"sPort", flag), S_OK);
    EXPECT_EQ(flag, c.flag);
    // Starting from "before" shows that an absent value overwrites the text with "" instead of
    // leaving it.
    std::u16string text = u"before";
    EXPECT_EQ(Tavin::responses::ReadBagText(&bag, u"sPort", text), S_OK);
    EXPECT_EQ(text, c.text);
  }
  // A text stored with a zero inside: only what comes before it.
  ATL::CComVariant embedded;
  embedded.vt = VT_BSTR;
  // SysAllocStringLen copies all four units, the embedded zero included; ReadBagText stops at that
  // zero.
  embedded.bstrVal = SysAllocStringLen(u"80\0x", 4);
  ATL::CComVariant bag = Bag({{u"sPort", embedded}});
  std::u16string text;
  EXPECT_EQ(Tavin::responses::ReadBagText(&bag, u"sPort", text), S_OK);
  EXPECT_EQ(text, u"80");

  // An empty VARIANT is not a bag, so ReadBagNumber answers E_INVALIDARG; a null output gives
  // E_POINTER. number stays 7, so the failed read wrote nothing.
  ATL::CComVariant none;
  std::int32_t number = 7;
  EXPECT_EQ(Tavin::responses::ReadBagNumber(&none, u"Level", number), E_INVALIDARG);
  EXPECT_EQ(Tavin::responses::ReadBagValue(&bag, u"Level", nullptr), E_POINTER);
  EXPECT_EQ(number, 7);
}

// A history whose "bIdsEvents" cannot be read keeps "log_events" only: the inner object is
// set once whole.
TEST_F(BagAnswers, AFailedReadLeavesWhatWasSetBefore) {
  // Every history value is present. The bag refuses only bIdsEvents, so its lookup fails with the
  // refusal's code, 0x80020006 in the log line.
  ValueList values{{u"bEnable", kTrue}, {u"sPort", ATL::CComVariant(u"8080")}};
  for (const char16_t* name : {u"bBlockedProgs", u"bIcmpPings", u"bBannedIpAddActivity", u"bSystemPortEvents",
                               u"bIdsEvents", u"bUnknownPortEvents", u"bDoNotLogOnPort"})
    values.emplace_back(name, kTrue);
  ATL::CComVariant bag = Bag(values, {u"bIdsEvents"});
  Tavin::CRefreshHistoryResponse answer(u"Core.Firewall.History");
  // log_events is written before the flags are read. The inner object is set only after all seven
  // flags succeed, so the failure on the fifth leaves it and the ports out of the answer.
  EXPECT_FALSE(answer.ExtractLogEventsSettings(&bag));
  EXPECT_EQ(Text(answer), R"({"log_events":true})");
  // The failed read is logged once, at level 4, under ExtractIntrusionSetting rather than the
  // method the test called.
  EXPECT_EQ(Lines(u"Tavin::CRefreshHistoryResponse::ExtractIntrusionSetting"),
            (std::vector<std::pair<int, std::string>>{
                {4, "GetPropertyByName failed for bIdsEvents atribute: hr 0x80020006"}}));

  // A missing "sPort" is no failure: the empty text.
  ATL::CComVariant withoutPorts = Bag({{u"bEnable", kFalse}});
  // With only bEnable stored, the absent flags and the absent sPort are not treated as failures:
  // extraction succeeds and the port text is empty.
  Tavin::CRefreshHistoryResponse minimal(u"Core.Firewall.History");
  EXPECT_TRUE(minimal.ExtractLogEventsSettings(&withoutPorts));
  EXPECT_NE(Text(minimal).find(R"("what_ports_not_to_log":"")"), std::string::npos) << Text(minimal);
}

}  // namespace
}  // namespace module_test
