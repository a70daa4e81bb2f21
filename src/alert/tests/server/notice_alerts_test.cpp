// The reputation and host-intrusion notices of the alert server: their texts as the alert
// manager receives them, the answers through their own subscriptions (which end with the
// call), and the arguments they refuse.
#include "alert/tests/server/server_fixture.h"
#include "shared/tests/logging/log_capture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using servertest::AlertServerTest;
using servertest::ShownAlert;

// Path with markup, an ampersand and quotes, so each test can check that the notice text
// HTML-escapes them while the button payload keeps them JSON-escaped and app_name keeps them raw.
constexpr char16_t kNoticeProgram[] = u"C:\\Apps\\<b>Evil</b> & \"Co\".exe";

// The event is value-initialised, so bytes of dwIP past `address` stay zero; pwszPath points into
// `path`, so the caller's string must outlive every call that is given the event.
HVFW_SOLVIQUE RiskyConnection(std::u16string& path, ULONG family, std::initializer_list<BYTE> address) {
  HVFW_SOLVIQUE event{};
  event.dwFamily = family;
  std::copy(address.begin(), address.end(), event.dwIP);
  event.pwszPath = path.data();
  return event;
}

// A VARIANT holding a SAFEARRAY of `type` with `count` elements made by `fill`.
ATL::CComVariant ParameterArray(VARTYPE type, ULONG count, const std::function<void(SAFEARRAY*, LONG)>& fill) {
  // The array is created with lower bound 0 and given to the VARIANT by setting vt and parray
  // directly, so the CComVariant clears it when destroyed; `fill` is called for each index from 0
  // to count-1.
  ATL::CComVariant value;
  SAFEARRAY* array = SafeArrayCreateVector(type, 0, count);
  for (LONG i = 0; i < static_cast<LONG>(count); ++i) fill(array, i);
  value.vt = static_cast<VARTYPE>(VT_ARRAY | type);
  value.parray = array;
  return value;
}

// Each text goes in as a VARIANT holding a BSTR, which SafeArrayPutElement copies into the array;
// a two-element array of this kind is what ShowHipsEvent accepts, as the refusal test shows.
ATL::CComVariant HipsParameters(const std::vector<std::u16string>& texts) {
  return ParameterArray(VT_VARIANT, static_cast<ULONG>(texts.size()), [&](SAFEARRAY* array, LONG i) {
    ATL::CComVariant text(texts[static_cast<std::size_t>(i)].c_str());
    SafeArrayPutElement(array, &i, &text);
  });
}

using NoticeAlerts = AlertServerTest;

TEST_F(NoticeAlerts, ARiskyConnectionNoticeShowsTheAddressAndWritesThreeWhenAnswered) {
  struct Case {
    const char* name;
    ULONG family;
    std::initializer_list<BYTE> address;
    const char* text;
  };
  const Case cases[] = {
      {"IPv4", 2, {10, 0, 0, 5}, "10.0.0.5"},
      {"IPv6", 23, {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "2001:db8::1"},
  };
  // The notice is still shown and answered below with this OEM value set.
  oem_->values[HVFW_OEM_SUPPRESS_SOLVIQUE_ALERT] = 1;
  // The scripted user's answer for the notices that follow.
  User("button 1 0");
  std::size_t shown = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string path = kNoticeProgram;
    HVFW_SOLVIQUE event = RiskyConnection(path, c.family, c.address);
    // 77 is none of the levels expected here, so a level still 77 after a call shows that the call
    // wrote nothing.
    ULONG level = 77;
    EXPECT_EQ(Server<IQarnAlter2>()->ShowSolviqueEvent(&event, &level), static_cast<HRESULT>(8));
    EXPECT_EQ(level, 3u);
    // Records accumulate across the cases, so case n waits for n alerts and takes the last of
    // them.
    ASSERT_TRUE(ShownCount(++shown));
    const ShownAlert alert = std::move(Shown()[shown - 1]);
    EXPECT_EQ(alert.Kind(), "{CCB8E070-688D-4186-BFD1-308378046A62}");
    EXPECT_EQ(alert.ButtonIds(), std::vector<std::string>{"1"});
    // The button's message name ends in the alert's instance id, which ties the answer to this one
    // notice.
    EXPECT_EQ(alert.ButtonMessage(0), "Core.Firewall.SQ_BLOCK." + alert.instance);
    const std::string program = "C:\\Apps\\<b>Evil</b> & \"Co\".exe";
    // The payload is JSON: the path's backslashes and quotes are escaped, its markup is not, and
    // Signature carries the address text.
    EXPECT_EQ(alert.ButtonPayload(0), "{\"App_name\":\"C:\\\\Apps\\\\<b>Evil</b> & \\\"Co\\\".exe\",\"Signature\":\"" +
                                          std::string(c.text) + "\"}");
    const std::string content = alert.Text("defaultcontent");
    // In the displayed content the same path appears with <, >, & and the quote as HTML entities;
    // the next check confirms that no raw markup survives.
    EXPECT_NE(content.find("C:\\Apps\\&lt;b&gt;Evil&lt;/b&gt; &amp; &quot;Co&quot;.exe tried to connect to " +
                           std::string(c.text) + "."),
              std::string::npos)
        << content;
    EXPECT_EQ(content.find("<b>"), std::string::npos);
    EXPECT_EQ(alert.Text("app_name"), program);
    EXPECT_EQ(alert.Text("app_location"), c.text);
    EXPECT_EQ(alert.Options(), std::vector<bool>{true});
  }
}

