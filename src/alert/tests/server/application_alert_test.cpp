// The application alert of the alert server: the access prompt's variants as the alert
// manager receives them and the permission each answer gives, the notices, and what the
// call answers when it cannot ask.
#include "alert/tests/server/server_fixture.h"
#include "messagebus/tests/analytics/analytics_fixture.h"

#include "shared/os/localized_string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using servertest::AlertServerTest;
using servertest::ShownAlert;

// The program path every AppRecord defaults to; the tests expect it back verbatim as the alert's
// "app_location" text and, with each backslash doubled, inside the JSON button payload.
constexpr char16_t kAppToolPath[] = u"C:\\Tools\\Tool.exe";

// Loads a localized string by its id and narrows it with the fixture's AsciiText, so it can be
// compared with alert texts, which are std::string.
std::string LocalText(UINT id) { return servertest::AsciiText(LoadLocalizedString(id)); }

// A text with the program's name for "%appname%".
std::u16string FillTool(std::u16string text) {
  // The search resumes at the replaced position, and "Tool" holds no "%appname%", so the loop
  // never matches its own output; 9 is the length of "%appname%".
  for (auto at = text.find(u"%appname%"); at != std::u16string::npos; at = text.find(u"%appname%", at))
    text.replace(at, 9, u"Tool");
  return text;
}

// The button a script line presses ("button 4 0": "4").
std::string PressedButton(const std::string& line) { return line.substr(7, line.find(' ', 7) - 7); }

// Adds a builder for the engine's application record and an Ask helper that passes it to
// ShowApplicationAlert on the fixture's server.
class ApplicationAlert : public AlertServerTest {
 protected:
  // The record the engine fills; the name may be empty.
  struct AppRecord {
    // record's name and path pointers point into this object's own strings, so the record stays
    // valid only while this AppRecord lives unmoved and uncopied.
    explicit AppRecord(std::u16string name_, std::u16string path_ = kAppToolPath)
        : name(std::move(name_)), path(std::move(path_)) {
      record.pwszName = name.data();
      record.pwszPath = path.data();
      // Fills Hash with 0xA0 through 0xAF in order; the HTML test expects exactly these bytes as
      // the uppercase hex "A0A1…AF" in the server's link.
      for (BYTE i = 0; i < 16; ++i) record.Hash[i] = static_cast<BYTE>(0xA0 + i);
    }
    std::u16string name;
    std::u16string path;
    // Value-initialized, so every field the constructor does not set stays zero.
    HVFW_ALERT_APPLICATION record{};
  };

  // The record lives on this frame for the whole synchronous call; callers preset permission to 77
  // so a path that writes nothing can be told apart from one that writes.
  HRESULT Ask(USHORT promptType, ULONG& permission, const std::u16string& name = u"Tool") {
    AppRecord app(name);
    return Server()->ShowApplicationAlert(promptType, &app.record, &permission);
  }
};

