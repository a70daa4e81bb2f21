/*
 * Checks how AlertDefinition and AlertInfo turn themselves into JSON text. Some tests compare
 * toJson output with an exact expected string, so member order, number format and escaping all
 * count. Others parse the output with Tavin::JSONFormatter and look up single members or arrays.
 * MessageContext builds an AlertInfo with fixed values, so a test only varies the context text and
 * the members it sets afterwards. Tests share no state.
 */
#include "alert/documents/alert_definition.h"
#include "alert/documents/alert_info.h"
#include "messagebus/json/json_formatter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using JOV::AlertDefinition;
using JOV::AlertInfo;

// The fixed arguments show up in the written text: priority 2 as "P2", session 1 and the viewer
// list ["Legacy"]. Tests that care about the timeout (60) set it again themselves.
AlertInfo MessageContext(std::u16string context) {
  return AlertInfo(u"DE42A025-970B-45d7-A04B-180DCB4D3908", 2, u"RQN", {u"Legacy"}, std::move(context), 60, 1);
}

// The scalar members are written even when empty or zero. The list members (timeoutactions,
// dismissalactions, actions, options) are left out when empty, so none of them appear here.
TEST(AlertDefinition, ANewDefinitionHasNoListMembersAndWritesMinusOneUnsigned) {
  AlertDefinition definition;
  definition.title = u"T";
  // -1 in the timeout comes out as 4294967295, which is 2^32 - 1. The value is written as an
  // unsigned 32-bit number.
  definition.timeout = -1;
  definition.width = 420;
  const std::u16string json = definition.toJson();
  EXPECT_EQ(json,
            u"{\"title\":\"T\",\"category\":\"\",\"shortdescription\":\"\",\"longdescription\":\"\","
            u"\"timeout\":4294967295,\"langid\":\"\",\"detailscontent\":\"\",\"defaultcontent\":\"\","
            u"\"recommendedtext\":\"\",\"detaillinktext\":\"\",\"detaillinkcontext\":\"\",\"appid\":\"\","
            u"\"plugin\":\"\",\"alertmarketdescription\":\"\",\"typedescription\":\"\",\"telemetry\":\"\","
            u"\"legacy\":false,\"width\":420,\"detaillinktype\":0,\"status\":0,\"SuppressAlertByDefault\":false}");
}

// Two buttons and the extra members the alert adds to its context: members in the order
// they were set, the lists after the scalars.
TEST(AlertDefinition, TwoButtonsWithExtraFieldsWriteTheGoldenText) {
  AlertDefinition definition;
  definition.category = u"Firewall";
  definition.title = u"Program wants access";
  definition.shortdescription = u"short";
  definition.longdescription = u"long";
  definition.langid = u"en-us";
  definition.timeout = 30000;
  definition.status = 1;
  definition.legacy = true;
  definition.timeoutactions = {{u"Ptx.Alert.Timeout.7", u"{}"}};
  definition.dismissalactions = {{u"Ptx.Alert.Dismissed.7", u""}};
  // Each button holds an id, its text, a default message {messagename, payload}, a default flag
  // and a list of button options. The options list is empty here, so no "options" key is written
  // inside either button.
  definition.actions = {{u"allow", u"Allow", {u"Ptx.Alert.Allow.7", u"a"}, true, {}},
                        {u"block", u"Block", {u"Ptx.Alert.Block.7", u"b"}, false, {}}};
  // Parsing and then setting new strings keeps the parsed members in order and appends the new
  // ones at the end. This matches how the alert adds its extra members to the context.
  Tavin::JSONFormatter context;
  ASSERT_TRUE(context.parse(definition.toJson()));
  context.setString(u"app_name", u"tool.exe");
  // In the expected text each backslash of the path is escaped as two.
  context.setString(u"app_location", u"C:\\Tools\\tool.exe");
  context.setString(u"security_level", u"2");
  EXPECT_EQ(context.toString(),
            u"{\"title\":\"Program wants access\",\"category\":\"Firewall\",\"shortdescription\":\"short\","
            u"\"longdescription\":\"long\",\"timeout\":30000,\"langid\":\"en-us\",\"detailscontent\":\"\","
            u"\"defaultcontent\":\"\",\"recommendedtext\":\"\",\"detaillinktext\":\"\",\"detaillinkcontext\":\"\","
            u"\"appid\":\"\",\"plugin\":\"\",\"alertmarketdescription\":\"\",\"typedescription\":\"\","
            u"\"telemetry\":\"\",\"legacy\":true,\"width\":0,\"detaillinktype\":0,\"status\":1,"
            u"\"SuppressAlertByDefault\":false,"
            u"\"timeoutactions\":[{\"messagename\":\"Ptx.Alert.Timeout.7\",\"payload\":\"{}\"}],"
            u"\"dismissalactions\":[{\"messagename\":\"Ptx.Alert.Dismissed.7\",\"payload\":\"\"}],"
            u"\"actions\":[{\"id\":\"allow\",\"text\":\"Allow\",\"defaultmessage\":{\"messagename\":"
            u"\"Ptx.Alert.Allow.7\",\"payload\":\"a\"},\"default\":true},{\"id\":\"block\",\"text\":\"Block\","
            u"\"defaultmessage\":{\"messagename\":\"Ptx.Alert.Block.7\",\"payload\":\"b\"},\"default\":false}],"
            u"\"app_name\":\"tool.exe\",\"app_location\":\"C:\\\\Tools\\\\tool.exe\",\"security_level\":\"2\"}");
}