// A null level is refused even though the session is inactive, so the argument check runs before
// the session check; with a level, the inactive session gives S_OK, leaves the level alone and
// shows nothing.
TEST_F(NoticeAlerts, ARiskyConnectionNoticeRefusesANullLevelFirstAndSkipsAnInactiveSession) {
  manager_->m_wtsMonitor.m_sessionActive = 0;
  std::u16string path = kNoticeProgram;
  HVFW_SOLVIQUE event = RiskyConnection(path, 2, {10, 0, 0, 5});
  EXPECT_EQ(Server<IQarnAlter2>()->ShowSolviqueEvent(&event, nullptr), E_INVALIDARG);
  ULONG level = 77;
  EXPECT_EQ(Server<IQarnAlter2>()->ShowSolviqueEvent(&event, &level), S_OK);
  EXPECT_EQ(level, 77u);
  EXPECT_TRUE(Shown().empty());
}

// A notice whose answer cannot be subscribed to is not shown: the user's answer would wake
// nobody and the call would wait for ever.
TEST_F(NoticeAlerts, WithoutTheAnswersSubscriptionNoNoticeIsShownAndTheCallFails) {
  // Server objects made after this reach the bus through a wrapper whose every subscribe call
  // fails, while publishing still goes through.
  ServeThrough(std::make_shared<servertest::RefusingSubscriptionsBus>(bus_));
  User("button 1 0");
  std::u16string path = kNoticeProgram;
  HVFW_SOLVIQUE event = RiskyConnection(path, 2, {10, 0, 0, 5});
  ULONG level = 77;
  EXPECT_EQ(Server<IQarnAlter2>()->ShowSolviqueEvent(&event, &level), E_FAIL);
  EXPECT_EQ(level, 77u);
  // The intrusion notice needs the same subscription and fails in the same way, leaving the action
  // untouched.
  ATL::CComVariant parameters = HipsParameters({u"SIG-1", u"C:\\Apps\\a.exe"});
  ULONG action = 5;
  EXPECT_EQ(Server<IQarnAlter3>()->ShowHipsEvent(&parameters, &action), E_FAIL);
  EXPECT_EQ(action, 5u);
  EXPECT_TRUE(Shown().empty());
}

TEST_F(NoticeAlerts, AnAnswerAfterTheCallWritesNothing) {
  // The user suppresses the notice, so the call ends without an answer.
  User("suppress");
  std::u16string path = kNoticeProgram;
  HVFW_SOLVIQUE event = RiskyConnection(path, 2, {10, 0, 0, 5});
  ULONG level = 77;
  EXPECT_EQ(Server<IQarnAlter2>()->ShowSolviqueEvent(&event, &level), static_cast<HRESULT>(8));
  EXPECT_EQ(level, 77u) << "suppressed: no answer";
  ASSERT_TRUE(ShownCount(1));
  const std::string instance = Shown()[0].instance;
  // The message name the notice's button would publish, built by widening the recorded ASCII
  // instance id character by character.
  const std::u16string late = u"Core.Firewall.SQ_BLOCK." + std::u16string(instance.begin(), instance.end());
  // The peer's own subscription sees the late answer arrive; the call's is gone.
  std::atomic<int> seen{0};
  // The comma operator returns 0 after counting the delivery.
  ASSERT_EQ(peer_->subscribeSimple(late, [&](std::shared_ptr<Tavin::Message>) -> DWORD { return ++seen, 0; }), 0u);
  Tell(late);
  // Waiting until the peer's subscriber has seen the answer rules out a race: an unchanged level
  // afterwards means the call's own subscription no longer wrote it.
  ASSERT_TRUE(ptxtest::Eventually([&] { return seen == 1; }));
  EXPECT_EQ(level, 77u);
}