// `shown` keeps counting across cases because the alerts the manager receives accumulate in
// Shown() for the whole test.
TEST_F(ApplicationAlert, AccessPromptVariantsAndTheirAnswers) {
  // title and heading are localized string ids; buttons lists the expected button ids in order;
  // permission is the value the call must write.
  struct Case {
    const char* name;
    USHORT promptType;
    LONG level;
    bool fullScreen;
    const char* answer;  // the user's script line
    std::vector<std::string> buttons;
    const char* timeoutWord;
    UINT title;
    UINT heading;
    const char* appType;
    const char* appAction;
    const char* levelWord;
    const char* recommendation;  // "" when none is sent
    ULONG permission;
  };
  // Read together, the cases map the pressed buttons 1, 2, 3 and 4 to permissions 2, 1, 3 and 0,
  // add button "2" for a changed program (0x0001), and with the no-block bit (0x0080) or a
  // full-screen program expect 3 at once while the real answer comes later.
  const Case cases[] = {
      {"new outbound, level 1, allow always", 0x0000, 1, false, "button 1 0", {"4", "3", "1"},
       "PROGRAM_WANTS_ACCESS_ALLOW_ALWAYS", 21105, 21106, "new", "outgoing", "trusting", "", 2},
      {"new inbound, level 2, block", 0x0020, 2, false, "button 4 0", {"4", "3", "1"},
       "PROGRAM_WANTS_ACCESS_ALLOW_ALWAYS", 21105, 21124, "new", "incoming", "standard", "", 0},
      {"changed outbound, level 3, outbound only", 0x0001, 3, false, "button 2 0", {"4", "3", "2", "1"},
       "PROGRAM_WANTS_ACCESS_ALLOW_ALWAYS", 21622, 21113, "changed", "outgoing", "secure", "", 1},
      {"changed inbound, level 3, allow once", 0x0021, 3, false, "button 3 0", {"4", "3", "2", "1"},
       "PROGRAM_WANTS_ACCESS_ALLOW_ALWAYS", 21622, 21131, "changed", "incoming", "secure", "", 3},
      {"recommended, dismissed: allow always", 0x0008, 2, false, "dismiss 0", {"4", "3", "1"},
       "PROGRAM_WANTS_ACCESS_ALLOW_ALWAYS", 21105, 21106, "new", "outgoing", "standard", "allow_access", 2},
      {"unknown program", 0x0010, 1, false, "button 4 0", {"4", "3", "1"}, "PROGRAM_WANTS_ACCESS_ALLOW_ALWAYS", 21105,
       21106, "new", "outgoing", "trusting", "unknown_program", 0},
      {"questionable", 0x0040, 2, false, "button 1 0", {"4", "3", "1"}, "PROGRAM_WANTS_ACCESS_ALLOW_ALWAYS", 21105,
       21106, "new", "outgoing", "standard", "allow_with_caution", 2},
      {"no-block flag: queued, allow once at once", 0x0080, 2, false, "button 4 0", {"4", "1"},
       "PROGRAM_WANTS_ACCESS_ALLOW_ALWAYS", 21105, 21106, "new", "outgoing", "standard", "", 3},
      {"full screen: queued, level 3", 0x0000, 3, true, "button 1 0", {"4", "2", "1"},
       "PROGRAM_WANTS_ACCESS_ALLOW_ALWAYS", 21105, 21106, "new", "outgoing", "secure", "", 3},
  };
  std::size_t shown = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case sets its own level, scripted answer and full-screen state, so nothing from the
    // previous case carries over.
    SecurityLevel(c.level);
    User(c.answer);
    FullScreenInFront(c.fullScreen);
    // 77 is no permission value any case expects, so a missing write shows up as a mismatch.
    ULONG permission = 77;
    ASSERT_EQ(Ask(c.promptType, permission), S_OK);
    EXPECT_EQ(permission, c.permission);
    FullScreenInFront(false);  // a queued prompt is shown once the program left the front
    // Waits until this case's alert has reached the manager, then takes that latest alert by move.
    ASSERT_TRUE(ShownCount(++shown));
    const ShownAlert alert = std::move(Shown()[shown - 1]);
    // Every variant, whatever its direction, age or recommendation, carries the same kind id.
    EXPECT_EQ(alert.Kind(), "3DFF80CB-CE48-4519-A57E-C05A8D79375D");
    EXPECT_EQ(alert.ButtonIds(), c.buttons);
    EXPECT_EQ(alert.DefaultButton(), "1");
    // The time-out message is "Core.Firewall.", the case's word and the alert's instance id; the
    // dismissal message equals it, so a dismissal answers like a time-out, hence the "dismiss 0"
    // case's permission 2.
    EXPECT_EQ(alert.TimeoutMessage(), "Core.Firewall." + std::string(c.timeoutWord) + "." + alert.instance);
    EXPECT_EQ(alert.DismissalMessage(), alert.TimeoutMessage());
    EXPECT_EQ(alert.Text("title"), LocalText(c.title));
    // rfind(prefix, 0) == 0 checks that the content starts with the heading text, with "%appname%"
    // replaced by "Tool".
    EXPECT_EQ(alert.Text("defaultcontent").rfind(servertest::AsciiText(FillTool(LoadLocalizedString(c.heading))), 0), 0u)
        << alert.Text("defaultcontent");
    EXPECT_EQ(alert.Text("app_type"), c.appType);
    EXPECT_EQ(alert.Text("app_action"), c.appAction);
    EXPECT_EQ(alert.Text("security_level"), c.levelWord);
    EXPECT_EQ(alert.Text("halvex_recommendation"), c.recommendation);
    EXPECT_EQ(alert.Text("app_name"), "Tool");
    EXPECT_EQ(alert.Text("app_location"), servertest::AsciiText(kAppToolPath));
    // Each backslash of the path is escaped once in JSON, which the C++ literal writes as four
    // backslashes.
    EXPECT_EQ(alert.ButtonPayload(0), "{\"App_name\":\"Tool\",\"Path\":\"C:\\\\Tools\\\\Tool.exe\"}");
    // A queued prompt is answered only after the call returned; waiting for that answer and for
    // the presenter to end keeps it from reaching the next case.
    if (c.promptType & 0x0080 || c.fullScreen) {
      EXPECT_TRUE(ptxtest::Eventually([&] { return Answered(alert.instance, PressedButton(c.answer)); }));
      ASSERT_TRUE(PresenterEnds());
    }
  }
}

}  // namespace

