// The facade's list results as bus payloads: one golden text per response class from
// argument arrays built as the list procedures build them (columns of variants, the
// failure slots of the function id), the columns that leave a list out, elements of
// another type, and the publication itself on the bus.
#include "shared/tests/logging/log_capture.h"
#include "uishim/facade/firewall_settings.h"
#include "uishim/responses/bus_publication.h"
#include "uishim/responses/list_responses.h"
#include "uishim/tasks/list_frame.h"

#include <gtest/gtest.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/message_bus.h>
#include <win32/text/utf.h>

#include <string>
#include <vector>

namespace {

using ATL::CComVariant;
using uishim::VariantColumn;
using Args = std::vector<CComVariant>;

// The code of a successful list; the payloads write it in decimal, as 0x06020000 = 6·16^6 + 2·16^4
// = 100794368.
constexpr LONG kSuccessCode = 0x06020000;

// Log messages are narrow UTF-8 strings, so payloads are converted before they are compared with a
// logged line.
std::string Utf8Text(const std::u16string& text) { return plat::Utf16ToUtf8(text); }

// The head of a successful list: the code, the empty message, the flag; then `size - 3`
// empty elements for the data.
Args SuccessHead(std::size_t size) {
  // Every slot starts as an empty variant, so the data elements from index 3 on stay empty until a
  // test fills them, and an empty element counts as a missing one.
  Args args(size);
  args[0] = kSuccessCode;
  args[1] = u"";
  args[2] = true;
  return args;
}

// The head of a failed operation, as the procedures make it.
Args FailureHead(std::size_t size, ULONG functionId, HRESULT hr, LONG code) {
  Args args(size);
  args[0] = code;
  // Format_Error fills slot 2 (the flag) and slot 1 (the message) from the function id, the
  // HRESULT and the code. For 32, E_FAIL and 0x80004005 the golden text reads "Successful":false
  // with "functionID=32, hr=0x80004005, hrHv=0x80004005", so hrHv shows the code.
  uishim::CFirewallSettings::Format_Error(functionId, hr, code, &args[2], &args[1]);
  return args;
}

// One column is one variant that holds the values of a single element for all rows, in row order.
CComVariant Column(std::vector<CComVariant> values) { return VariantColumn(values); }

// Fills a fresh response of the given class from the arguments and returns its bus text, so each
// case compares only the published JSON.
template <class ResponseClass>
std::u16string PayloadOf(const Args& args) {
  ResponseClass response;
  // Every shown use expects success, even for a failed operation, a dropped list or an array
  // shorter than the list's elements; the dropped parts show only in the payload.
  EXPECT_TRUE(response.SetFromArguments(args.data(), args.size()));
  return response.serialize();
}

// The program list of one row, its 14 elements as "NotifyProgramList" has them.
Args OneProgram() {
  // Only some elements are published: program_id comes from element 8, access from 9, permission
  // from 10, program_filename from 12, and link_ward from 4. Elements 5, 6, 7, 11 and 13 must
  // still be columns of the right length.
  Args args = SuccessHead(14);
  // Element 3 is a plain number, not a column, and nothing in the payload shows it.
  args[3] = 0;
  args[4] = Column({CComVariant(2)});                // reputation setting
  args[5] = Column({CComVariant(u"md5")});
  args[6] = Column({CComVariant(u"icon")});
  args[7] = Column({CComVariant(u"Company")});
  args[8] = Column({CComVariant(1)});                // row id
  // Despite the labels, this "scope" column feeds the payload's "access" member, and the "access
  // code" below feeds "permission".
  args[9] = Column({CComVariant(1)});                // scope
  args[10] = Column({CComVariant(2)});               // access code
  args[11] = Column({CComVariant(u"App")});
  args[12] = Column({CComVariant(u"C:\\Apps\\a.exe")});  // path
  args[13] = Column({CComVariant(u"file:///icon.bmp")});
  return args;
}

// A negative code is written as an unsigned 64-bit number: 0x80004005 as LONG is -2147467259, and
// 2^64 - 2147467259 = 18446744071562084357.
TEST(ListResponses, TheProgramListGivesItsGoldenTexts) {
  struct Case {
    const char* what;
    Args args;
    std::u16string payload;
  } cases[] = {
      {"one row", OneProgram(),
       u"{\"Successful\":true,\"ErrCode\":100794368,\"ErrMessage\":\"\",\"programs\":[{\"program_filename\":"
       u"\"C:\\\\Apps\\\\a.exe\",\"access\":1,\"permission\":2,\"link_ward\":\"on\",\"program_id\":1}]}"},
      {"no rows",
       [] {
         Args args = SuccessHead(14);
         // With every column empty the row count is 0, and the payload leaves out "programs"
         // altogether rather than writing an empty array.
         for (std::size_t i = 4; i < 14; ++i) args[i] = Column({});
         return args;
       }(),
       u"{\"Successful\":true,\"ErrCode\":100794368,\"ErrMessage\":\"\"}"},
      {"a failure", FailureHead(14, 32, E_FAIL, static_cast<LONG>(0x80004005)),
       u"{\"Successful\":false,\"ErrCode\":18446744071562084357,"
       u"\"ErrMessage\":\"Error occurred, functionID=32, hr=0x80004005, hrHv=0x80004005\"}"},
      {"an empty required element",
       [] {
         Args args = OneProgram();
         // Clearing one column, even one that is never published, drops the whole list while the
         // head stays.
         args[13].Clear();
         return args;
       }(),
       u"{\"Successful\":true,\"ErrCode\":100794368,\"ErrMessage\":\"\"}"},
  };
  // Each case's label is streamed into the failure message to name the failing row.
  for (const Case& c : cases) EXPECT_EQ(PayloadOf<Tavin::CRefreshProgramInetConnResponse>(c.args), c.payload) << c.what;

  // Two rows in row order; a reputation setting of 0 is off.
  Args two = OneProgram();
  // A reputation setting of 0 gives "off", and the 1 and 2 in the other cases give "on". Rows keep
  // their column order.
  two[4] = Column({CComVariant(0), CComVariant(1)});
  two[8] = Column({CComVariant(1), CComVariant(2)});
  two[9] = Column({CComVariant(0), CComVariant(2)});
  two[10] = Column({CComVariant(1), CComVariant(0)});
  two[12] = Column({CComVariant(u"a"), CComVariant(u"b")});
  // The unpublished columns must also hold two rows, or the list would be left out; empty texts
  // satisfy that.
  for (std::size_t i : {5, 6, 7, 11, 13}) two[i] = Column({CComVariant(u""), CComVariant(u"")});
  EXPECT_EQ(PayloadOf<Tavin::CRefreshProgramInetConnResponse>(two),
            u"{\"Successful\":true,\"ErrCode\":100794368,\"ErrMessage\":\"\",\"programs\":["
            u"{\"program_filename\":\"a\",\"access\":0,\"permission\":1,\"link_ward\":\"off\",\"program_id\":1},"
            u"{\"program_filename\":\"b\",\"access\":2,\"permission\":0,\"link_ward\":\"on\",\"program_id\":2}]}");
}

// Columns that are no lists of enough rows leave the list out (logged); elements of
// another type are changed to the member's type.
class MendedColumns : public ptxtest::MachineTest {};

// The log is captured before any response is built, so the reasons logged by all five cases are
// counted below.
TEST_F(MendedColumns, ShortOrForeignColumnsLeaveTheListOutAndForeignElementsAreChanged) {
  ptxtest::LogCapture log;
  const std::u16string head = u"{\"Successful\":true,\"ErrCode\":100794368,\"ErrMessage\":\"\"}";
  struct Case {
    const char* what;
    std::size_t element;
    CComVariant column;
    std::u16string payload;
  } cases[] = {
      {"a short column", 9, Column({}), head},
      {"a text instead of a column", 12, CComVariant(u"C:\\a.exe"), head},
      {"a number in the path column", 12, Column({CComVariant(5)}),
       u"{\"Successful\":true,\"ErrCode\":100794368,\"ErrMessage\":\"\",\"programs\":[{\"program_filename\":\"5\","
       u"\"access\":1,\"permission\":2,\"link_ward\":\"on\",\"program_id\":1}]}"},
      {"texts in the number columns", 9, Column({CComVariant(u"7")}),
       u"{\"Successful\":true,\"ErrCode\":100794368,\"ErrMessage\":\"\",\"programs\":[{\"program_filename\":"
       u"\"C:\\\\Apps\\\\a.exe\",\"access\":7,\"permission\":2,\"link_ward\":\"on\",\"program_id\":1}]}"},
      {"a text that is no number", 10, Column({CComVariant(u"many")}),
       u"{\"Successful\":true,\"ErrCode\":100794368,\"ErrMessage\":\"\",\"programs\":[{\"program_filename\":"
       u"\"C:\\\\Apps\\\\a.exe\",\"access\":1,\"permission\":0,\"link_ward\":\"on\",\"program_id\":1}]}"},
  };
  for (const Case& c : cases) {
    Args args = OneProgram();
    // Each case changes one element of the one-row list. A short or non-column element drops the
    // list, while a converted element keeps it: 5 becomes "5", "7" becomes 7, and "many" becomes
    // 0.
    args[c.element] = c.column;
    EXPECT_EQ(PayloadOf<Tavin::CRefreshProgramInetConnResponse>(args), c.payload) << c.what;
  }
  const auto lines = log.LinesOf(u"Tavin::ListColumns::Open");
  // Only the two cases that drop the list log under this source; the element conversions log
  // nothing here.
  ASSERT_EQ(lines.size(), 2u);  // the short column and the text: no list, and why
  // The expected count of 1 is the row count of the other columns, and the message names the
  // element index and the bus message name.
  EXPECT_EQ(lines[0], (ptxtest::LogLine{4, u"Tavin::ListColumns::Open",
                                        "Element 9 of Core.Firewall.ProgramInternetConnection does not hold 1 values; "
                                        "the list is left out."}));
  EXPECT_EQ(lines[1].level, 4);
  EXPECT_EQ(lines[1].message,
            "Element 12 of Core.Firewall.ProgramInternetConnection does not hold 1 values; the list is left out.");
  // A column with a lower bound other than 0 is read from its lower bound.
  Args shifted = OneProgram();
  // One element with a lower bound of 5, so index 5 is the only valid index and index 0 does not
  // exist.
  SAFEARRAYBOUND bound{1, 5};
  SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 1, &bound);
  LONG index = 5;
  CComVariant text(u"shifted");
  SafeArrayPutElement(array, &index, &text);
  // The old column is released before the variant is rewritten by hand; after this, the variant
  // owns the array and frees it when it is destroyed.
  shifted[12].Clear();
  shifted[12].vt = VT_ARRAY | VT_VARIANT;
  shifted[12].parray = array;
  // Only the filename is checked, because the other columns still come from OneProgram.
  EXPECT_NE(PayloadOf<Tavin::CRefreshProgramInetConnResponse>(shifted).find(u"\"program_filename\":\"shifted\""),
            std::u16string::npos);
  // Arrays shorter than the list's elements: the rest counts as empty.
  Args shortArray = SuccessHead(3);
  EXPECT_EQ(PayloadOf<Tavin::CRefreshProgramInetConnResponse>(shortArray), head);
}

