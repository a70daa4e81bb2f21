// One alert: its checks, the documents it sends the alert manager and how its display
// ends, against the alert manager stand-in.
#include "alert/tests/alerts/alert_program_fixture.h"

#include "messagebus/json/json_formatter.h"

#include <gtest/gtest.h>
#include <ptxtest/hostile_json.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using alertprogram::AlertProgramTest;

// The message context the stand-in recorded for an instance; empty when none.
std::string RecordedContext(const std::u16string& instance) {
  // Each recorded line is scanned in order and the first context line for the instance wins. The
  // UTF-16 id is turned into a narrow string one character at a time, so the match holds for ASCII
  // ids such as the numeric instance ids.
  for (const auto& line : ptxtest::AlertRecords())
    if (line.what == "context" && line.instance == std::string(instance.begin(), instance.end())) return line.text;
  return {};
}

// This performs the same scan as RecordedContext, but for state lines. It takes a bare instance id
// rather than a CAlert, so ids published straight on the bus can be checked too.
bool RecordedState(const std::u16string& instance, const char* state) {
  for (const auto& line : ptxtest::AlertRecords())
    if (line.what == "state" && line.text == state && line.instance == std::string(instance.begin(), instance.end()))
      return true;
  return false;
}

// A member of a JSON object text, as JSON text ("" when missing).
std::string Member(const std::string& json, const std::string& name) {
  // The first "name": anywhere in the text matches, nested objects included. The value runs to the
  // next comma or closing brace, so only scalar values come back whole. For {"timeout":15,"x":1}
  // and timeout: at = 1, start = 1 + 7 + 3 = 11, end = 13, which gives "15".
  const auto at = json.find("\"" + name + "\":");
  if (at == std::string::npos) return {};
  const auto start = at + name.size() + 3;
  const auto end = json.find_first_of(",}", start);
  return json.substr(start, end - start);
}

using Alerts = AlertProgramTest;

// Any bus client may ask the alert manager to show an alert: a context it cannot read
// fails that alert, and the manager goes on serving.
TEST_F(Alerts, TheAlertManagerFailsAHostileContextAndLives) {
  // Each hostile text gets its own id suffix ('a', 'b', ...), so each Failed state is checked
  // against the instance that caused it.
  char16_t tag = u'a';
  for (const auto& hostile : ptxtest::HostileJsonTexts()) {
    SCOPED_TRACE(hostile.name);
    const std::u16string id = std::u16string(u"hostile-") + tag++;
    ASSERT_EQ(peer_->publish(Tavin::createMessage(u"AlertManager.Alert.Show." + std::u16string(alerttest::kKind) + u"." + id,
                                                  u"Peer", hostile.text)),
              0u);
    // The Failed record need not exist yet when publish returns, so it is polled for rather than
    // read once.
    EXPECT_TRUE(ptxtest::Eventually([&] { return RecordedState(id, "Failed"); }));
  }
  // The user is scripted to suppress every kind. A normal alert that still reaches "Suppressed"
  // after all the hostile texts shows that the manager is still answering.
  User("suppress");
  auto alert = AppAlert(u"after");
  EXPECT_EQ(alert->ShowAlert(), 0u);
  EXPECT_TRUE(RecordedState(alert->m_instanceID, "Suppressed")) << "the manager goes on serving";
}

// With zero width and height and null details and recommendation, the alert takes 300 by 200 and
// empty details. Both the default and the selected action id hold all bits set until an action is
// added.
TEST_F(Alerts, ZeroWidthAndHeightTakeTheirDefaults) {
  CAlert alert(u"t", u"c", nullptr, nullptr, 2, 1, 0, 0, client_);
  EXPECT_EQ(alert.m_width, 300u);
  EXPECT_EQ(alert.m_height, 200u);
  EXPECT_EQ(alert.m_strDetails, u"");
  EXPECT_EQ(alert.m_dwDefaultActionId, 0xFFFFFFFFu);
  EXPECT_EQ(alert.dwSelectedActionID, 0xFFFFFFFFu);
}