// An IPv6 address text does not fit the answer handler's 20-character buffer: its copy is
// refused through the invalid-parameter handler, which logs the overrun, and the numbers
// stay 0.
TEST_F(NoticeAlerts, ALongAddressInTheAnswerIsLoggedAsABufferOverrun) {
  // Captures log lines so the invalid-parameter handler's overrun entries can be counted.
  ptxtest::LogCapture capture;
  ATL::CComPtr<IQarnAlter> server = Server();
  // The answer handler is a member of the concrete class, so the interface pointer is cast; this
  // relies on Server() returning the object itself rather than a proxy.
  auto* alter = static_cast<CQarnAlter*>(server.p);
  const struct {
    const char16_t* address;
    std::size_t overruns;
  } cases[] = {{u"2001:db8:0:0:0:0:0:1234", 1}, {u"10.0.0.5", 0}, {u"1234567890123456789", 0}};
  // The capture keeps every line of the test, so the expected count is a running total across the
  // cases.
  std::size_t expected = 0;
  for (const auto& c : cases) {
    CAlert alert(u"t", u"c", nullptr, nullptr, 2, 1, 0, 0, client_);
    ULONG level = 77;
    const auto message = Tavin::createMessage(u"Core.Firewall.SQ_BLOCK.5", u"Peer",
                                              u"{\"App_name\":\"Tool\",\"Signature\":\"" + std::u16string(c.address) +
                                                  u"\"}");
    // Even the overflowing address returns 0 and writes level 3: the refused copy only shows up in
    // the log.
    EXPECT_EQ(alter->HandleAlertForSolviqueEvent(alert, &level, message), 0u);
    EXPECT_EQ(level, 3u);
    expected += c.overruns;
    std::size_t overruns = 0;
    for (const auto& line : capture.LinesOf(u"_hvInvalidParameterHandler"))
      overruns += line.level == 4 && line.message.starts_with("*** BUFFEROVERRUN: ") ? 1 : 0;
    EXPECT_EQ(overruns, expected) << servertest::AsciiText(c.address);
  }
}

// Each payload goes to both answer handlers: only a JSON object with both App_name and Signature
// returns 0 and writes the answer, while one member, an empty object, an array or truncated JSON
// returns 0x80000002 and leaves level and action as they were.
TEST_F(NoticeAlerts, AnswerPayloadsWithoutTwoMembersAreRefusedBeforeAnythingIsWritten) {
  ATL::CComPtr<IQarnAlter> server = Server();
  auto* alter = static_cast<CQarnAlter*>(server.p);
  const struct {
    const char16_t* payload;
    DWORD result;
    ULONG level;
  } cases[] = {
      {u"{\"App_name\":\"Tool\",\"Signature\":\"10.0.0.5\"}", 0, 3},
      {u"{\"App_name\":\"Tool\",\"Signature\":\"2001:db8:0:0:0:0:0:1234\"}", 0, 3},
      {u"{\"App_name\":\"Tool\"}", 0x80000002, 77},
      {u"{}", 0x80000002, 77},
      {u"[\"Tool\",\"10.0.0.5\"]", 0x80000002, 77},
      {u"{\"App_name\":", 0x80000002, 77},
  };
  for (const auto& c : cases) {
    CAlert alert(u"t", u"c", nullptr, nullptr, 2, 1, 0, 0, client_);
    ULONG level = 77;
    const auto message = Tavin::createMessage(u"Core.Firewall.SQ_BLOCK.5", u"Peer", c.payload);
    EXPECT_EQ(alter->HandleAlertForSolviqueEvent(alert, &level, message), c.result) << servertest::AsciiText(c.payload);
    EXPECT_EQ(level, c.level) << servertest::AsciiText(c.payload);
    // m_answered is set only when the handler accepts the payload.
    EXPECT_EQ(alert.m_answered.load(), c.result == 0);
    CAlert hips(u"t", u"c", nullptr, nullptr, 2, 1, 0, 0, client_);
    // A sentinel that an accepted payload overwrites with 0.
    hips.dwSelectedActionID = 9;
    EXPECT_EQ(alter->HandleAlertForHIPSEvent(hips, message), c.result) << servertest::AsciiText(c.payload);
    EXPECT_EQ(hips.dwSelectedActionID, c.result == 0 ? 0u : 9u);
  }
}

