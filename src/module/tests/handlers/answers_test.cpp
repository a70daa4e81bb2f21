// The answers the module builds: the settings' Refresh answers (kept, then published), the
// defaults, the firewall's state and HIPS state, the ignore-firewall property, and the
// interface's notices.
#include "module/tests/handlers/handler_fixture.h"

#include <gtest/gtest.h>

namespace module_test {
namespace {

using Tavin::MessageHeader;
using Tavin::MODULE_STATUS_DATA_ERROR;
using Tavin::MODULE_STATUS_INVALID_PARAMETER;
using Tavin::MODULE_STATUS_UNSUCCESSFUL;
using Messages = std::vector<std::pair<std::u16string, std::u16string>>;

// Adds helpers over HandlerTest that script the settings manager's answers on settingsBus_ and
// read back both the requests the module sent it and the messages it published on bus_.
class ModuleAnswers : public HandlerTest {
 protected:
  // The settings manager's answer to the next request: the property set (or not).
  void NextSave(const std::u16string& name, bool saved) {
    // The script is a JSON answer. For example, name "Core.Firewall.History" with saved false
    // gives {"name":"Core.Firewall.History","status":false}.
    settingsBus_->scripts.push_back(
        {u"{\"name\":\"" + name + u"\",\"status\":" + (saved ? u"true" : u"false") + u"}"});
  }
  // The properties the module asked to keep, as (request name, payload).
  std::vector<std::pair<std::u16string, std::u16string>> Saves() {
    // Copies the recorded requests under the double's lock and returns them by value, so callers
    // can index the copy after the lock is released.
    std::lock_guard guard(settingsBus_->lock_);
    std::vector<std::pair<std::u16string, std::u16string>> saves;
    for (const auto& request : settingsBus_->requests) saves.emplace_back(request.name, request.payload);
    return saves;
  }
  std::shared_ptr<Tavin::Message> LastPublished() {
    std::lock_guard guard(bus_->lock_);
    // Null when nothing has been published since the last clear.
    return bus_->published.empty() ? nullptr : bus_->published.back();
  }
  // The settings manager's answer to a read of the ignore-firewall property.
  void NextIgnoreFirewall(const std::u16string& value) {
    // Only double quotes get a backslash, which is enough for the values used here to sit inside
    // the JSON string. For example, {"ignore_firewall":true} becomes {\"ignore_firewall\":true}.
    std::u16string escaped;
    for (const char16_t c : value) {
      if (c == u'"') escaped += u'\\';
      escaped += c;
    }
    settingsBus_->scripts.push_back(
        {u"{\"name\":\"Core.Protection.IgnoreFirewall\",\"status\":true,\"value\":\"" + escaped + u"\"}"});
  }
};

// VARIANT booleans used as property-bag values in the Refresh cases below.
const ATL::CComVariant kOn(true);
const ATL::CComVariant kOff(false);

// Each Refresh request runs twice: once with the settings manager accepting the save and once
// refusing it. The published message must not depend on which.
TEST_F(ModuleAnswers, RefreshAnswersAreKeptThenPublishedWithTheSameText) {
  // One row per Refresh. It holds the request name, the answer's name, the bag the facade hands
  // out, and the one JSON text expected both as the kept value and as the published payload. For
  // example, Level 3 becomes "stealth".
  const struct {
    const char16_t* request;
    const char16_t* answer;
    std::vector<std::pair<std::u16string, ATL::CComVariant>> bag;
    const char16_t* text;
  } cases[] = {
      {u"Core.Firewall.RefreshTrafficController", u"Core.Firewall.TrafficController",
       {{u"Level", ATL::CComVariant(3)}}, uR"({"traffic_controller":"stealth"})"},
      {u"Core.Firewall.RefreshSmartAdvice", u"Core.Firewall.SmartAdvice",
       {{u"bShowSmartRecos", kOn}, {u"bAutomatic", kOn}, {u"bEnableProtStartup", kOff}, {u"bAllowIcmp", kOn},
        {u"bEnableUdp", kOff}},
       uR"({"enable_smart_advice":true,"automatic_smart_advice":true,"enable_protection_at_startup":false,)"
       uR"("allow_icmp_ping":true,"enable_udp_tracking":false})"},
      {u"Core.Firewall.RefreshHistory", u"Core.Firewall.History",
       {{u"bEnable", kOff}, {u"bIdsEvents", kOn}, {u"sPort", ATL::CComVariant(u"135")}},
       uR"({"log_events":false,"what_events_to_log":{"blocked_programs":false,"icmp_pings":false,)"
       uR"("banned_ips":false,"system_service_ports":false,"intrusion_detection":true,"unknown_events":false},)"
       uR"("dont_log_events_on_ports":false,"what_ports_not_to_log":"135"})"},
      {u"Core.Firewall.RefreshIntrusionDetection", u"Core.Firewall.IntrusionDetection",
       {{u"bHipsEnable", kOn}, {u"iHipsLevel", ATL::CComVariant(0)}},
       uR"({"enable_intrusion_detection":true,"intrusion_detection_level":"basic"})"},
  };
  for (const auto& c : cases) {
    for (const bool saved : {true, false}) {
      SCOPED_TRACE(plat::Utf16ToUtf8(c.request) + (saved ? " saved" : " not saved"));
      // Every piece of recorded state is reset, so the counts and the log mark below describe only
      // this run.
      facade_->bagValues = c.bag;
      bus_->published.clear();
      settingsBus_->requests.clear();
      NextSave(c.answer, saved);
      const std::size_t mark = log_.Lines().size();
      EXPECT_EQ(Handle(c.request), 0u);
      // Each Refresh sends exactly one SET_PROPERTY request, whatever the answer.
      ASSERT_EQ(Saves().size(), 1u);
      EXPECT_EQ(Saves()[0].first, u"SETTINGS_MANAGER_SET_PROPERTY");
      Tavin::JSONParser save;
      ASSERT_TRUE(save.parse(Saves()[0].second));
      std::u16string name, value;
      // Starts as true, so the EXPECT_FALSE below fails unless the payload really carries volatile
      // false.
      bool isVolatile = true;
      EXPECT_TRUE(save.getString(u"name", name) && save.getString(u"value", value) &&
                  save.getBool(u"volatile", isVolatile));
      EXPECT_EQ(name, c.answer);
      EXPECT_EQ(value, c.text);
      EXPECT_FALSE(isVolatile);
      // Published whether or not it was kept.
      EXPECT_EQ(Published(), (Messages{{c.answer, c.text}}));
      EXPECT_EQ(LastPublished()->source(), u"PtxModule");
      const auto errors = ModuleErrorsSince(mark);
      // A refused save adds exactly one module error line, which prints volatile as 0. An accepted
      // save adds none.
      EXPECT_EQ(errors.size(), saved ? 0u : 1u);
      if (!saved && !errors.empty()) {
        EXPECT_EQ(errors[0], "Failed to save to SettingsManager. Property: \"" + plat::Utf16ToUtf8(c.answer) +
                                 "\", value: \"" + plat::Utf16ToUtf8(c.text) + "\", volatile: 0");
      }
    }
  }
}

// An answer that cannot be built, a failed read and an absent settings object: nothing is
// kept, nothing published.
TEST_F(ModuleAnswers, ARefreshThatCannotAnswerKeepsAndPublishesNothing) {
  // Level 3 maps to a text in the first test, but Level 5 yields a data error. The handler logs
  // under RefreshSecurityLevel, not under the message's name.
  facade_->bagValues = {{u"Level", ATL::CComVariant(5)}};
  EXPECT_EQ(Handle(u"Core.Firewall.RefreshTrafficController"), MODULE_STATUS_DATA_ERROR);
  EXPECT_EQ(Errors(Handler(u"RefreshSecurityLevel")),
            std::vector<std::string>{"Invalid data received from Cshim layer. Requested message will not be publish "
                                     "as payload is incorrect."});
  // A failed facade read is logged under the handler's own name. The three failures below are set
  // one after another and stay in effect.
  facade_->result = HVERROR_FAILED;
  EXPECT_EQ(Handle(u"Core.Firewall.RefreshHistory"), MODULE_STATUS_UNSUCCESSFUL);
  EXPECT_EQ(Errors(Handler(u"RefreshHistorySetting")), std::vector<std::string>{"RefreshHistorySetting failed: 2147483650"});
  facade_->answer = E_FAIL;
  EXPECT_EQ(Handle(u"Core.Firewall.RefreshDefaultSettings"), MODULE_STATUS_UNSUCCESSFUL);
  EXPECT_EQ(Errors(Handler(u"RefreshDefaultsSettings")),
            std::vector<std::string>{"RefreshFirewallDefaultSettings failed: 2147483650"});
  // None of the three failing Refreshes reached the settings manager or the bus.
  EXPECT_TRUE(Saves().empty());
  EXPECT_TRUE(Published().empty());
}

// A module whose settings object could not be made: every Refresh fails with the
// adapter's status, and nothing is kept or published.
class ModuleWithoutFacade : public ptxtest::MachineTest {
 protected:
  // No FacadeDouble class is registered here, unlike in HandlerTest, so the module cannot create
  // its settings object.
  CInitCom com_;
  std::shared_ptr<BusDouble> bus_ = std::make_shared<BusDouble>();
  std::shared_ptr<BusDouble> settingsBus_ = std::make_shared<BusDouble>();
};

TEST_F(ModuleWithoutFacade, RefreshesFailAndNothingIsKeptOrPublished) {
  // Only the SettingsManager interface is registered. HandlerTest also registers
  // SettingsManagerClient.
  auto container = std::make_shared<Fennrock::IOCContainer>();
  container->registerInstance<Tavin::SettingsManager>(Fennrock::kUnnamedRegistration,
                                                      std::make_shared<Tavin::SettingsManagerClient>(settingsBus_));
  Tavin::PtxModuleImpl module(container);
  module.baseInitialize(u"PtxModule", u"", {}, std::make_shared<Tavin::internal::ModuleManagerShim>(nullptr, nullptr),
                        bus_);
  // Initialisation fails, yet the handler table is still filled, so each handler can be called
  // below.
  EXPECT_EQ(module.initialize(), MODULE_STATUS_UNSUCCESSFUL);
  for (const char16_t* name :
       {u"Core.Firewall.RefreshTrafficController", u"Core.Firewall.RefreshSmartAdvice", u"Core.Firewall.RefreshHistory",
        u"Core.Firewall.RefreshIntrusionDetection", u"Core.Firewall.RefreshDefaultSettings",
        u"Core.Firewall.RefreshNetworkConnection", u"Core.Firewall.RestoreDefaults", u"Core.Firewall.SetLinkward"}) {
    SCOPED_TRACE(plat::Utf16ToUtf8(name));
    EXPECT_EQ(module.handlers().at(name)(Tavin::createMessage(name, u"Test", uR"({"enable_link_ward":true})")),
              MODULE_STATUS_UNSUCCESSFUL);
  }
  // Neither bus saw anything, because every handler failed before answering or saving.
  EXPECT_TRUE(bus_->published.empty());
  EXPECT_TRUE(settingsBus_->requests.empty());
}

TEST_F(ModuleAnswers, DefaultsAreRestoredSilentlyAndReportedOnRequest) {
  // RestoreDefaults calls ResetToDefaults with no arguments and publishes nothing.
  EXPECT_EQ(Handle(u"Core.Firewall.RestoreDefaults"), 0u);
  EXPECT_EQ(FacadeCalls(), std::vector<std::string>{"ResetToDefaults"});
  EXPECT_TRUE(Published().empty());
  // Only VARIANT_TRUE (-1) reads as restored. The value 1 is reported as false.
  const struct {
    VARIANT_BOOL flag;
    const char16_t* text;
  } cases[] = {{VARIANT_TRUE, uR"({"default_restored":true})"},
               {VARIANT_FALSE, uR"({"default_restored":false})"},
               {1, uR"({"default_restored":false})"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    facade_->defaultFlag = c.flag;
    bus_->published.clear();
    NextSave(u"Core.Firewall.DefaultSettings", true);
    EXPECT_EQ(Handle(u"Core.Firewall.RefreshDefaultSettings"), 0u);
    EXPECT_EQ(Published(), (Messages{{u"Core.Firewall.DefaultSettings", c.text}}));
  }
  // Three saves, one per case. RestoreDefaults sent none, and settingsBus_'s requests are never
  // cleared in this test.
  EXPECT_EQ(Saves().size(), 3u);
}

// UIOpened sets the mark, and a second UIOpened keeps it. UIClosed and DESTROY_WINDOW leave it as
// it is.
TEST_F(ModuleAnswers, TheInterfaceNoticesChangeNothingButTheOpenedMark) {
  EXPECT_FALSE(module_->uiOpened());
  for (const char16_t* name : {u"UI_CONTAINER.DESTROY_WINDOW", u"Core.Firewall.UIClosed"}) {
    EXPECT_EQ(Handle(name), 0u);
    EXPECT_FALSE(module_->uiOpened());
  }
  EXPECT_EQ(Handle(u"Core.Firewall.UIOpened"), 0u);
  EXPECT_EQ(Handle(u"Core.Firewall.UIOpened"), 0u);
  EXPECT_TRUE(module_->uiOpened());
  EXPECT_EQ(Handle(u"Core.Firewall.UIClosed"), 0u);
  EXPECT_TRUE(module_->uiOpened()) << "never cleared";
  EXPECT_TRUE(facade_->calls.empty());
  EXPECT_TRUE(Published().empty());
  EXPECT_TRUE(bus_->unsubscribed.empty());
  // All 35 subscriptions stay in place through the interface notices.
  EXPECT_EQ(bus_->SubscribedNames().size(), 35u);
  // The settings object is still there.
  EXPECT_EQ(Handle(u"Core.Firewall.RestoreDefaults"), 0u);
}

// ---- the firewall's state -----------------------------------------------------------------
TEST_F(ModuleAnswers, ChangeStateTakesOnAndOffInAnyCaseAndAnnouncesTheNewState) {
  // A null text means nothing is published, and a null logged means no module error line. The
  // state word is matched without regard to case, but it is announced in lower case.
  const struct {
    const char16_t* payload;
    DWORD status;
    std::vector<bool> switches;
    const char16_t* text;  // null: nothing published
    const char* logged;
  } cases[] = {
      {uR"({"state":"on"})", 0, {true}, uR"({"state":"on","off_by_user":false,"error":false})", nullptr},
      {uR"({"state":"OFF"})", 0, {false}, uR"({"state":"off","off_by_user":false,"error":false})", nullptr},
      {uR"({"state":"On"})", 0, {true}, uR"({"state":"on","off_by_user":false,"error":false})", nullptr},
      {uR"({"state":"of"})", MODULE_STATUS_DATA_ERROR, {}, nullptr, "'state' is invalid value must be on/off"},
      {uR"({"state":""})", MODULE_STATUS_DATA_ERROR, {}, nullptr, "'state' is invalid value must be on/off"},
      {uR"({"state":true})", MODULE_STATUS_DATA_ERROR, {}, nullptr, "'state' not found in JSON"},
      {uR"(on)", MODULE_STATUS_DATA_ERROR, {}, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(plat::Utf16ToUtf8(c.payload));
    // The switch record, the published list and the log mark are reset so each case is checked on
    // its own.
    root_->switches.clear();
    bus_->published.clear();
    const std::size_t mark = log_.Lines().size();
    // A request that wants a reply still gets a new message: the change is announced.
    EXPECT_EQ(Handle(u"Core.Firewall.ChangeState", c.payload, MessageHeader::kRequestFlag), c.status);
    // One Enable or Disable call for each accepted case, and none for a rejected one.
    EXPECT_EQ(root_->switches, c.switches);
    EXPECT_EQ(Published(), (c.text != nullptr ? Messages{{u"Core.Firewall.State", c.text}} : Messages{}));
    if (c.text != nullptr) {
      // The announcement never carries the reply flag, even though the request asked for a reply.
      EXPECT_EQ(LastPublished()->header()->flags() & MessageHeader::kReplyFlag, 0u);
    }
    EXPECT_EQ(ModuleErrorsSince(mark), c.logged != nullptr ? std::vector<std::string>{c.logged}
                                                           : std::vector<std::string>{});
  }
}

TEST_F(ModuleAnswers, RefreshStateRepliesAndAProtectionChangeAnnounces) {
  // Property 0 of the firewall category now reads false, so every case below expects "off".
  SetFirewallOn(false);
  // RefreshState replies only when the request flag is set. ProtectionStatusChange always
  // announces, without the reply flag.
  const struct {
    const char16_t* name;
    DWORD flags;
    bool reply;
  } cases[] = {
      {u"Core.Firewall.RefreshState", MessageHeader::kRequestFlag, true},
      {u"Core.Firewall.RefreshState", 0, false},
      {u"Core.Firewall.ProtectionStatusChange", MessageHeader::kRequestFlag, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(plat::Utf16ToUtf8(c.name) + " flags " + std::to_string(c.flags));
    bus_->published.clear();
    EXPECT_EQ(Handle(c.name, u"", c.flags), 0u);
    EXPECT_EQ(Published(), (Messages{{u"Core.Firewall.State", uR"({"state":"off","off_by_user":false,"error":false})"}}));
    EXPECT_EQ((LastPublished()->header()->flags() & MessageHeader::kReplyFlag) != 0, c.reply);
  }
  // Emptying the category removes property 0, so the state cannot be read. The handler fails and
  // publishes nothing.
  categories_[HVFWCONFIG_ENABLEFIREWALLSETTINGS]->values.clear();
  bus_->published.clear();
  EXPECT_EQ(Handle(u"Core.Firewall.RefreshState"), MODULE_STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(Published().empty());
}

TEST_F(ModuleAnswers, HipsStatusIsOneOfTwoLiterals) {
  for (const bool on : {true, false}) {
    // Sets property 9 of the security category, which the handler reads as the HIPS state.
    SetHipsOn(on);
    bus_->published.clear();
    EXPECT_EQ(Handle(u"Core.Firewall.HIPS.State", u"", MessageHeader::kRequestFlag), 0u);
    EXPECT_EQ(Published(),
              (Messages{{u"HIPS.STATUS", on ? u"{\"hips.enabled\":true}" : u"{\"hips.enabled\":false}"}}));
    // The request flag was set, so the HIPS answer goes out as a reply.
    EXPECT_NE(LastPublished()->header()->flags() & MessageHeader::kReplyFlag, 0u);
  }
  categories_[HVFWCONFIG_SECURITY_SETTINGS]->values.clear();
  EXPECT_EQ(Handle(u"Core.Firewall.HIPS.State"), MODULE_STATUS_UNSUCCESSFUL);
}

// ---- the ignore-firewall property ------------------------------------------------------
TEST_F(ModuleAnswers, TheIgnoreFirewallPropertyFeedsOffByUser) {
  // Before start there is no settings client to read it with.
  EXPECT_EQ(Handle(u"Core.Protection.IgnoreFirewall"), MODULE_STATUS_UNSUCCESSFUL);
  // The failure is logged under onPropertyIgnoreFirewallAlert, not under the message name.
  EXPECT_EQ(Errors(Handler(u"onPropertyIgnoreFirewallAlert")),
            std::vector<std::string>{"Error: failed to retrieve property 'Core.Protection.IgnoreFirewall' value."});

  // Start reads the property once, so an answer is queued before calling it.
  NextIgnoreFirewall(uR"({"ignore_firewall":false})");
  EXPECT_EQ(module_->start(), 0u);
  // offByUser keeps the last accepted value. After true, the three failing rows leave it true, and
  // the final false clears it. A missing key or a string value gives INVALID_PARAMETER, while
  // non-JSON gives UNSUCCESSFUL.
  const struct {
    const char16_t* value;
    DWORD status;
    bool offByUser;
    const char* logged;
  } cases[] = {
      {uR"({"ignore_firewall":true})", 0, true, nullptr},
      {uR"({"other":false})", MODULE_STATUS_INVALID_PARAMETER, true, "Error getting the right value for ignore_firewall"},
      {uR"({"ignore_firewall":"false"})", MODULE_STATUS_INVALID_PARAMETER, true,
       "Error getting the right value for ignore_firewall"},
      {uR"(yes)", MODULE_STATUS_UNSUCCESSFUL, true, "Error: parsing property 'Core.Protection.IgnoreFirewall' value."},
      {uR"({"ignore_firewall":false})", 0, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(plat::Utf16ToUtf8(c.value));
    bus_->published.clear();
    NextIgnoreFirewall(c.value);
    const std::size_t mark = log_.Lines().size();
    // The payload is ignored, because the value is read from the settings manager's scripted
    // answer.
    EXPECT_EQ(Handle(u"Core.Protection.IgnoreFirewall", u"not read"), c.status);
    EXPECT_EQ(module_->offByUser(), c.offByUser);
    // Each accepted change republishes RefreshState with an empty payload, so the state is
    // announced again.
    EXPECT_EQ(Published(), (c.status == 0 ? Messages{{u"Core.Firewall.RefreshState", u""}} : Messages{}));
    EXPECT_EQ(ModuleErrorsSince(mark), c.logged != nullptr ? std::vector<std::string>{c.logged}
                                                           : std::vector<std::string>{});
  }
  NextIgnoreFirewall(uR"({"ignore_firewall":true})");
  EXPECT_EQ(Handle(u"Core.Protection.IgnoreFirewall"), 0u);
  bus_->published.clear();
  EXPECT_EQ(Handle(u"Core.Firewall.RefreshState"), 0u);
  // The fixture left the firewall on, so the state reads on while off_by_user is true.
  EXPECT_EQ(Published(), (Messages{{u"Core.Firewall.State", uR"({"state":"on","off_by_user":true,"error":false})"}}));
}

}  // namespace
}  // namespace module_test