TEST(ListResponses, TheNetworkListGivesItsGoldenTextWithEachKindOfAutoCreated) {
  Args args = SuccessHead(16);
  args[3] = Column({CComVariant(true), CComVariant(false), CComVariant(false)});  // wireless
  args[4] = Column({CComVariant(u"Adapter"), CComVariant(u""), CComVariant(u"")});
  args[5] = Column({CComVariant(u"Wi-Fi"), CComVariant(u""), CComVariant(u"")});
  args[6] = Column({CComVariant(u"Home"), CComVariant(u""), CComVariant(u"")});
  args[7] = Column({CComVariant(u"12/15/2026"), CComVariant(u""), CComVariant(u"")});
  // The auto-created column mixes types: a flag is published as true, a text as that text, and the
  // number 3 as an empty text.
  args[8] = Column({CComVariant(true), CComVariant(u"1> a 2> b "), CComVariant(3)});  // auto-created
  args[9] = Column({CComVariant(1), CComVariant(2), CComVariant(3)});
  // ExpiresIn comes from element 10 (-1, 36, 0), uniqueID from 9, network_type from 11, and IPType
  // from 14 (1, 0, 2).
  args[10] = Column({CComVariant(-1), CComVariant(36), CComVariant(0)});
  args[11] = Column({CComVariant(1), CComVariant(2), CComVariant(3)});
  args[12] = Column({CComVariant(u"10.0.0.255"), CComVariant(u""), CComVariant(u"")});
  // StartAddress comes from element 13 and EndAddress from 12, so the payload swaps their argument
  // order.
  args[13] = Column({CComVariant(u"10.0.0.1"), CComVariant(u"::1"), CComVariant(u"")});
  args[14] = Column({CComVariant(1), CComVariant(0), CComVariant(2)});
  // The quotes in the note are escaped as \" in the JSON text.
  args[15] = Column({CComVariant(u"note \"q\""), CComVariant(u""), CComVariant(u"")});
  EXPECT_EQ(PayloadOf<Tavin::CRefreshNetworkConnResponse>(args),
            u"{\"Successful\":true,\"ErrCode\":100794368,\"ErrMessage\":\"\",\"connections\":["
            u"{\"notes\":\"note \\\"q\\\"\",\"StartAddress\":\"10.0.0.1\",\"EndAddress\":\"10.0.0.255\","
            u"\"dateModified\":\"12/15/2026\",\"networkName\":\"Home\",\"connectionName\":\"Wi-Fi\","
            u"\"adapterDesc\":\"Adapter\",\"uniqueID\":1,\"IPType\":1,\"network_type\":1,\"ExpiresIn\":-1,"
            u"\"isWireless\":true,\"autoCreated\":true},"
            u"{\"notes\":\"\",\"StartAddress\":\"::1\",\"EndAddress\":\"\",\"dateModified\":\"\",\"networkName\":\"\","
            u"\"connectionName\":\"\",\"adapterDesc\":\"\",\"uniqueID\":2,\"IPType\":0,\"network_type\":2,"
            u"\"ExpiresIn\":36,\"isWireless\":false,\"autoCreated\":\"1> a 2> b \"},"
            u"{\"notes\":\"\",\"StartAddress\":\"\",\"EndAddress\":\"\",\"dateModified\":\"\",\"networkName\":\"\","
            u"\"connectionName\":\"\",\"adapterDesc\":\"\",\"uniqueID\":3,\"IPType\":2,\"network_type\":3,"
            u"\"ExpiresIn\":0,\"isWireless\":false,\"autoCreated\":\"\"}]}");
}