TEST_F(NoticeAlerts, AnIntrusionNoticeShowsTheSignatureEscapedAndWritesTheAnswer) {
  User("button 0 0");
  // OEM intrusion suppression off, so the notice is shown.
  oem_->values[HVFW_OEM_HIPS_SUPPRESS_ALERT] = 0;
  ATL::CComVariant parameters = HipsParameters({u"Exploit <script>", u"C:\\Apps\\Viewer.exe"});
  ULONG action = 77;
  ASSERT_EQ(Server<IQarnAlter3>()->ShowHipsEvent(&parameters, &action), S_OK);
  EXPECT_EQ(action, 0u);
  ASSERT_TRUE(ShownCount(1));
  const ShownAlert alert = std::move(Shown()[0]);
  EXPECT_EQ(alert.Kind(), "{AE0D083D-224B-4FF4-BE1B-B127E79B3CF4}");
  EXPECT_EQ(alert.ButtonMessage(0), "Core.Firewall.HIPS_BLOCK." + alert.instance);
  EXPECT_EQ(alert.ButtonPayload(0),
            "{\"Program name\":\"C:\\\\Apps\\\\Viewer.exe\",\"Process Path\":\"C:\\\\Apps\\\\Viewer.exe\"}");
  const std::string content = alert.Text("defaultcontent");
  // Markup in the signature reaches the notice text as HTML entities.
  EXPECT_NE(content.find("The firewall detected Exploit &lt;script&gt;."), std::string::npos) << content;
  // One option, not selected, unlike the risky-connection notice.
  EXPECT_EQ(alert.Options(), std::vector<bool>{false});
}

// A failed display leaves the action alone; a suppressed notice answers its default
// button (0).
TEST_F(NoticeAlerts, AnIntrusionNoticeWritesItsDefaultWhenSuppressedAndNothingWhenItFailed) {
  const struct {
    const char* line;
    ULONG action;
  } cases[] = {{"fail 0", 77}, {"suppress", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    User(c.line);
    ATL::CComVariant parameters = HipsParameters({u"Exploit", u"C:\\Apps\\Viewer.exe"});
    ULONG action = 77;
    ASSERT_EQ(Server<IQarnAlter3>()->ShowHipsEvent(&parameters, &action), S_OK);
    EXPECT_EQ(action, c.action);
  }
}

// With the session inactive, each malformed argument must still get E_INVALIDARG, which shows the
// refusal happens before the session is asked; only the valid pair reaches the session check and
// returns S_OK with nothing shown.
TEST_F(NoticeAlerts, IntrusionParametersOtherThanTwoVariantTextsAreRefusedBeforeAnyAlert) {
  manager_->m_wtsMonitor.m_sessionActive = 0;  // refused before the session is asked
  std::vector<ATL::CComVariant> refused;
  refused.emplace_back();                                  // no array
  refused.emplace_back(u"Exploit");                        // a text
  refused.push_back(HipsParameters({u"Exploit"}));         // one element
  refused.push_back(ParameterArray(VT_BSTR, 2, [](SAFEARRAY* array, LONG i) {
    ATL::CComBSTR text(u"Exploit");
    SafeArrayPutElement(array, &i, text.m_str);
  }));                                                     // texts, not VARIANTs
  refused.push_back(ParameterArray(VT_VARIANT, 2, [](SAFEARRAY* array, LONG i) {
    ATL::CComVariant number(static_cast<LONG>(i));
    SafeArrayPutElement(array, &i, &number);
  }));                                                     // VARIANTs, not texts
  for (auto& parameters : refused) {
    ULONG action = 77;
    EXPECT_EQ(Server<IQarnAlter3>()->ShowHipsEvent(&parameters, &action), E_INVALIDARG);
    EXPECT_EQ(action, 77u);
  }
  // Null for both pointers is refused as well.
  EXPECT_EQ(Server<IQarnAlter3>()->ShowHipsEvent(nullptr, nullptr), E_INVALIDARG);
  ATL::CComVariant valid = HipsParameters({u"Exploit", u"C:\\Apps\\Viewer.exe"});
  ULONG action = 77;
  EXPECT_EQ(Server<IQarnAlter3>()->ShowHipsEvent(&valid, &action), S_OK) << "only now the inactive session";
  EXPECT_TRUE(Shown().empty());
}

// While the harness lives, each answer also reaches the test hook and is kept as the formatted
// texts compared at the end, in call order.
TEST_F(NoticeAlerts, InTestModeTheAnswersReachTheHook) {
  servertest::HookHarness harness;
  User("button 1 0");
  std::u16string path = u"C:\\Apps\\Tool.exe";
  HVFW_SOLVIQUE event = RiskyConnection(path, 2, {10, 0, 0, 5});
  ULONG level = 77;
  EXPECT_EQ(Server<IQarnAlter2>()->ShowSolviqueEvent(&event, &level), static_cast<HRESULT>(8));
  User("button 0 0");
  ATL::CComVariant parameters = HipsParameters({u"Exploit", u"C:\\Apps\\Viewer.exe"});
  ULONG action = 77;
  EXPECT_EQ(Server<IQarnAlter3>()->ShowHipsEvent(&parameters, &action), S_OK);
  EXPECT_EQ(harness.Responses(),
            (std::vector<std::u16string>{u"id=9, param 1=\"10\"",
                                         u"id=20, param 1=\"C:\\Apps\\Viewer.exe\", param 2=\"C:\\Apps\\Viewer.exe\""}));
}

}  // namespace