namespace {

// Same fixture under its own name, so the notice tests are grouped apart from the prompts.
class ApplicationNotice : public ApplicationAlert {};

TEST_F(ApplicationNotice, NoticesAreQueuedAndAnswerNoPermission) {
  struct Case {
    const char* name;
    USHORT promptType;
    const char* administrators;
    const char* kind;
    UINT title;
    std::vector<std::string> buttons;
    std::string defaultButton;
    const char* firstWord;
    std::vector<bool> options;
  };
  // The cases show the trojan bit 0x0004 winning over first-blocked 0x0100, and first-blocked
  // winning over allowed 0x0002; with administrators "absent" only button "0" remains, with no
  // default button and no option.
  const Case cases[] = {
      {"trojan", 0x0004, "enabled", "{AF0BF12E-EC26-4b36-8646-4566778F94B8}", 21101, {"4"}, "4", "TROJAN_BLOCKED", {}},
      {"trojan and first blocked: trojan", 0x0104, "enabled", "{AF0BF12E-EC26-4b36-8646-4566778F94B8}", 21101, {"4"},
       "4", "TROJAN_BLOCKED", {}},
      {"first blocked, administrator, not in the block list", 0x0900, "enabled",
       "DE42A025-970B-45d7-A04B-180DCB4D3908", 21190, {"4", "1"}, "4", "BLOCKED_PROGRAM_WANTS_ACCESS_BLOCK", {false}},
      {"first blocked, administrator", 0x0100, "enabled", "DE42A025-970B-45d7-A04B-180DCB4D3908", 21190, {"0", "1"},
       "0", "BLOCKED_PROGRAM_WANTS_ACCESS_NO_ACTION", {false}},
      {"allowed and first blocked: first blocked, no administrator", 0x0102, "absent",
       "DE42A025-970B-45d7-A04B-180DCB4D3908", 21190, {"0"}, "", "BLOCKED_PROGRAM_WANTS_ACCESS_NO_ACTION", {}},
      {"program allowed", 0x0002, "enabled", "{AF0BF12E-EC26-4b36-8646-4566778F94B8}", 21111, {"0"}, "0",
       "PROGRAM_ALLOWED_ACCESS", {true}},
  };
  std::size_t shown = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The scripted user presses each notice's first expected button, which the later Answered
    // check looks for.
    User("button " + c.buttons.front() + " 0");
    // The machine setting decides which administrator actions the first-blocked notice offers.
    plat::SetMachineSetting("administrators", c.administrators);
    ULONG permission = 77;
    // A notice still returns S_OK although it is queued and its permission is left as it was.
    ASSERT_EQ(Ask(c.promptType, permission), S_OK);
    EXPECT_EQ(permission, 77u) << "a notice writes no permission";
    ASSERT_TRUE(ShownCount(++shown));
    const ShownAlert alert = std::move(Shown()[shown - 1]);
    EXPECT_EQ(alert.Kind(), c.kind);
    EXPECT_EQ(alert.Text("title"), LocalText(c.title));
    EXPECT_EQ(alert.ButtonIds(), c.buttons);
    EXPECT_EQ(alert.DefaultButton(), c.defaultButton);
    EXPECT_EQ(alert.ButtonMessage(0), "Core.Firewall." + std::string(c.firstWord) + "." + alert.instance);
    // One bool per option checkbox of the alert; an empty vector means the alert has no option.
    EXPECT_EQ(alert.Options(), c.options);
    // Notices are queued, so the answer arrives after the call returned; the test waits for it and
    // for the presenter to end before the next case.
    EXPECT_TRUE(ptxtest::Eventually([&] { return Answered(alert.instance, c.buttons.front()); }));
    ASSERT_TRUE(PresenterEnds());
  }
}