TEST(AlertDefinition, OptionsAndButtonOptionListsAreWritten) {
  AlertDefinition definition;
  definition.options = {{u"remember", u"Remember", true}};
  // The single button option pairs an idList ["remember","x"] with the message sent for it. It is
  // written as {"idList":[...],"message":{...}}.
  definition.actions = {{u"ok", u"OK", {u"M", u""}, true, {{{u"remember", u"x"}, {u"M.Remember", u"p"}}}}};
  Tavin::JSONFormatter json;
  ASSERT_TRUE(json.parse(definition.toJson()));
  std::vector<Tavin::JSONFormatter> options;
  ASSERT_TRUE(json.getObjectArray(u"options", options));
  ASSERT_EQ(options.size(), 1u);
  EXPECT_EQ(options[0].toString(), u"{\"id\":\"remember\",\"text\":\"Remember\",\"selected\":true}");
  std::vector<Tavin::JSONFormatter> buttons;
  ASSERT_TRUE(json.getObjectArray(u"actions", buttons));
  ASSERT_EQ(buttons.size(), 1u);
  EXPECT_EQ(buttons[0].toString(),
            u"{\"id\":\"ok\",\"text\":\"OK\",\"defaultmessage\":{\"messagename\":\"M\",\"payload\":\"\"},"
            u"\"default\":true,\"options\":[{\"idList\":[\"remember\",\"x\"],\"message\":{\"messagename\":"
            u"\"M.Remember\",\"payload\":\"p\"}}]}");
  // The timeout actions were never set, so no key for them is written at all.
  EXPECT_EQ(json.toString().find(u"timeoutactions"), std::u16string::npos);
}

TEST(AlertInfo, TheConstructorTakesOverItsTextsAndList) {
  std::u16string id = u"kind";
  std::u16string product = u"RQN";
  std::vector<std::u16string> viewers{u"Legacy"};
  std::u16string context = u"{}";
  const AlertInfo info(std::move(id), 3, std::move(product), std::move(viewers), std::move(context), 5, 2);
  // The caller's strings and vector end up empty, which shows the constructor moved them rather
  // than copying them.
  EXPECT_TRUE(id.empty() && product.empty() && viewers.empty() && context.empty());
  EXPECT_EQ(info.id, u"kind");
  EXPECT_EQ(info.context, u"{}");
  // The constructor takes none of these members, so they keep their defaults: source 0,
  // forcePreferredViewer false and an empty instanceId.
  EXPECT_EQ(info.source, 0);
  EXPECT_FALSE(info.forcePreferredViewer);
  EXPECT_TRUE(info.instanceId.empty());
}

TEST(AlertInfo, WritesItsMembersInOrderWithTheContextAsAnObject) {
  AlertInfo info = MessageContext(u"{\"title\":\"T\"}");
  info.instanceId = u"12";
  info.timeout = -1;
  // Members are written in a fixed order. The source 0 becomes the text "client". The context text
  // is placed into the output as a JSON object, not as a quoted string.
  EXPECT_EQ(info.toJson(),
            u"{\"id\":\"DE42A025-970B-45d7-A04B-180DCB4D3908\",\"instanceId\":\"12\",\"priority\":\"P2\","
            u"\"product\":\"RQN\",\"content\":\"\",\"timeout\":4294967295,\"sessionId\":1,\"source\":\"client\","
            u"\"forcePreferredViewer\":false,\"preferredViewer\":[\"Legacy\"],\"context\":{\"title\":\"T\"}}");
}

// Source 0 is written as "client", 1 as "web", and any other value (7, -1) as "unknown". A context
// that is empty, a JSON array or cut-off JSON is written as null.
TEST(AlertInfo, SourceTextsAndContextsThatAreNoObject) {
  const struct {
    LONG source;
    std::u16string context;
    std::u16string sourceText;
    std::u16string contextText;
  } cases[] = {
      {0, u"{}", u"client", u"{}"},
      {1, u"", u"web", u"null"},
      {7, u"[1,2]", u"unknown", u"null"},
      {-1, u"{\"a\":", u"unknown", u"null"},
  };
  for (const auto& c : cases) {
    AlertInfo info = MessageContext(c.context);
    info.source = c.source;
    info.preferredViewer.clear();
    Tavin::JSONFormatter json;
    ASSERT_TRUE(json.parse(info.toJson()));
    std::u16string source;
    EXPECT_TRUE(json.getString(u"source", source));
    EXPECT_EQ(source, c.sourceText) << c.source;
    const std::u16string text = json.toString();
    EXPECT_NE(text.find(u"\"context\":" + c.contextText), std::u16string::npos) << c.source;
    // With an empty viewer list, the preferredViewer key is left out.
    EXPECT_EQ(text.find(u"preferredViewer\":"), std::u16string::npos);
  }
}

}  // namespace