// Each case starts from an info that validates, changes one thing and compares ValidateAlertInfo
// with the expected verdict.
TEST_F(Alerts, ValidationRefusesWhatTheViewerCannotShow) {
  const QARN_ALERT_ACTION allow[] = {{1, u"Allow"}};
  const QARN_ALERT_ACTION unnamed[] = {{1, u"Allow"}, {4, u""}};
  struct Case {
    const char* name;
    std::function<void(QARN_ALERT_INFO&, std::vector<QARN_ALERT_OPTION>&)> change;
    bool valid;
  };
  // A default id that names no action still validates. An option with id 0 may lack text, but
  // options 1000 and 1001 need it.
  const Case cases[] = {
      {"complete", [](auto&, auto&) {}, true},
      {"no language", [](auto& info, auto&) { info.languageId = u""; }, false},
      {"width 0", [](auto& info, auto&) { info.width = 0; }, false},
      {"no title", [](auto& info, auto&) { info.title = nullptr; }, false},
      {"no content", [](auto& info, auto&) { info.content = u""; }, false},
      {"actions counted but missing", [](auto& info, auto&) { info.actions = nullptr; }, false},
      {"an action without text",
       [&](auto& info, auto&) {
         // The count matches the two-entry array, so the only fault in this case is the second
         // action's empty text.
         info.actions = unnamed;
         info.actionCount = 2;
       },
       false},
      {"default id of no action: a warning only", [](auto& info, auto&) { info.defaultActionId = 9; }, true},
      {"option 0 without text", [](auto&, auto& options) { options.push_back({0, u"", 0}); }, true},
      {"option 1000 without text", [](auto&, auto& options) { options.push_back({1000, u"", 0}); }, false},
      {"option 1001 without text", [](auto&, auto& options) { options.push_back({1001, u"", 0}); }, false},
      {"option 1001 with text", [](auto&, auto& options) { options.push_back({1001, u"Remember", 1}); }, true},
  };
  for (const auto& c : cases) {
    QARN_ALERT_INFO info;
    info.languageId = u"en-us";
    info.width = 300;
    info.title = u"Title";
    info.content = u"Content";
    info.actions = allow;
    info.actionCount = 1;
    info.defaultActionId = 1;
    std::vector<QARN_ALERT_OPTION> options;
    c.change(info, options);
    // An empty option list is passed as a null pointer with count 0, and a filled one as the
    // vector's data with its size.
    info.options = options.empty() ? nullptr : options.data();
    info.optionCount = static_cast<DWORD>(options.size());
    EXPECT_EQ(CAlert::ValidateAlertInfo(&info), c.valid) << c.name;
  }
}

// Priority 1 sends 4294967295 for both timeouts whatever m_timeout holds. At priority 2 a timeout
// of 0 falls back to 15000. The definition carries milliseconds, and the message context carries
// whole seconds (42000 gives "42").
TEST_F(Alerts, TimeOutsOfTheDefinitionAndTheMessageContext) {
  User("suppress");
  struct Case {
    DWORD priority;
    LONG timeout;
    const char* definition;
    const char* context;
  };
  const Case cases[] = {{1, 15000, "4294967295", "4294967295"}, {2, 15000, "15000", "15"}, {2, 0, "15000", "15"},
                        {2, 42000, "42000", "42"}};
  for (const auto& c : cases) {
    auto alert = AppAlert(u"app:C:\\Tools\\Tool.exe", 1, c.priority);
    alert->m_timeout = c.timeout;
    ASSERT_EQ(alert->ShowAlert(), 0u);
    const std::string context = RecordedContext(alert->m_instanceID);
    ASSERT_FALSE(context.empty());
    EXPECT_EQ(Member(context, "timeout"), c.context) << c.priority << " " << c.timeout;
    // Member on the whole text takes the first "timeout", the message context's own. The
    // definition's timeout is read from the text after "context": (10 characters, skipped by inner
    // + 10).
    const auto inner = context.find("\"context\":");
    ASSERT_NE(inner, std::string::npos);
    EXPECT_EQ(Member(context.substr(inner + 10), "timeout"), c.definition) << c.priority << " " << c.timeout;
  }
}