TEST_F(ApplicationAlert, TheLaterAnswerToAQueuedPromptReachesTheProgramsRule) {
  // A collection double stands in for the internet-applications category, holding one rule for the
  // tool's path whose permission starts at 3.
  auto rules = ptxtest::MakeDouble<api_double::CollectionDouble>();
  root_->categories[HVFWCONFIG_INTERNET_APPLICATIONS].object = static_cast<IDispatch*>(rules.p);
  auto rule = rules->AddNew({{HVFW_APPRULE_PATH, ATL::CComVariant(kAppToolPath)},
                             {HVFW_APPRULE_PERMISSION, ATL::CComVariant(3)}});
  // Button 4 is the block answer, which should reach the rule as permission 0.
  User("button 4 0");
  ULONG permission = 77;
  // The no-block bit makes the call return 3 at once and leaves the real decision to the queued
  // alert.
  ASSERT_EQ(Ask(0x0080, permission), S_OK);
  EXPECT_EQ(permission, 3u) << "allowed once while the user decides";
  // The user's later answer is applied to the matching rule exactly once, with exactly one
  // permission write.
  ASSERT_TRUE(ptxtest::Eventually([&] { return rule->applies.load() == 1; }));
  const auto written = rule->WritesOf(HVFW_APPRULE_PERMISSION);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].intVal, 0) << "blocked";
  EXPECT_TRUE(PresenterEnds());
}