// Each row gets one "portinfo" array with a single object built from the local TCP (element 10)
// and local UDP (element 9) texts.
TEST(ListResponses, ASystemServiceRowCarriesOnePortInfoObject) {
  Args args = SuccessHead(14);
  args[3] = Column({CComVariant(4)});              // row id
  args[4] = Column({CComVariant(true)});           // forwarding
  args[5] = Column({CComVariant(1)});              // network type
  args[6] = Column({CComVariant(u"Remote desktop")});
  args[7] = Column({CComVariant(u"9000")});        // remote ports: not published
  args[8] = Column({CComVariant(u"9001")});
  args[9] = Column({CComVariant(u"")});            // local UDP: none
  args[10] = Column({CComVariant(u"3389,3390")});  // local TCP
  args[11] = Column({CComVariant(u"System")});
  args[12] = Column({CComVariant(false)});
  args[13] = Column({CComVariant(u"RDP")});
  // name comes from element 13, category from 11, description from 6, enabled from 12,
  // forwardactivity from 4, portsysid from 3, and openportsto from 5.
  EXPECT_EQ(PayloadOf<Tavin::CRefreshPortAndSysServResponse>(args),
            u"{\"Successful\":true,\"ErrCode\":100794368,\"ErrMessage\":\"\",\"ports\":[{\"name\":\"RDP\","
            u"\"category\":\"System\",\"description\":\"Remote desktop\",\"portinfo\":[{\"tcp_local\":\"3389,3390\","
            u"\"udp_local\":\"\"}],\"enabled\":false,\"forwardactivity\":true,\"portsysid\":4,\"openportsto\":1}]}");
}

