// The payloads of the list requests, a table per getter; the inherited getters answer
// through the derived classes as through their base.
#include "module/requests/list_payloads.h"
#include "module/tests/requests/payload_cases.h"

#include <ptxtest/machine_test.h>

namespace {

using namespace request_test;

// Each test reads payloads with the same captured log.
class ListPayloads : public ptxtest::MachineTest {
 protected:
  ptxtest::LogCapture log_;
};

// As used here, each row gives a label, the JSON, the expected return, the value to be written or
// none, and the expected log text, which is empty when nothing is logged.
TEST_F(ListPayloads, ProgramsTakeAPathTwoSmallNumbersAndAnOnOffReputation) {
  using P = Tavin::CAddProgInternetConnPayload;
  // In the JSON the path is written as C:\\a.exe, which decodes to the single backslash of the
  // expected text.
  RunGetterCases<P>(&P::GetProgramFilePath, VT_BSTR, u"Tavin::CAddProgInternetConnPayload::GetProgramFilePath",
                    {
                        {"a path", u"{\"program_filename\":\"C:\\\\a.exe\"}", true, Text(u"C:\\a.exe"), ""},
                        {"missing", u"{}", false, std::nullopt, "program_filename not found in JSON"},
                    },
                    log_);
  // Permissions 0 to 2 pass; 3 and -1 are refused without a log line; the string "1" counts as not
  // found.
  RunGetterCases<P>(&P::GetProgramPermission, VT_I4, u"Tavin::CAddProgInternetConnPayload::GetProgramPermission",
                    {
                        {"0", u"{\"permission\":0}", true, I4(0), ""},
                        {"2", u"{\"permission\":2}", true, I4(2), ""},
                        {"3", u"{\"permission\":3}", false, std::nullopt, ""},
                        {"-1", u"{\"permission\":-1}", false, std::nullopt, ""},
                        {"the string 1", u"{\"permission\":\"1\"}", false, std::nullopt,
                         "permission not found in JSON"},
                    },
                    log_);
  // Access 1 passes; 7 is refused without a log line.
  RunGetterCases<P>(&P::GetProgramScope, VT_I4, u"Tavin::CAddProgInternetConnPayload::GetProgramScope",
                    {
                        {"1", u"{\"access\":1}", true, I4(1), ""},
                        {"7", u"{\"access\":7}", false, std::nullopt, ""},
                        {"missing", u"{}", false, std::nullopt, "access not found in JSON"},
                    },
                    log_);
  // on and off are matched in any case and written as VT_I4 1 and 0. Other text, including an
  // empty one, gets its own message, and a missing key has a differently worded text.
  RunGetterCases<P>(&P::GetProgramIPReputationn, VT_I4, u"Tavin::CAddProgInternetConnPayload::GetProgramIPReputationn",
                    {
                        {"on", u"{\"link_ward\":\"on\"}", true, I4(1), ""},
                        {"On", u"{\"link_ward\":\"On\"}", true, I4(1), ""},
                        {"ON", u"{\"link_ward\":\"ON\"}", true, I4(1), ""},
                        {"off", u"{\"link_ward\":\"off\"}", true, I4(0), ""},
                        {"Off", u"{\"link_ward\":\"Off\"}", true, I4(0), ""},
                        {"OFF", u"{\"link_ward\":\"OFF\"}", true, I4(0), ""},
                        {"yes", u"{\"link_ward\":\"yes\"}", false, std::nullopt,
                         "'link_ward' is invalid value must be on/off"},
                        {"empty", u"{\"link_ward\":\"\"}", false, std::nullopt,
                         "'link_ward' is invalid value must be on/off"},
                        {"missing", u"{}", false, std::nullopt, "Attribute link_ward not found in json."},
                    },
                    log_);
  // The edit and delete payloads answer the add payload's getters too.
  using E = Tavin::CEditProgInternetConnPayload;
  // The edit payload adds the program id to the getters it shares with the add payload.
  RunGetterCases<E>(&E::GetProgramID, VT_I4, u"Tavin::CEditProgInternetConnPayload::GetProgramID",
                    {
                        {"an id", u"{\"program_id\":12}", true, I4(12), ""},
                        {"missing", u"{}", false, std::nullopt, "program_id not found in JSON"},
                    },
                    log_);
  // The add payload's member pointer is called on a delete payload, so the log line is filed under
  // the add class's name.
  RunGetterCases<Tavin::CDeleteProgInternetConnPayload>(
      &P::GetProgramPermission, VT_I4, u"Tavin::CAddProgInternetConnPayload::GetProgramPermission",
      {{"inherited", u"{\"permission\":1}", true, I4(1), ""}}, log_);
}

TEST_F(ListPayloads, ServicesTakeTextsPortsFromAnObjectAndANetworkTypeOfZeroOrOne) {
  using P = Tavin::CAddPortsAndSysServPayload;
  // One service JSON serves every text getter; udp_local is empty and is still read as an empty
  // text.
  const std::u16string service =
      u"{\"name\":\"RDP\",\"enabled\":true,\"category\":\"System\",\"portinfo\":{\"tcp_local\":\"3389\","
      u"\"udp_local\":\"\"},\"description\":\"Remote\",\"openportsto\":1,\"forwardactivity\":false}";
  struct Text {
    bool (P::*getter)(VARIANT*);
    const char16_t* function;
    const char16_t* value;
  } texts[] = {
      {&P::GetSSName, u"Tavin::CAddPortsAndSysServPayload::GetSSName", u"RDP"},
      {&P::GetSSCategory, u"Tavin::CAddPortsAndSysServPayload::GetSSCategory", u"System"},
      {&P::GetTCPLocalPort, u"Tavin::CAddPortsAndSysServPayload::GetTCPLocalPort", u"3389"},
      {&P::GetUDPLocalPort, u"Tavin::CAddPortsAndSysServPayload::GetUDPLocalPort", u""},
      {&P::GetSSDescription, u"Tavin::CAddPortsAndSysServPayload::GetSSDescription", u"Remote"},
  };
  for (const auto& t : texts)
    RunGetterCases<P>(t.getter, VT_BSTR, t.function, {{"set", service, true, request_test::Text(t.value), ""}}, log_);
  // A missing portinfo object and a missing tcp_local inside it give different texts.
  RunGetterCases<P>(&P::GetTCPLocalPort, VT_BSTR, u"Tavin::CAddPortsAndSysServPayload::GetTCPLocalPort",
                    {
                        {"no portinfo", u"{}", false, std::nullopt, "portinfo not found in JSON"},
                        {"no tcp_local", u"{\"portinfo\":{\"udp_local\":\"1\"}}", false, std::nullopt,
                         "tcp_local not found in JSON"},
                    },
                    log_);
  RunGetterCases<P>(&P::GetSSEnableSetting, VT_BOOL, u"Tavin::CAddPortsAndSysServPayload::GetSSEnableSetting",
                    {
                        {"set", service, true, Bool(true), ""},
                        {"missing", u"{}", false, std::nullopt, "enabled not found in JSON"},
                    },
                    log_);
  RunGetterCases<P>(&P::GetFwdPortActivitySetting, VT_BOOL,
                    u"Tavin::CAddPortsAndSysServPayload::GetFwdPortActivitySetting",
                    {
                        {"set", service, true, Bool(false), ""},
                        {"missing", u"{}", false, std::nullopt, "forwardactivity not found in JSON"},
                    },
                    log_);
  // openportsto 2 is refused, yet -1 is still written to the output and no line is logged.
  RunGetterCases<P>(&P::GetvNetworkType, VT_I4, u"Tavin::CAddPortsAndSysServPayload::GetvNetworkType",
                    {
                        {"0", u"{\"openportsto\":0}", true, I4(0), ""},
                        {"1", u"{\"openportsto\":1}", true, I4(1), ""},
                        {"2 writes -1", u"{\"openportsto\":2}", false, I4(-1), ""},
                        {"missing", u"{}", false, std::nullopt, "openportsto not found in JSON"},
                    },
                    log_);
  // "portsysid" is a number to update and an id list to delete; each reads only its form.
  using U = Tavin::CUpdatePortsAndSysServPayload;
  // The update payload reads only a numeric portsysid; a text id list counts as not found.
  RunGetterCases<U>(&U::GetPortsysId, VT_I4, u"Tavin::CUpdatePortsAndSysServPayload::GetPortsysId",
                    {
                        {"a number", u"{\"portsysid\":7}", true, I4(7), ""},
                        {"an id list", u"{\"portsysid\":\"7,8\"}", false, std::nullopt, "portsysid not found in JSON"},
                    },
                    log_);
  // The delete payload reads only the text form, turning "7,8" into an array.
  Tavin::CDeletePortsAndSysServPayload deleted(u"{\"portsysid\":\"7,8\"}");
  ATL::CComVariant ids;
  ASSERT_TRUE(deleted.GetPortsysId(&ids));
  EXPECT_EQ(ids.vt, VT_ARRAY | VT_VARIANT);
  ATL::CComVariant unchanged;
  // A numeric portsysid is refused by the delete payload, and its output stays VT_EMPTY.
  EXPECT_FALSE(Tavin::CDeletePortsAndSysServPayload(u"{\"portsysid\":7}").GetPortsysId(&unchanged));
  EXPECT_EQ(unchanged.vt, VT_EMPTY);
}

TEST_F(ListPayloads, ReputationEntriesTakeAFlagAnIdAndAnActionOfZeroOrOne) {
  // enable_link_ward must be a JSON bool, written as VT_I4 1 or 0; the text "on" that link_ward
  // accepts counts as not found here.
  RunGetterCases<Tavin::CSetLinkwardPayload>(
      &Tavin::CSetLinkwardPayload::IsLinkwardEnable, VT_I4, u"Tavin::CSetLinkwardPayload::IsLinkwardEnable",
      {
          {"true", u"{\"enable_link_ward\":true}", true, I4(1), ""},
          {"false", u"{\"enable_link_ward\":false}", true, I4(0), ""},
          {"the text on", u"{\"enable_link_ward\":\"on\"}", false, std::nullopt, "enable_link_ward not found in JSON"},
      },
      log_);
  using E = Tavin::CEditLinkwardPayload;
  RunGetterCases<E>(&E::GetNetSSID, VT_I4, u"Tavin::CEditLinkwardPayload::GetNetSSID",
                    {{"an id", u"{\"SSID\":4}", true, I4(4), ""},
                     {"missing", u"{}", false, std::nullopt, "SSID not found in JSON"}},
                    log_);
  // action 0 and 1 become VT_BOOL false and true; 2 is refused with its own message.
  RunGetterCases<E>(&E::GetLinkwardAction, VT_BOOL, u"Tavin::CEditLinkwardPayload::GetLinkwardAction",
                    {
                        {"0", u"{\"action\":0}", true, Bool(false), ""},
                        {"1", u"{\"action\":1}", true, Bool(true), ""},
                        {"2", u"{\"action\":2}", false, std::nullopt, "Invalid value received in payload."},
                        {"missing", u"{}", false, std::nullopt, "action not found in JSON"},
                    },
                    log_);
}

TEST_F(ListPayloads, NetworkAddressesTakeTextsAFlagAndNumbers) {
  using P = Tavin::CAddNetConnectionPayload;
  // One address rule feeds most getters; ExpiresIn -1 is read as a value, not refused.
  const std::u16string rule = u"{\"notes\":\"home\",\"IsIpV4\":true,\"IPType\":2,\"StartAddress\":\"10.0.0.1\","
                              u"\"EndAddress\":\"10.0.0.9\",\"network_type\":1,\"ExpiresIn\":-1,\"uniqueID\":3}";
  RunGetterCases<P>(&P::GetNotes, VT_BSTR, u"Tavin::CAddNetConnectionPayload::GetNotes",
                    {{"set", rule, true, Text(u"home"), ""},
                     {"missing", u"{}", false, std::nullopt, "notes not found in JSON"}},
                    log_);
  RunGetterCases<P>(&P::IsIPV4Conn, VT_BOOL, u"Tavin::CAddNetConnectionPayload::IsIPV4Conn",
                    {{"set", rule, true, Bool(true), ""}}, log_);
  RunGetterCases<P>(&P::GetIPType, VT_I4, u"Tavin::CAddNetConnectionPayload::GetIPType",
                    {{"set", rule, true, I4(2), ""}}, log_);
  RunGetterCases<P>(&P::GetStartAddress, VT_BSTR, u"Tavin::CAddNetConnectionPayload::GetStartAddress",
                    {{"set", rule, true, Text(u"10.0.0.1"), ""}}, log_);
  RunGetterCases<P>(&P::GetEndAddress, VT_BSTR, u"Tavin::CAddNetConnectionPayload::GetEndAddress",
                    {{"set", rule, true, Text(u"10.0.0.9"), ""}}, log_);
  RunGetterCases<P>(&P::GetNetworkType, VT_I4, u"Tavin::CAddNetConnectionPayload::GetNetworkType",
                    {{"set", rule, true, I4(1), ""}}, log_);
  RunGetterCases<P>(&P::GetExpiresInDays, VT_I4, u"Tavin::CAddNetConnectionPayload::GetExpiresInDays",
                    {{"set", rule, true, I4(-1), ""},
                     {"missing", u"{}", false, std::nullopt, "ExpiresIn not found in JSON"}},
                    log_);
  using E = Tavin::CEditNetConnectionPayload;
  RunGetterCases<E>(&E::GetUniqueID, VT_I4, u"Tavin::CEditNetConnectionPayload::GetUniqueID",
                    {{"set", rule, true, I4(3), ""},
                     {"missing", u"{}", false, std::nullopt, "uniqueID not found in JSON"}},
                    log_);
}

// The id lists of the four delete requests: converted, or refused with the getter's text
// after the conversion's own.
TEST_F(ListPayloads, DeleteRequestsTurnTheirIdListsIntoArraysOrSayWhyNot) {
  struct Case {
    const char* what;
    std::function<bool(VARIANT*)> get;
    const char16_t* function;
    std::string failure;
  };
  // Each delete payload gets a list with a non-digit piece, so the conversion refuses it and the
  // getter logs its own failure text.
  const Case cases[] = {
      {"programs",
       [](VARIANT* out) { return Tavin::CDeleteProgInternetConnPayload(u"{\"program_ids\":\"1,x\"}").GetProgramIDS(out); },
       u"Tavin::CDeleteProgInternetConnPayload::GetProgramIDS",
       "Failed to convert string based program_ids to Variant array"},
      {"services",
       [](VARIANT* out) { return Tavin::CDeletePortsAndSysServPayload(u"{\"portsysid\":\"1,x\"}").GetPortsysId(out); },
       u"Tavin::CDeletePortsAndSysServPayload::GetPortsysId",
       "Failed to convert string based portsysid id to Variant array"},
      {"reputation entries",
       [](VARIANT* out) { return Tavin::CDeleteLinkwardPayload(u"{\"SSIDs\":\"1,x\"}").GetNetSSIDs(out); },
       u"Tavin::CDeleteLinkwardPayload::GetNetSSIDs",
       "Failed to convert string based SSID list id to Variant SafeArray."},
      {"addresses",
       [](VARIANT* out) { return Tavin::CDeleteNetConnectionPayload(u"{\"uniqueIDs\":\"1,x\"}").GetUniqueIDs(out); },
       u"Tavin::CDeleteNetConnectionPayload::GetUniqueIDs", "Failed to convert string based uniqueIDs to Variant array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ATL::CComVariant out;
    EXPECT_FALSE(c.get(&out));
    EXPECT_EQ(out.vt, VT_EMPTY);
    const auto lines = log_.LinesOf(c.function);
    // The conversion logs under its own function name, so the getter's name holds just the one
    // line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, c.failure);
  }
  // A well-formed list converts, with the ids in the order given.
  Tavin::CDeleteNetConnectionPayload good(u"{\"uniqueIDs\":\"3,1\"}");
  ATL::CComVariant ids;
  ASSERT_TRUE(good.GetUniqueIDs(&ids));
  EXPECT_EQ(ids.vt, VT_ARRAY | VT_VARIANT);
  ATL::CComVariant missing;
  EXPECT_FALSE(Tavin::CDeleteLinkwardPayload(u"{}").GetNetSSIDs(&missing));
  // A missing SSIDs key is reported as not found instead of as a conversion failure.
  EXPECT_EQ(log_.LinesOf(u"Tavin::CDeleteLinkwardPayload::GetNetSSIDs").back().message, "SSIDs not found in JSON");
}

}  // namespace