// A prompt the alert manager suppressed keeps its default button, allow always (full
// access); one whose display failed allows once.
TEST_F(ApplicationAlert, ASuppressedPromptTakesTheDefaultButtonAndAFailedOneAllowsOnce) {
  const struct {
    const char* line;
    ULONG permission;
  } cases[] = {{"suppress", 2}, {"fail 0", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    User(c.line);
    ULONG permission = 77;
    // Prompt type 0 is a new outbound program at the fixture's default level; "suppress" keeps the
    // default button's 2 and "fail 0" gives 3.
    EXPECT_EQ(Ask(0, permission), S_OK);
    EXPECT_EQ(permission, c.permission);
  }
}

TEST_F(ApplicationAlert, AnInactiveSessionAllowsOnceAndShowsNothing) {
  // Three separate causes of an inactive session: the monitor's session flag, an input desktop
  // that cannot be opened, and a running screen saver.
  const std::function<void()> inactive[] = {
      [&] { manager_->m_wtsMonitor.m_sessionActive = 0; },
      [] { plat::SetInputDesktopError(ERROR_INVALID_HANDLE); },
      [] { plat::SetScreenSaverRunning(true); },
  };
  for (const auto& makeInactive : inactive) {
    makeInactive();
    // Both a prompt (0) and a notice (0x0004) answer allow once here, unlike a shown notice, which
    // writes no permission.
    for (const USHORT promptType : {USHORT{0x0000}, USHORT{0x0004}}) {
      ULONG permission = 77;
      EXPECT_EQ(Ask(promptType, permission), S_OK);
      EXPECT_EQ(permission, 3u);
    }
    // All three conditions are reset after each round, so each cause is tested alone.
    manager_->m_wtsMonitor.m_sessionActive = 1;
    plat::SetInputDesktopError(0);
    plat::SetScreenSaverRunning(false);
  }
  EXPECT_TRUE(Shown().empty());
  // The client's use count stays at 2, so no alert took a reference to it.
  EXPECT_EQ(client_.use_count(), 2) << "no alert was made";
}

// The path "C:\x\y.exe" gives no version resource name here, so the file name "y.exe" becomes both
// the app name and the name in the content.
TEST_F(ApplicationAlert, AnEmptyNameBecomesTheVersionResourceNameElseTheFileName) {
  User("button 4 0");
  AppRecord missing(u"", u"C:\\x\\y.exe");
  ULONG permission = 77;
  ASSERT_EQ(Server()->ShowApplicationAlert(0, &missing.record, &permission), S_OK);
  ASSERT_TRUE(ShownCount(1));
  EXPECT_EQ(Shown()[0].Text("app_name"), "y.exe");
  EXPECT_NE(Shown()[0].Text("defaultcontent").find("y.exe wants to connect"), std::string::npos);
}

TEST_F(ApplicationAlert, ValuesFromOutsideEnterTheHtmlEscaped) {
  User("button 4 0");
  ULONG permission = 77;
  // The name is passed as given; only the escaped text may appear in the content, and "<img" must
  // not appear raw anywhere.
  ASSERT_EQ(Ask(0, permission, u"<b>Tool</b> <img src=x onerror=\"steal()\"> & Co"), S_OK);
  ASSERT_TRUE(ShownCount(1));
  const std::string content = Shown()[0].Text("defaultcontent");
  EXPECT_NE(content.find("Tool &lt;img src=x onerror=&quot;steal()&quot;&gt; &amp; Co wants to connect"),
            std::string::npos)
      << content;
  EXPECT_EQ(content.find("<img"), std::string::npos);
  // The link built by the server keeps its markup and carries the record's Hash as uppercase hex,
  // A0 through AF in order.
  EXPECT_NE(content.find("<a href='https://community.halvex.com/library/app/?Md5=A0A1A2A3A4A5A6A7A8A9AAABACADAEAF'>"),
            std::string::npos)
      << "the server's own links stay markup";
}

TEST_F(ApplicationAlert, WithoutAnInstanceIdOrAServiceTheCallFailsAndWritesNothing) {
  // One service missing per entry: a client that gives no instance id, a null bus, and a null
  // client.
  const QarnAlterServices broken[] = {
      {&*manager_, bus_, std::make_shared<servertest::NoInstancesClient>(bus_)},
      {&*manager_, nullptr, client_},
      {&*manager_, bus_, nullptr},
  };
  for (const auto& services : broken) {
    // SetServices replaces the services used by the next Ask; the last broken set stays in place
    // for the rest of the test.
    CQarnAlter::SetServices(services);
    ULONG permission = 77;
    // Each broken set fails with E_FAIL before anything is shown, and permission keeps its 77.
    EXPECT_EQ(Ask(0, permission), E_FAIL);
    EXPECT_EQ(permission, 77u);
  }
  EXPECT_TRUE(Shown().empty());
}

TEST_F(ApplicationAlert, AFailedDisplayAllowsOnceWithItsError) {
  User("button 4 0");
  // Drops the strings already loaded, so the next load has to read the library that is deleted
  // next.
  ResetLocalizedStringsForTesting();
  ASSERT_TRUE(DeleteFileW(u"C:\\Program Files\\Halvex\\PTX\\L10N.so"));  // no texts, no language id
  ULONG permission = 77;
  // The display fails with ERROR_INVALID_PARAMETER as an HRESULT, yet the call still writes allow
  // once and shows nothing.
  EXPECT_EQ(Ask(0, permission), HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(permission, 3u);
  EXPECT_TRUE(Shown().empty());
}

TEST_F(ApplicationNotice, TheAllowedNoticeFollowsAgeLevelAndRecommendation) {
  struct Case {
    USHORT promptType;
    LONG level;
    UINT heading;
    const char* recommendation;  // the payload word, "" when none
    const char* recommendationLine;
  };
  // Read together, the changed bit 0x0001 and the level pick the heading, 0x0200 adds
  // "allow_access", 0x0010 adds "unknown_program" only at level 2 and above, and 0x0040 adds
  // "allow_with_caution".
  const Case cases[] = {
      {0x0002, 2, 21112, "", ""},
      {0x0002, 1, 21125, "", ""},
      {0x0003, 1, 21150, "", ""},
      {0x0003, 2, 21123, "", ""},
      {0x0202, 1, 21112, "allow_access", "Recommendation:Allow access<br>"},
      {0x0012, 1, 21125, "", ""},
      {0x0012, 2, 21112, "unknown_program", "Recommendation:Unknown program<br>"},
      {0x0042, 3, 21112, "allow_with_caution", "Recommendation:Allow with caution<br>"},
  };
  // One scripted line serves every case; each notice is answered with button "0".
  User("button 0 0");
  std::size_t shown = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.promptType << " level " << c.level);
    SecurityLevel(c.level);
    ULONG permission = 77;
    ASSERT_EQ(Ask(c.promptType, permission), S_OK);
    ASSERT_TRUE(ShownCount(++shown));
    const ShownAlert alert = std::move(Shown()[shown - 1]);
    const std::string content = alert.Text("defaultcontent");
    EXPECT_EQ(content.rfind(servertest::AsciiText(FillTool(LoadLocalizedString(c.heading))), 0), 0u) << content;
    EXPECT_EQ(alert.Text("halvex_recommendation"), c.recommendation);
    if (*c.recommendationLine != 0) {
      EXPECT_NE(content.find(c.recommendationLine), std::string::npos) << content;
    }
    // Text 21115 is expected whenever 0x0008, 0x0010 or 0x0040 is set: 0x0012 holds 0x0010, so it
    // is expected at level 1 too, where no recommendation word is sent; 0x0202 sends
    // "allow_access" without it.
    const bool recommendsAllowing = (c.promptType & 0x0008) != 0 || (c.promptType & 0x0050) != 0;
    EXPECT_EQ(content.find(LocalText(21115)) != std::string::npos, recommendsAllowing) << content;
    EXPECT_TRUE(ptxtest::Eventually([&] { return Answered(alert.instance, "0"); }));
    ASSERT_TRUE(PresenterEnds());
  }
}