// The twelve elements of one reputation entry: columns 3 to 10 for the rows, and the service mode
// as a plain value in element 11.
Args OneReputationEntry(CComVariant mode) {
  Args args = SuccessHead(12);
  args[3] = Column({CComVariant(1)});
  args[4] = Column({CComVariant(u"C:\\b.exe")});
  args[5] = Column({CComVariant(u"never")});  // expiry: not published
  args[6] = Column({CComVariant(1)});
  args[7] = Column({CComVariant(u"12/15/2026 08:00")});
  args[8] = Column({CComVariant(u"192.0.2.9")});
  args[9] = Column({CComVariant(u"192.0.2.1")});
  args[10] = Column({CComVariant(0)});
  // The mode is not a column, and it is published apart from the list.
  args[11] = mode;
  return args;
}

// A mode of 1 gives "enable_link_ward":true and 2 gives false. A text or an empty mode leaves the
// member out, while the list is still published.
TEST(ListResponses, TheLinkwardListTellsTheServiceModeOnlyWhenItIsANumber) {
  const std::u16string row =
      u"\"connections\":[{\"program\":\"C:\\\\b.exe\",\"StartAddress\":\"192.0.2.1\",\"EndAddress\":\"192.0.2.9\","
      u"\"SSID\":1,\"IPType\":0,\"last_connection_attempt\":\"12/15/2026 08:00\",\"action\":1}]}";
  const std::u16string head = u"{\"Successful\":true,\"ErrCode\":100794368,\"ErrMessage\":\"\",";
  struct Case {
    CComVariant mode;
    std::u16string payload;
  } cases[] = {
      {CComVariant(1), head + u"\"enable_link_ward\":true," + row},
      {CComVariant(2), head + u"\"enable_link_ward\":false," + row},
      {CComVariant(u"1"), head + row},
      {CComVariant(), head + row},
  };
  for (const Case& c : cases) EXPECT_EQ(PayloadOf<Tavin::CRefreshLinkwardResponse>(OneReputationEntry(c.mode)), c.payload);

  // An empty column drops the list, not the mode.
  Args noList = OneReputationEntry(CComVariant(1));
  // Element 5 is never published, but clearing it still drops the list; the mode remains.
  noList[5].Clear();
  EXPECT_EQ(PayloadOf<Tavin::CRefreshLinkwardResponse>(noList),
            u"{\"Successful\":true,\"ErrCode\":100794368,\"ErrMessage\":\"\",\"enable_link_ward\":true}");
}