// A suppressed alert keeps selection 1, the default that AppAlert's AddAction gave it. m_dwAlertId
// is parsed from the numeric instance id, and a non-numeric id leaves it 0 while ShowAlert still
// returns 0.
TEST_F(Alerts, ASuppressedAlertReturnsAtOnceWithItsSelectionUnchanged) {
  User("suppress");
  auto alert = AppAlert(u"app:x");
  EXPECT_EQ(alert->ShowAlert(), 0u);
  EXPECT_EQ(alert->dwSelectedActionID, 1u) << "the default the alert was given";
  EXPECT_EQ(alert->m_dwAlertId, static_cast<DWORD>(std::stoul(std::string(alert->m_instanceID.begin(),
                                                                            alert->m_instanceID.end()))));
  alert->m_instanceID = u"not-a-number";
  EXPECT_EQ(alert->ShowAlert(), 0u);
  EXPECT_EQ(alert->m_dwAlertId, 0u);
}

// Answer messages and payloads are indexed by button and by the timeout index. Index 2 past the
// two entries, or a payload list shorter than the names, is refused with ERROR_INVALID_PARAMETER
// before anything is sent.
TEST_F(Alerts, AnAlertWithoutAnAnswerMessageForAButtonOrItsTimeOutIsRefused) {
  auto alert = AppAlert(u"app:x");
  alert->m_timeoutActionIndex = 2;  // no third message
  EXPECT_EQ(alert->ShowAlert(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  alert->m_timeoutActionIndex = 0;
  alert->m_action_payloads.pop_back();  // the second button has no payload
  EXPECT_EQ(alert->ShowAlert(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(RecordedContext(alert->m_instanceID).empty()) << "nothing was sent";
}

// Without an app name or location the literal words "app_name" and "app_location" are sent.
// app_type appears only once it is set. Security levels 0, 3 and 5 become words, 9 becomes empty
// and a non-number becomes "open". A context that is not an object fails.
TEST_F(Alerts, ExtraFieldsAreSentWhenSetAndTheSecurityLevelAsAWord) {
  CAlert alert(u"t", u"c", nullptr, nullptr, 2, 1, 0, 0, client_);
  std::u16string context;
  ASSERT_TRUE(alert.AddExtraFieldsToMessageContext(u"{\"title\":\"t\"}", context));
  EXPECT_EQ(context, u"{\"title\":\"t\",\"app_name\":\"app_name\",\"app_location\":\"app_location\"}");
  const std::pair<const char16_t*, const char16_t*> levels[] = {
      {u"0", u"open"}, {u"3", u"secure"}, {u"5", u"lockdown"}, {u"9", u""}, {u"x", u"open"}};
  for (const auto& [level, word] : levels) {
    alert.m_security_level = level;
    alert.m_app_type = u"exe";
    ASSERT_TRUE(alert.AddExtraFieldsToMessageContext(u"{}", context));
    EXPECT_EQ(context, u"{\"app_name\":\"app_name\",\"app_location\":\"app_location\",\"app_type\":\"exe\","
                       u"\"security_level\":\"" +
                           std::u16string(word) + u"\"}");
  }
  EXPECT_FALSE(alert.AddExtraFieldsToMessageContext(u"[1]", context));
}

// The recorded context must equal the golden file's first line exactly, so any change in field
// order or formatting fails this test.
TEST_F(Alerts, TheShowPayloadOfAFilledTwoButtonAlert) {
  User("suppress");
  auto alert = AppAlert(u"app:C:\\Tools\\Tool.exe", 1, 2);
  alert->m_timeout = 15000;
  alert->m_app_name = u"Tool";
  alert->m_app_location = u"C:\\Tools\\Tool.exe";
  alert->m_security_level = u"2";
  ASSERT_EQ(alert->ShowAlert(), 0u);
  std::ifstream golden(ptxtest::BuildFile(PTX_ALERT_GOLDEN_DIR) / "show_payload.json");
  std::string expected;
  ASSERT_TRUE(std::getline(golden, expected));
  EXPECT_EQ(RecordedContext(alert->m_instanceID), expected);
}

// The scripted user clicks button 4, "Block". The blocking call ends with a user close, the block
// action selected and no answer subscription left behind.
TEST_F(Alerts, AnAnsweredAlertEndsWithTheAnswer) {
  User("button 4 0");
  auto alert = AppAlert(u"app:x");
  EXPECT_EQ(manager_->ShowBlockModeAlert(alert), 0u);
  EXPECT_EQ(alert->dwReason, QARN_ALERT_USER_CLOSED);
  EXPECT_EQ(alert->dwSelectedActionID, static_cast<DWORD>(PTXP_ACTION_APP_BLOCK));
  EXPECT_EQ(manager_->AnswerSubscriptionCount(), 0u);
}

// The user never answers, so the call blocks on its own thread. Once the service stops, it must
// end within 2000 ms of platform clock time, with no answer, result 0 and the alert deleted.
TEST_F(Alerts, ABlockingAlertWhoseServiceStopsIsWithdrawnWithinTwoSeconds) {
  User("none");
  ptxtest::InstallService(u"HvPTXSvc");
  ptxtest::SetServiceState(u"HvPTXSvc", SERVICE_RUNNING);
  auto alert = AppAlert(u"app:x");
  std::atomic<bool> ended{false};
  std::thread caller([&] {
    EXPECT_EQ(manager_->ShowBlockModeAlert(alert), 0u);
    ended = true;
  });
  ASSERT_TRUE(ptxtest::Eventually([&] { return RecordedState(alert->m_instanceID, "Shown"); }));
  ptxtest::SetServiceState(u"HvPTXSvc", SERVICE_STOPPED);
  const auto passed = ClockUntil([&] { return ended.load(); });
  caller.join();
  ASSERT_TRUE(passed.has_value());
  EXPECT_LE(passed->count(), 2000);
  EXPECT_EQ(alert->dwReason, QARN_ALERT_CLOSED_NO_ANSWER);
  EXPECT_EQ(alert->m_result, 0u);
  EXPECT_TRUE(ptxtest::Eventually([&] { return RecordedState(alert->m_instanceID, "Deleted"); }))
      << "withdrawn from the alert manager";
}

// A console disconnect of session 1, sent through the manager's session monitor, ends the
// unanswered display the same way a service stop does.
TEST_F(Alerts, AnAlertOfAnInactiveSessionIsWithdrawn) {
  User("none");
  auto alert = AppAlert(u"app:x");
  std::atomic<bool> ended{false};
  std::thread caller([&] {
    manager_->ShowBlockModeAlert(alert);
    ended = true;
  });
  ASSERT_TRUE(ptxtest::Eventually([&] { return RecordedState(alert->m_instanceID, "Shown"); }));
  manager_->m_wtsMonitor.OnSessionChange(WTS_CONSOLE_DISCONNECT, 1);
  const auto passed = ClockUntil([&] { return ended.load(); });
  caller.join();
  ASSERT_TRUE(passed.has_value());
  EXPECT_LE(passed->count(), 2000);
  EXPECT_EQ(alert->dwReason, QARN_ALERT_CLOSED_NO_ANSWER);

  // The user's click that reaches the program after the withdrawal is not taken: the
  // result stays as the display ended.
  const DWORD selected = alert->dwSelectedActionID;
  manager_->HandleAlertForApplicationEvent(
      alert, Tavin::createMessage(u"Core.Firewall.PROGRAM_WANTS_ACCESS_BLOCK." + alert->m_instanceID, u"Peer",
                                  u"{\"App_name\":\"Tool\",\"Path\":\"C:\\\\Tool.exe\"}"));
  EXPECT_EQ(alert->dwReason, QARN_ALERT_CLOSED_NO_ANSWER);
  EXPECT_EQ(alert->dwSelectedActionID, selected);
  EXPECT_FALSE(alert->m_answered);
}

}  // namespace