TEST_F(ApplicationAlert, InTestModeTheHookAnswersPromptsAndTakesNotices) {
  // While the harness lives, the hook answers in place of the alert manager and records each
  // response.
  servertest::HookHarness harness;
  ULONG permission = 77;
  ASSERT_EQ(Ask(0x0020, permission), S_OK);
  // A prompt is answered as allow once and a notice writes nothing; both send response id 7 with
  // the program's path as the first parameter.
  EXPECT_EQ(permission, 3u) << "answered as allow once";
  permission = 77;
  ASSERT_EQ(Ask(0x0004, permission), S_OK);
  EXPECT_EQ(permission, 77u);
  EXPECT_EQ(harness.Responses(),
            (std::vector<std::u16string>{u"id=7, param 1=\"C:\\Tools\\Tool.exe\"",
                                         u"id=7, param 1=\"C:\\Tools\\Tool.exe\""}));
  EXPECT_FALSE(manager_->IsPresenting());
  EXPECT_TRUE(Shown().empty());
}

// The telemetry of real application alerts, as the suite's telemetry collector records it:
// "Alert Requested" once the alert manager is done with an alert, "Alert Response Received"
// with the user's answer, under the names of the alert's kind (the extended prompt's and the
// trojan notice's their own).
class ApplicationAlertTelemetry : public ApplicationAlert {
 protected:
  // Registration happens before any alert, so every event of the test reaches the collector.
  ApplicationAlertTelemetry() { EXPECT_TRUE(collector_.Register()); }