TEST(ListResponses, TheAddedProgramPutsTheCodeFirstAndOnlyMembersOfTheirType) {
  // The added program's payload puts the code and message before the flag. With S_OK and code 1
  // the message shows hr=0x0 and hrHv=0x1.
  EXPECT_EQ(PayloadOf<Tavin::CNotifyAddProgramResponse>(FailureHead(11, 33, S_OK, 1)),
            u"{\"ErrCode\":1,\"ErrMessage\":\"Error occurred, functionID=33, hr=0x0, hrHv=0x1\",\"Successful\":false}");

  // Elements here are plain values, not columns: one program, not a list.
  Args added = SuccessHead(11);
  added[3] = 2;
  added[4] = u"file:///icon.bmp";
  added[5] = 7;
  // -1 is written as 2^64 - 1 = 18446744073709551615.
  added[6] = -1;
  added[7] = 1;
  added[8] = u"Maker";
  added[9] = u"C:\\new.exe";
  // Element 10 does not appear in the payload.
  added[10] = u"not published";
  EXPECT_EQ(PayloadOf<Tavin::CNotifyAddProgramResponse>(added),
            u"{\"ErrCode\":100794368,\"ErrMessage\":\"\",\"Successful\":true,\"IPReputation\":2,"
            u"\"IconPath\":\"file:///icon.bmp\",\"ID\":7,\"access\":18446744073709551615,\"permission\":1,"
            u"\"Company\":\"Maker\",\"FilePath\":\"C:\\\\new.exe\"}");
  // Members whose element has another type are left out.
  added[3] = u"2";
  added[4] = 4;
  added[8].Clear();
  EXPECT_EQ(PayloadOf<Tavin::CNotifyAddProgramResponse>(added),
            u"{\"ErrCode\":100794368,\"ErrMessage\":\"\",\"Successful\":true,\"ID\":7,"
            u"\"access\":18446744073709551615,\"permission\":1,\"FilePath\":\"C:\\\\new.exe\"}");
}

