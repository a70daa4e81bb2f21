// The settings-manager client against a scripted bus: the request payloads byte for byte,
// the reading of replies, the text forms of typed values and the reply deadline.
#include "module/settings/settings_manager_client.h"
#include "module/tests/module_fixture.h"
#include "shared/tests/logging/log_capture.h"

#include <gtest/gtest.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/patience.h>
#include <win32/text/utf.h>

#include <functional>
#include <thread>

namespace module_test {
namespace {

using namespace std::chrono_literals;
using Tavin::SettingsManager;
using Tavin::SettingsManagerClient;

// Every request here uses 5,000 ms, which the bus double records as the number 5000.
constexpr SettingsManager::Timeout kTimeout = 5000ms;

// The bus double consumes its scripts in order, one per request, and records each request sent.
// client_ is built on bus_, while the table tests build a fresh bus and client per case so no
// script or request carries over between cases.
class SettingsClient : public ptxtest::MachineTest {
 protected:
  // Scripts the next reply payloads.
  void Replies(std::initializer_list<const char16_t*> payloads) {
    // Each payload becomes one reply script, taken by the next request in turn.
    for (const char16_t* payload : payloads) bus_->scripts.push_back({std::u16string(payload)});
  }
  // at() throws if no request with that index was sent, instead of reading past the end.
  std::u16string Sent(std::size_t index = 0) const { return bus_->requests.at(index).payload; }
  // Searches every line captured so far in the test for an exact message match.
  bool Logged(const std::string& text) const {
    for (const auto& line : log_.Lines())
      if (line.message == text) return true;
    return false;
  }
  // The lines logged since `mark` (then moved to the end).
  std::vector<ptxtest::LogLine> Since(std::size_t& mark) const {
    const auto lines = log_.Lines();
    std::vector<ptxtest::LogLine> since(lines.begin() + static_cast<std::ptrdiff_t>(std::min(mark, lines.size())),
                                        lines.end());
    mark = lines.size();
    return since;
  }