  // The collector's records of the event `name`, once there are `count` of them (the
  // platform clock moving for a queued alert's presenter).
  std::vector<std::u16string> Events(const std::u16string& name, std::size_t count = 1) {
    // ClockUntil moves the platform clock and re-collects the matching records until `count` are
    // there; with count 0 the condition holds at once, so it returns whatever exists at that
    // moment.
    std::vector<std::u16string> found;
    ClockUntil([&] {
      found.clear();
      for (const auto& record : collector_.Records())
        if (Holds(record, u"UniqueIdentifier", name)) found.push_back(record);
      return found.size() >= count;
    });
    return found;
  }
  // Looks for the exact JSON fragment "key":"value" in the raw record, so a value written with
  // escapes would not match.
  static bool Holds(const std::u16string& record, const std::u16string& key, const std::u16string& value) {
    return record.find(u"\"" + key + u"\":\"" + value + u"\"") != std::u16string::npos;
  }
  // Whether the record is the alert event of its kind with the action and the label.
  static void ExpectEvent(const std::u16string& record, const std::u16string& kind, const std::u16string& action,
                          const std::u16string& label) {
    EXPECT_TRUE(Holds(record, u"Event.Category", u"Alerts"));
    EXPECT_TRUE(Holds(record, u"Sub.Category", u"Firewall"));
    EXPECT_TRUE(Holds(record, u"Hit.GUID", kind));
    EXPECT_TRUE(Holds(record, u"Event.Action", action));
    EXPECT_TRUE(Holds(record, u"Event.Label", label)) << servertest::AsciiText(record);
  }

  // Receives the telemetry events; its records are read by Events.
  analytics_test::CollectorStandIn collector_;
};

// The same kind id the prompt variants carry.
constexpr char16_t kPromptKind[] = u"3DFF80CB-CE48-4519-A57E-C05A8D79375D";

TEST_F(ApplicationAlertTelemetry, APromptWithItsExtraButtonIsReportedUnderTheExtendedNames) {
  // At level 3 a new outbound prompt has the extra button, so its events carry the extended names
  // and "button 3 0" gives allow once.
  SecurityLevel(3);
  User("button 3 0");
  ULONG permission = 77;
  ASSERT_EQ(Ask(0, permission), S_OK);
  EXPECT_EQ(permission, 3u);
  const auto requested = Events(u"firewall_alert_app_ask_allow_extended");
  ASSERT_EQ(requested.size(), 1u);
  ExpectEvent(requested[0], kPromptKind, u"Alert Requested", u"Success");
  const auto answered = Events(u"firewall_alert_app_ask_allow_extended_response");
  ASSERT_EQ(answered.size(), 1u);
  ExpectEvent(answered[0], kPromptKind, u"Alert Response Received", u"allow once");
  // With count 0 this reads the records at once: nothing may be under the plain prompt name.
  EXPECT_TRUE(Events(u"firewall_alert_app_ask_allow", 0).empty());
}

TEST_F(ApplicationAlertTelemetry, TheEndOfAnAlertWithoutAnswerIsItsLabel) {
  // A prompt whose display failed; a trojan notice, queued, that the alert manager
  // suppressed.
  User("fail 0");
  ULONG permission = 77;
  ASSERT_EQ(Ask(0, permission), S_OK);
  const auto failed = Events(u"firewall_alert_app_ask_allow");
  ASSERT_EQ(failed.size(), 1u);
  ExpectEvent(failed[0], kPromptKind, u"Alert Requested", u"Failed");

  // The trojan notice is queued; the manager's suppression is reported as the label "Suppressed".
  User("suppress");
  ASSERT_EQ(Ask(0x0004, permission), S_OK);
  const auto trojan = Events(u"firewall_alert_trojan_blocked");
  ASSERT_EQ(trojan.size(), 1u);
  ExpectEvent(trojan[0], u"{AF0BF12E-EC26-4b36-8646-4566778F94B8}", u"Alert Requested", u"Suppressed");
  // No record may appear under the allowed notice's name for the trojan notice.
  EXPECT_TRUE(Events(u"firewall_alert_app_allowed", 0).empty()) << "the trojan notice's own name";
  // The queued notice's presenter has to end before the test finishes.
  ASSERT_TRUE(PresenterEnds());
}

}  // namespace