class ResponsePublication : public ptxtest::MachineTest {};

TEST_F(ResponsePublication, TheBusSeesNameSourceAndPayload) {
  ptxtest::InProcessBus inProcess;
  // The bus library is loaded from the installed build; a null table means the bus never came up,
  // so the rest cannot run.
  ptxtest::BusLibrary library(ptxtest::InstallBuiltMessageBus());
  ASSERT_NE(library.table(), nullptr);
  // The recorder takes every name that matches the pattern, so both publications below are
  // recorded.
  ptxtest::BusRecorder recorder(*library.table(), u"Core\\.Firewall\\..*");
  ASSERT_TRUE(recorder.Subscribed());

  ptxtest::LogCapture log;
  // ProgramList is published under "Core.Firewall.ProgramInternetConnection" with source
  // "PtxModule" and the same text that the response class serializes.
  uishim::PublishResponse(uishim::ShimBusResponse::ProgramList, OneProgram());
  const auto published = recorder.Await(u"Core.Firewall.ProgramInternetConnection");
  ASSERT_TRUE(published.has_value());
  EXPECT_EQ(published->source, u"PtxModule");
  EXPECT_EQ(published->payload, PayloadOf<Tavin::CRefreshProgramInetConnResponse>(OneProgram()));
  // A successful publication logs at level 1 with the name and the UTF-8 payload.
  const auto lines = log.LinesOf(u"CFirewallSettings::postResponse");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 1);
  EXPECT_EQ(lines[0].message, "Message published. Name: \"Core.Firewall.ProgramInternetConnection\", data: \"" +
                                  Utf8Text(published->payload) + "\"");

  // Nothing is published for an operation without a bus message.
  uishim::PublishResponse(uishim::ShimBusResponse::None, OneProgram());
  uishim::PublishResponse(uishim::ShimBusResponse::AddedProgram, FailureHead(11, 33, S_OK, 1));
  // Waiting for the second publication first keeps the count from being read before it arrives.
  ASSERT_TRUE(recorder.Await(u"Core.Firewall.NotifyAddProgram").has_value());
  EXPECT_EQ(recorder.Records().size(), 2u);
}

TEST_F(ResponsePublication, WithoutABusNothingIsThrownAndTheFailureIsLogged) {
  ptxtest::LogCapture log;
  // No bus is set up in this test, so posting has nowhere to deliver.
  Tavin::CRefreshLinkwardResponse response;
  // A mode of 2 gives "enable_link_ward":false; the whole 12-element array is passed.
  response.SetFromArguments(OneReputationEntry(CComVariant(2)).data(), 12);
  EXPECT_NO_THROW(uishim::CFirewallSettings::postResponse(response));
  const auto lines = log.LinesOf(u"CFirewallSettings::postResponse");
  ASSERT_EQ(lines.size(), 1u);
  // The failure is logged at level 4 with the name "Core.Firewall.Linkward" and the payload,
  // instead of being thrown.
  EXPECT_EQ(lines[0].level, 4);
  EXPECT_EQ(lines[0].message, "Failed to publish message. Name: \"Core.Firewall.Linkward\", data: \"" +
                                  Utf8Text(response.serialize()) + "\"");
}

}  // namespace