  ptxtest::LogCapture log_;
  // Shared with client_, so a test can script replies and inspect the requests the client sent.
  std::shared_ptr<BusDouble> bus_ = std::make_shared<BusDouble>();
  // Declared after bus_, because members are initialised in declaration order and the client needs
  // the bus.
  SettingsManagerClient client_{bus_};
};

// ---- requests ----------------------------------------------------------------------------
struct PayloadCase {
  const char* what;
  // Makes exactly one request on the client it is given.
  std::function<void(SettingsManagerClient&)> call;
  // The message name the request must carry on the bus.
  const char16_t* message;
  const char16_t* payload;
};

// Each case gets a fresh bus with one "{}" reply, so the call sends a single request and returns.
// Only the request is checked, never the call's result.
TEST_F(SettingsClient, RequestsCarryTheirPayloadsByteForByte) {
  // setProperty writes 0.1 as "0.1", but setVolatileProperty writes "0.100000". true is sent as
  // "1", and uint32 max goes out unsigned. An empty list sends "{}" with no properties array.
  // Prefix entries add isPrefix:true. Single-property calls use the SETTINGS_MANAGER_ names, and
  // list calls use the SettingsManager.*.Request names.
  const PayloadCase cases[] = {
      {"get", [](SettingsManagerClient& c) { std::u16string v; c.getProperty(u"A", v, kTimeout); },
       u"SETTINGS_MANAGER_GET_PROPERTY", u"{\"name\":\"A\"}"},
      {"set double", [](SettingsManagerClient& c) { c.setProperty(u"A", 0.1, kTimeout); },
       u"SETTINGS_MANAGER_SET_PROPERTY", u"{\"name\":\"A\",\"value\":\"0.1\",\"volatile\":false}"},
      {"set volatile double", [](SettingsManagerClient& c) { c.setVolatileProperty(u"A", 0.1, kTimeout); },
       u"SETTINGS_MANAGER_SET_PROPERTY", u"{\"name\":\"A\",\"value\":\"0.100000\",\"volatile\":true}"},
      {"set bool", [](SettingsManagerClient& c) { c.setProperty(u"A", true, kTimeout); },
       u"SETTINGS_MANAGER_SET_PROPERTY", u"{\"name\":\"A\",\"value\":\"1\",\"volatile\":false}"},
      {"set negative", [](SettingsManagerClient& c) { c.setProperty(u"A", std::int64_t{-42}, kTimeout); },
       u"SETTINGS_MANAGER_SET_PROPERTY", u"{\"name\":\"A\",\"value\":\"-42\",\"volatile\":false}"},
      {"set unsigned", [](SettingsManagerClient& c) { c.setProperty(u"A", std::uint32_t{4294967295u}, kTimeout); },
       u"SETTINGS_MANAGER_SET_PROPERTY", u"{\"name\":\"A\",\"value\":\"4294967295\",\"volatile\":false}"},
      {"remove", [](SettingsManagerClient& c) { c.removeProperty(u"A", kTimeout); },
       u"SETTINGS_MANAGER_REMOVE_PROPERTY", u"{\"name\":\"A\"}"},
      {"get list", [](SettingsManagerClient& c) { SettingsManager::ValueMap v; c.getProperties({u"A", u"B"}, v, kTimeout); },
       u"SettingsManager.GetProperties.Request", u"{\"properties\":[{\"name\":\"A\"},{\"name\":\"B\"}]}"},
      {"get by prefix",
       [](SettingsManagerClient& c) { SettingsManager::ValueMap v; c.getPropertiesByPrefix(u"B", v, kTimeout); },
       u"SettingsManager.GetProperties.Request", u"{\"properties\":[{\"name\":\"B\",\"isPrefix\":true}]}"},
      {"empty get list", [](SettingsManagerClient& c) { SettingsManager::ValueMap v; c.getProperties({}, v, kTimeout); },
       u"SettingsManager.GetProperties.Request", u"{}"},
      {"set list", [](SettingsManagerClient& c) { c.setVolatileProperties({{u"A", u"x"}}, kTimeout); },
       u"SettingsManager.SetProperties.Request",
       u"{\"properties\":[{\"name\":\"A\",\"value\":\"x\",\"volatile\":true}]}"},
      {"empty set list", [](SettingsManagerClient& c) { c.setProperties({}, kTimeout); },
       u"SettingsManager.SetProperties.Request", u"{}"},
      {"remove list", [](SettingsManagerClient& c) { c.removeProperties({u"A"}, kTimeout); },
       u"SettingsManager.RemoveProperties.Request", u"{\"properties\":[{\"name\":\"A\"}]}"},
      {"remove by prefix", [](SettingsManagerClient& c) { c.removePropertiesByPrefix(u"A.", kTimeout); },
       u"SettingsManager.RemoveProperties.Request", u"{\"properties\":[{\"name\":\"A.\",\"isPrefix\":true}]}"},
  };
  for (const PayloadCase& test : cases) {
    SCOPED_TRACE(test.what);
    auto bus = std::make_shared<BusDouble>();
    bus->scripts.push_back({std::u16string(u"{}")});
    SettingsManagerClient client(bus);
    test.call(client);
    ASSERT_EQ(bus->requests.size(), 1u);
    EXPECT_EQ(bus->requests[0].name, test.message);
    // Compared as UTF-8 so that a mismatch prints readably.
    EXPECT_EQ(plat::Utf16ToUtf8(bus->requests[0].payload), plat::Utf16ToUtf8(test.payload));
    // The 5000ms duration reaches the bus as a plain count of milliseconds.
    EXPECT_EQ(bus->requests[0].timeout, 5000u);
  }
}

// ---- typed values ------------------------------------------------------------------------
TEST_F(SettingsClient, StoredTextsConvertByTheStandardRules) {
  struct Case {
    const char16_t* stored;
    std::function<bool(SettingsManagerClient&)> read;  // true: the read succeeded with the expected value
    bool succeeds;
    const char* logged;  // nullptr: no conversion log
  };
  // Worked cases: "true" is not a number, so the bool read fails; any nonzero number such as 17
  // reads true. 4294967296 is one past the uint32 maximum: the read fails and v stays 7, so the
  // lambda returns false. "12abc" reads as 12, and leading spaces before -5 are skipped. A leading
  // "x" makes the text invalid.
  const Case cases[] = {
      {u"true", [](SettingsManagerClient& c) { bool v = false; return c.getProperty(u"A", v, kTimeout); }, false,
       "Conversion failed due to invalid arguments."},
      {u"17", [](SettingsManagerClient& c) { bool v = false; return c.getProperty(u"A", v, kTimeout) && v; }, true,
       nullptr},
      {u"1", [](SettingsManagerClient& c) { bool v = false; return c.getProperty(u"A", v, kTimeout) && v; }, true,
       nullptr},
      {u"0", [](SettingsManagerClient& c) { bool v = true; return c.getProperty(u"A", v, kTimeout) && !v; }, true,
       nullptr},
      {u"4294967296",
       [](SettingsManagerClient& c) { std::uint32_t v = 7; return c.getProperty(u"A", v, kTimeout) || v != 7; }, false,
       "Conversion failed, out of range for destination type."},
      {u"4294967295",
       [](SettingsManagerClient& c) { std::uint32_t v = 0; return c.getProperty(u"A", v, kTimeout) && v == 4294967295u; },
       true, nullptr},
      {u"12abc", [](SettingsManagerClient& c) { std::int32_t v = 0; return c.getProperty(u"A", v, kTimeout) && v == 12; },
       true, nullptr},
      {u"  -5", [](SettingsManagerClient& c) { std::int64_t v = 0; return c.getProperty(u"A", v, kTimeout) && v == -5; },
       true, nullptr},
      {u"0.1", [](SettingsManagerClient& c) { double v = 0; return c.getProperty(u"A", v, kTimeout) && v == 0.1; },
       true, nullptr},
      {u"x1", [](SettingsManagerClient& c) { std::uint64_t v = 0; return c.getProperty(u"A", v, kTimeout); }, false,
       "Conversion failed due to invalid arguments."},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(plat::Utf16ToUtf8(test.stored));
    // The mark is taken before the case, so Since returns only this case's lines.
    std::size_t mark = log_.Lines().size();
    auto bus = std::make_shared<BusDouble>();
    // Wraps the stored text as the value of a successful reply for property A.
    bus->scripts.push_back(
        {u"{\"name\":\"A\",\"status\":true,\"value\":\"" + std::u16string(test.stored) + u"\"}"});
    SettingsManagerClient client(bus);
    EXPECT_EQ(test.read(client), test.succeeds);
    bool logged = false;
    for (const auto& line : Since(mark))
      if (test.logged != nullptr && line.message == test.logged) logged = true;
    EXPECT_EQ(logged, test.logged != nullptr);
  }
}

// ---- replies -----------------------------------------------------------------------------
TEST_F(SettingsClient, ASinglePropertyReplyIsReadWithItsChecks) {
  struct Case {
    const char* what;
    const char16_t* reply;
    bool succeeds;
    const char* logged;
  };
  // A false status fails without a line. Each other defect fails and logs exactly one level-2
  // line, including a JSON array in place of an object.
  const Case cases[] = {
      {"value", u"{\"name\":\"A\",\"status\":true,\"value\":\"v\"}", true, nullptr},
      {"refused: no log", u"{\"name\":\"A\",\"status\":false}", false, nullptr},
      {"another name", u"{\"name\":\"B\",\"status\":true,\"value\":\"v\"}", false,
       "Response property name (B) does not match expected property name (A)."},
      {"no name", u"{\"status\":true,\"value\":\"v\"}", false, "Failed to read settings manager response property name."},
      {"no status", u"{\"name\":\"A\",\"value\":\"v\"}", false, "Failed to read settings manager response status."},
      {"no value", u"{\"name\":\"A\",\"status\":true}", false, "Failed to read settings manager response value."},
      {"no object", u"[1]", false, "Failed to parse settings manager response message. Returning."},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    std::size_t mark = log_.Lines().size();
    auto bus = std::make_shared<BusDouble>();
    bus->scripts.push_back({std::u16string(test.reply)});
    SettingsManagerClient client(bus);
    // Starting from "untouched" shows that a failed read leaves the output alone and only a
    // success writes "v".
    std::u16string value = u"untouched";
    EXPECT_EQ(client.getProperty(u"A", value, kTimeout), test.succeeds);
    EXPECT_EQ(value, test.succeeds ? u"v" : u"untouched");
    std::vector<std::string> warnings;
    // Only level-2 lines are compared, so lines at other levels do not affect the case.
    for (const auto& line : Since(mark))
      if (line.level == 2) warnings.push_back(line.message);
    if (test.logged == nullptr)
      EXPECT_TRUE(warnings.empty());
    else
      EXPECT_EQ(warnings, std::vector<std::string>{test.logged});
  }
}

TEST_F(SettingsClient, ARequestTheBusRefusesFailsWithItsStatusLogged) {
  // A script with no payload and a status makes the bus itself refuse the request. The client logs
  // that status by name and number.
  bus_->scripts.push_back({std::nullopt, Tavin::MODULE_STATUS_NO_SUBSCRIBERS});
  std::u16string value;
  EXPECT_FALSE(client_.getProperty(u"A", value, kTimeout));
  EXPECT_TRUE(Logged("Failed to make get property request. Error code: MODULE_STATUS_NO_SUBSCRIBERS(2147483662)"));
}

// A and B are asked for, but the reply holds A and C. A succeeds and B fails as unanswered. C is
// logged and ignored. Z, already in the map, is kept, and nothing is added for B or C.
TEST_F(SettingsClient, ListRepliesCountOnlyTheNamesAsked) {
  Replies({u"{\"responses\":[{\"name\":\"A\",\"status\":true,\"value\":\"x\"},{\"name\":\"C\",\"status\":true,"
           u"\"value\":\"y\"}]}"});
  SettingsManager::ValueMap values{{u"Z", u"kept"}};
  const auto results = client_.getProperties({u"A", u"B"}, values, kTimeout);
  EXPECT_EQ(results, (SettingsManager::ResultMap{{u"A", true}, {u"B", false}}));
  EXPECT_EQ(values, (SettingsManager::ValueMap{{u"A", u"x"}, {u"Z", u"kept"}}));
  EXPECT_TRUE(Logged("Received an unexpected setting property. Name: C."));
}

// Two requests take the two scripts in order. An empty response list still succeeds with no
// values, and a.b.c is accepted though no request named it.
TEST_F(SettingsClient, PrefixRepliesTakeAnyName) {
  Replies({u"{\"responses\":[]}", u"{\"responses\":[{\"name\":\"a.b.c\",\"status\":true,\"value\":\"1\"}]}"});
  SettingsManager::ValueMap values;
  EXPECT_TRUE(client_.getPropertiesByPrefix(u"a.", values, kTimeout));
  EXPECT_TRUE(values.empty());
  EXPECT_TRUE(client_.getPropertiesByPrefix(u"a.", values, kTimeout));
  EXPECT_EQ(values, (SettingsManager::ValueMap{{u"a.b.c", u"1"}}));
}

// Removal by prefix succeeds only when the reply names the prefix itself. "a.x" under it does not
// count, so the first call fails and the second succeeds.
TEST_F(SettingsClient, RemovingByOnePrefixAnswersForThePrefixItself) {
  Replies({u"{\"responses\":[{\"name\":\"a.x\",\"status\":true}]}",
           u"{\"responses\":[{\"name\":\"a.\",\"status\":true}]}"});
  EXPECT_FALSE(client_.removePropertiesByPrefix(u"a.", kTimeout));
  EXPECT_TRUE(client_.removePropertiesByPrefix(u"a.", kTimeout));
}

// A succeeds, B is refused and logged, and C, never answered, is false. Q is logged but kept out
// of the results, and the nameless entry is logged. The result map holds only the names that were
// sent.
TEST_F(SettingsClient, SetListsReportEachName) {
  Replies({u"{\"responses\":[{\"name\":\"A\",\"status\":true},{\"name\":\"B\",\"status\":false},{\"name\":\"Q\","
           u"\"status\":true},{\"status\":true}]}"});
  const auto results = client_.setProperties({{u"A", u"1"}, {u"B", u"2"}, {u"C", u"3"}}, kTimeout);
  EXPECT_EQ(results, (SettingsManager::ResultMap{{u"A", true}, {u"B", false}, {u"C", false}}));
  EXPECT_TRUE(Logged("Settings Manager failed to set property value. Property Name: B"));
  EXPECT_TRUE(Logged("Received unexpected setting property response. Name: Q."));
  EXPECT_TRUE(Logged("Failed to read settings property response name."));
}

// ---- the deadline ------------------------------------------------------------------------
// The reply is awaited until the time-out plus 1000 ms on the platform clock: a reply at
// 5,999 ms of a 5,000 ms request arrives; without one by 6,000 ms the request has timed out.
TEST_F(SettingsClient, TheReplyIsAwaitedUntilTheTimeoutAndOneSecond) {
  // Both cases share the same setup and differ only in whether the test answers before the
  // deadline.
  for (const bool replies : {true, false}) {
    SCOPED_TRACE(replies ? "reply at 5,999 ms" : "no reply by 6,000 ms");
    std::size_t mark = log_.Lines().size();
    auto bus = std::make_shared<BusDouble>();
    // The empty script leaves the answer to the test, which sets the request's promise below.
    bus->scripts.push_back({});  // answered by the test
    SettingsManagerClient client(bus);
    std::u16string value;
    std::promise<bool> done;
    // Runs on its own thread because getProperty blocks until a reply or the deadline, while this
    // thread drives the platform clock.
    std::thread requester([&] { done.set_value(client.getProperty(u"A", value, kTimeout)); });
    // However the case ends, the request's deadline passes and its thread is joined.
    const std::unique_ptr<std::thread, std::function<void(std::thread*)>> joined(&requester, [this](std::thread* t) {
      clock().Advance(1h);
      if (t->joinable()) t->join();
    });
    // Waits until the request is on the bus, so the clock is not advanced before the client has
    // started waiting.
    ASSERT_TRUE(bus->AwaitRequests(1));
    auto result = done.get_future();
    if (replies) {
      clock().Advance(5999ms);
      // At 5,999 ms on the platform clock, one short of the 6,000 ms deadline, the request must
      // still be pending after 50 ms of real time.
      EXPECT_NE(result.wait_for(50ms), std::future_status::ready) << "still waiting at 5,999 ms";
      // The reply arrives through the request's promise while the clock stands at 5,999 ms, so it
      // is taken.
      bus->requests[0].promise->set_value(bus->Handed(u"Reply", u"{\"name\":\"A\",\"status\":true,\"value\":\"v\"}"));
    } else {
      clock().Advance(5999ms);
      EXPECT_NE(result.wait_for(50ms), std::future_status::ready);
      // The last millisecond brings the clock to 5,000 + 1,000 = 6,000 ms, and the request gives
      // up.
      clock().Advance(1ms);
    }
    // kPatience bounds the real time the requester thread may take to finish.
    ASSERT_EQ(result.wait_for(ptxtest::kPatience), std::future_status::ready);
    EXPECT_EQ(result.get(), replies);
    bool timedOut = false;
    // The time-out line is looked for only among this case's lines.
    for (const auto& line : Since(mark)) timedOut |= line.message == "Property request timed out. Returning.";
    EXPECT_EQ(timedOut, !replies);
  }
}

// ---- notices -----------------------------------------------------------------------------
TEST_F(SettingsClient, PropertySetNoticesReachOnlyTheirProperty) {
  std::vector<std::u16string> seen;
  // With the filter P, the notice for Q is dropped, P's reaches the callback, and the non-JSON
  // payload is logged and dropped.
  ASSERT_TRUE(client_.subscribePropertySet([&](const std::u16string& name) { seen.push_back(name); }, u"P"));
  bus_->Deliver(u"SETTINGS_MANAGER_PROPERTY_SET", u"{\"name\":\"Q\",\"value\":\"1\"}");
  bus_->Deliver(u"SETTINGS_MANAGER_PROPERTY_SET", u"{\"name\":\"P\",\"value\":\"1\"}");
  bus_->Deliver(u"SETTINGS_MANAGER_PROPERTY_SET", u"not json");
  EXPECT_EQ(seen, std::vector<std::u16string>{u"P"});
  EXPECT_TRUE(Logged("Failed to parse setting property data."));
}

// An empty prefix returns true for each call but neither subscribes nor unsubscribes anything on
// the bus.
TEST_F(SettingsClient, EmptyPrefixesSubscribeNothing) {
  EXPECT_TRUE(client_.subscribeNotifySet([](const std::u16string&, const std::u16string&) {}, u""));
  EXPECT_TRUE(client_.subscribeNotifyDelete([](const std::u16string&) {}, u""));
  EXPECT_TRUE(client_.unsubscribeNotifySet(u""));
  EXPECT_TRUE(client_.unsubscribeNotifyDelete(u""));
  EXPECT_TRUE(bus_->subscriptions.empty());
  EXPECT_TRUE(bus_->unsubscribed.empty());
}

TEST_F(SettingsClient, NoticePatternsEscapeThePrefixAndTheFixedText) {
  // The pattern is anchored with ^, escapes the regex metacharacters of both the fixed text and
  // the prefix ("." becomes "\." and "(" becomes "\("), and ends with .* so any name under the
  // prefix matches.
  EXPECT_EQ(SettingsManagerClient::NoticePattern(u"SettingsManager.Notify.Set.", u"x(y"),
            u"^SettingsManager\\.Notify\\.Set\\.x\\(y.*");
  ASSERT_TRUE(client_.subscribeNotifySet([](const std::u16string&, const std::u16string&) {}, u"a.b"));
  ASSERT_TRUE(client_.unsubscribeNotifySet(u"a.b"));
  // Unsubscribing sends the same pattern that served as the subscription's alias, after which the
  // bus holds no subscriptions.
  EXPECT_EQ(bus_->unsubscribed, std::vector<std::u16string>{u"^SettingsManager\\.Notify\\.Set\\.a\\.b.*"});
  EXPECT_TRUE(bus_->subscriptions.empty()) << "unsubscribing found the subscription's alias";
}

TEST_F(SettingsClient, SetNoticesWithoutAValueAreDataErrors) {
  std::vector<std::u16string> seen;
  ASSERT_TRUE(client_.subscribeNotifySet(
      [&](const std::u16string& name, const std::u16string& value) { seen.push_back(name + u"=" + value); }, u"a"));
  // Passing the alias delivers the notice as the bus would for this subscription.
  const std::u16string alias = SettingsManagerClient::NoticePattern(u"SettingsManager.Notify.Set.", u"a");
  // The first notice has no value, so it is logged and the callback is not called; the second
  // gives "ab=1".
  bus_->Deliver(u"SettingsManager.Notify.Set.ab", u"{\"name\":\"ab\"}", alias);
  bus_->Deliver(u"SettingsManager.Notify.Set.ab", u"{\"name\":\"ab\",\"value\":\"1\"}", alias);
  EXPECT_EQ(seen, std::vector<std::u16string>{u"ab=1"});
  EXPECT_TRUE(Logged("Failed to read setting value."));
}

// Replies and notices only the settings manager sends: another program's, as the bus
// stamps them, are refused (the read fails, no callback runs); the settings manager's are
// taken.
TEST_F(SettingsClient, RepliesAndNoticesOfAnotherProgramAreRefused) {
  const struct {
    const char* sender;
    // The stamp the bus double puts on every message it hands this client, replies and notices
    // alike.
    Tavin::BusStamp stamp;
    bool taken;
  } cases[] = {
      {"another process", {Tavin::BusStamp::kProcess, Tavin::BusStamp::kNoProgram, GetCurrentProcessId() + 1, 0}, false},
      {"the alert manager", {Tavin::BusStamp::kHost, Tavin::BusStamp::kAlertManager, 77, 0}, false},
      {"the settings manager", {Tavin::BusStamp::kHost, Tavin::BusStamp::kSettingsManager, 77, 0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sender);
    auto bus = std::make_shared<BusDouble>();
    bus->sender = c.stamp;
    bus->scripts.push_back({std::u16string(u"{\"name\":\"A\",\"status\":true,\"value\":\"7\"}")});
    SettingsManagerClient client(bus);
    std::uint32_t value = 0;
    // A refused reply leaves the value at 0, while a taken one parses "7".
    EXPECT_EQ(client.getProperty(u"A", value, kTimeout), c.taken);
    EXPECT_EQ(value, c.taken ? 7u : 0u);
    std::vector<std::u16string> seen;
    // With no name given, the notice for A reaches the callback only when the sender is taken.
    ASSERT_TRUE(client.subscribePropertySet([&](const std::u16string& name) { seen.push_back(name); }));
    bus->Deliver(u"SETTINGS_MANAGER_PROPERTY_SET", u"{\"name\":\"A\"}");
    EXPECT_EQ(seen.size(), c.taken ? 1u : 0u);
  }
  // Only the first refusal from the other process is checked: its 'Reply'. The line's own text
  // says that later messages from that process are refused without a line, so the notice in that
  // case adds none.
  EXPECT_TRUE(Logged("Refused message 'Reply' of process " + std::to_string(GetCurrentProcessId() + 1) +
                     " (user 0, sender kind 1, program 0): only the settings manager's are taken; further ones of "
                     "that process are refused unnoted."));
}

}  // namespace
}  // namespace module_test
