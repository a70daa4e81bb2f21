// The payloads of the state and settings requests, a table per getter.
#include "module/requests/settings_payloads.h"
#include "module/tests/requests/payload_cases.h"

#include <ptxtest/machine_test.h>

namespace {

using namespace request_test;

class SettingsPayloads : public ptxtest::MachineTest {
 protected:
  ptxtest::LogCapture log_;
};

// The state text is matched without regard to case, so "ON" and "Off" pass. Other texts, including
// the empty one, log the invalid-value line. A non-string or absent member logs the not-found
// line. A document that does not parse fails without any line from this getter.
TEST_F(SettingsPayloads, TheFirewallStateIsOnOrOffInAnyCaseAndNothingElse) {
  const char16_t* function = u"Tavin::CSetStatePayload::GetFWState";
  // VT_BOOL output. Failing cases must leave the handler's placeholder (0x5A5A, still typed
  // VT_BOOL) exactly as it was.
  RunGetterCases<Tavin::CSetStatePayload>(
      &Tavin::CSetStatePayload::GetFWState, VT_BOOL, function,
      {
          {"on", u"{\"state\":\"on\"}", true, Bool(true), ""},
          {"ON", u"{\"state\":\"ON\"}", true, Bool(true), ""},
          {"off", u"{\"state\":\"off\"}", true, Bool(false), ""},
          {"Off", u"{\"state\":\"Off\"}", true, Bool(false), ""},
          {"yes", u"{\"state\":\"yes\"}", false, std::nullopt, "'state' is invalid value must be on/off"},
          {"empty", u"{\"state\":\"\"}", false, std::nullopt, "'state' is invalid value must be on/off"},
          {"a boolean", u"{\"state\":true}", false, std::nullopt, "state not found in JSON"},
          {"missing", u"{}", false, std::nullopt, "state not found in JSON"},
          {"not parsed", u"{\"state\":\"on\"", false, std::nullopt, ""},
      },
      log_);
  // Only a JSON integer that fits in 32 bits is taken: -3 passes unchanged. The values 3.0,
  // 2147483648 (one past the largest LONG) and the string "3" all log the not-found line, the same
  // as an absent member would.
  RunGetterCases<Tavin::CSetStatePayload>(
      &Tavin::CSetStatePayload::GetReEnableTime, VT_I4, u"Tavin::CSetStatePayload::GetReEnableTime",
      {
          {"a number", u"{\"reenable\":-3}", true, I4(-3), ""},
          {"a fraction", u"{\"reenable\":3.0}", false, std::nullopt, "reenable not found in JSON"},
          {"too large", u"{\"reenable\":2147483648}", false, std::nullopt, "reenable not found in JSON"},
          {"a string", u"{\"reenable\":\"3\"}", false, std::nullopt, "reenable not found in JSON"},
      },
      log_);
}

// The four names map to 1 through 4 and must be lowercase. "Stealth" fails with no line logged,
// while an absent or numeric member logs the attribute line. The "level" member is not read as the
// security level.
TEST_F(SettingsPayloads, TheSecurityLevelIsOneOfFourNamesExactly) {
  RunGetterCases<Tavin::CSecLevelPayload>(
      &Tavin::CSecLevelPayload::GetSecurityLevel, VT_I4, u"Tavin::CSecLevelPayload::GetSecurityLevel",
      {
          {"smart access", u"{\"traffic_controller\":\"smart_access\"}", true, I4(1), ""},
          {"monitored access", u"{\"traffic_controller\":\"monitored_access\"}", true, I4(2), ""},
          {"stealth", u"{\"traffic_controller\":\"stealth\"}", true, I4(3), ""},
          {"lockdown", u"{\"traffic_controller\":\"lockdown\"}", true, I4(4), ""},
          {"Stealth", u"{\"traffic_controller\":\"Stealth\"}", false, std::nullopt, ""},
          {"missing", u"{\"level\":3}", false, std::nullopt, "Attribute traffic_controller not found in json."},
          {"a number", u"{\"traffic_controller\":3}", false, std::nullopt,
           "Attribute traffic_controller not found in json."},
      },
      log_);
}

// The same four cases run for each of the five flags. Only JSON true and false are accepted, and a
// 1 is reported with the same not-found text as an absent member.
TEST_F(SettingsPayloads, EachSmartAdviceFlagIsABooleanWithItsOwnMissingText) {
  using P = Tavin::CSmartAdvicePayload;
  // Each row pairs a getter with the JSON member it reads and the function name under which its
  // log lines are counted.
  const struct {
    bool (P::*getter)(VARIANT*);
    const char16_t* member;
    const char16_t* function;
  } getters[] = {
      {&P::GetShowSmartSetting, u"enable_smart_advice", u"Tavin::CSmartAdvicePayload::GetShowSmartSetting"},
      {&P::GetAutomaticSmartSetting, u"automatic_smart_advice", u"Tavin::CSmartAdvicePayload::GetAutomaticSmartSetting"},
      {&P::GetEnableProtSetting, u"enable_protection_at_startup", u"Tavin::CSmartAdvicePayload::GetEnableProtSetting"},
      {&P::GetICMPAllowedSetting, u"allow_icmp_ping", u"Tavin::CSmartAdvicePayload::GetICMPAllowedSetting"},
      {&P::GetEnableUDPSetting, u"enable_udp_tracking", u"Tavin::CSmartAdvicePayload::GetEnableUDPSetting"},
  };
  for (const auto& g : getters) {
    const std::u16string member(g.member);
    // The expected text is built from the member, e.g. "allow_icmp_ping" gives "allow_icmp_ping
    // not found in JSON".
    const std::string missing = plat::Utf16ToUtf8(member) + " not found in JSON";
    RunGetterCases<P>(g.getter, VT_BOOL, g.function,
                      {
                          {"true", u"{\"" + member + u"\":true}", true, Bool(true), ""},
                          {"false", u"{\"" + member + u"\":false}", true, Bool(false), ""},
                          {"a number", u"{\"" + member + u"\":1}", false, std::nullopt, missing},
                          {"missing", u"{}", false, std::nullopt, missing},
                      },
                      log_);
  }
}

// The event kinds are read from what_events_to_log, which may be an object or a string whose text
// is itself a JSON object.
TEST_F(SettingsPayloads, TheHistoryReadsItsEventKindsFromAnObjectOrAStringHoldingOne) {
  using P = Tavin::CHistoryPayload;
  // One document fills every history member; the inner getters below expect the values set here
  // (blocked_programs true, icmp_pings false, and so on).
  const std::u16string inObject =
      u"{\"log_events\":true,\"what_events_to_log\":{\"blocked_programs\":true,\"icmp_pings\":false,"
      u"\"banned_ips\":true,\"system_service_ports\":false,\"intrusion_detection\":true,\"unknown_events\":false},"
      u"\"dont_log_events_on_ports\":false,\"what_ports_not_to_log\":\"80,443\"}";
  // Once the JSON escapes are undone, the member is the text
  // {"blocked_programs":false,"icmp_pings":true}, which is parsed in turn, so blocked_programs
  // reads false.
  const std::u16string inString =
      u"{\"what_events_to_log\":\"{\\\"blocked_programs\\\":false,\\\"icmp_pings\\\":true}\"}";
  // A string that does not parse as an object ("{") fails without a line. An empty inner object
  // and a string-valued flag both log the inner member's not-found line.
  RunGetterCases<P>(&P::GetBlockedProgramSetting, VT_BOOL, u"Tavin::CHistoryPayload::GetBlockedProgramSetting",
                    {
                        {"in an object", inObject, true, Bool(true), ""},
                        {"in a string", inString, true, Bool(false), ""},
                        {"outer missing", u"{}", false, std::nullopt, "what_events_to_log not found in JSON"},
                        {"outer text no JSON", u"{\"what_events_to_log\":\"{\"}", false, std::nullopt, ""},
                        {"inner missing", u"{\"what_events_to_log\":{}}", false, std::nullopt,
                         "blocked_programs not found in JSON"},
                        {"inner a string", u"{\"what_events_to_log\":{\"blocked_programs\":\"true\"}}", false,
                         std::nullopt, "blocked_programs not found in JSON"},
                    },
                    log_);
  // The other history getters are checked only against the full document, each row giving the
  // value set there.
  const struct {
    bool (P::*getter)(VARIANT*);
    const char16_t* function;
    bool value;
  } inner[] = {
      {&P::GetICMPPingSetting, u"Tavin::CHistoryPayload::GetICMPPingSetting", false},
      {&P::GetBannedIpsSetting, u"Tavin::CHistoryPayload::GetBannedIpsSetting", true},
      {&P::GetSystemServicePortsSetting, u"Tavin::CHistoryPayload::GetSystemServicePortsSetting", false},
      {&P::GetIntrusionDetectionSetting, u"Tavin::CHistoryPayload::GetIntrusionDetectionSetting", true},
      {&P::GetUnknownEventsSetting, u"Tavin::CHistoryPayload::GetUnknownEventsSetting", false},
      {&P::GetLogEventSetting, u"Tavin::CHistoryPayload::GetLogEventSetting", true},
      {&P::GetDontLogEventsonPorts, u"Tavin::CHistoryPayload::GetDontLogEventsonPorts", false},
  };
  // One RunGetterCases call per getter, so each function's log count is taken afresh.
  for (const auto& g : inner) RunGetterCases<P>(g.getter, VT_BOOL, g.function, {{"set", inObject, true, Bool(g.value), ""}}, log_);
  // The port list is a text member and is written as VT_BSTR.
  RunGetterCases<P>(&P::GetWhatPortsNotToLog, VT_BSTR, u"Tavin::CHistoryPayload::GetWhatPortsNotToLog",
                    {
                        {"a text", inObject, true, Text(u"80,443"), ""},
                        {"missing", u"{}", false, std::nullopt, "what_ports_not_to_log not found in JSON"},
                    },
                    log_);
}

// The flag is a JSON boolean. The level names basic, medium and high map to 0, 1 and 2 and must be
// lowercase: "High" fails with nothing logged.
TEST_F(SettingsPayloads, IntrusionDetectionHasAFlagAndThreeLevels) {
  using P = Tavin::CSetIntrusionDetectionPayload;
  RunGetterCases<P>(&P::GetIntrusionDetectionSetting, VT_BOOL,
                    u"Tavin::CSetIntrusionDetectionPayload::GetIntrusionDetectionSetting",
                    {
                        {"on", u"{\"enable_intrusion_detection\":true}", true, Bool(true), ""},
                        {"missing", u"{}", false, std::nullopt, "enable_intrusion_detection not found in JSON"},
                    },
                    log_);
  RunGetterCases<P>(&P::GetIntrusionDetecetionLevel, VT_I4,
                    u"Tavin::CSetIntrusionDetectionPayload::GetIntrusionDetecetionLevel",
                    {
                        {"basic", u"{\"intrusion_detection_level\":\"basic\"}", true, I4(0), ""},
                        {"medium", u"{\"intrusion_detection_level\":\"medium\"}", true, I4(1), ""},
                        {"high", u"{\"intrusion_detection_level\":\"high\"}", true, I4(2), ""},
                        {"High", u"{\"intrusion_detection_level\":\"High\"}", false, std::nullopt, ""},
                        {"missing", u"{}", false, std::nullopt, "intrusion_detection_level not found in JSON"},
                    },
                    log_);
}

// A text member is copied whole into its BSTR, an embedded U+0000 and all.
TEST_F(SettingsPayloads, TextMembersKeepTheirLengthInTheirBstr) {
  Tavin::CHistoryPayload payload(u"{\"what_ports_not_to_log\":\"80\\u000090\"}");
  ATL::CComVariant out = HandlerOutput(VT_BSTR);
  // Asserted so that the BSTR checks below never read an output that was not written.
  ASSERT_TRUE(payload.GetWhatPortsNotToLog(&out));
  ASSERT_EQ(out.vt, VT_BSTR);
  // SysStringLen gives the stored length, 5, instead of stopping at the zero; a copy cut at the
  // zero would be only "80".
  EXPECT_EQ(std::u16string(out.bstrVal, SysStringLen(out.bstrVal)), std::u16string(u"80\0" u"90", 5));
  // A null output is refused.
  EXPECT_FALSE(payload.GetWhatPortsNotToLog(nullptr));
}

}  // namespace
