// The reputation IP rules: their creation with the duplicate test and the trimming, their
// times across a daylight-saving change, the user's access level, and the 12-hour check
// (also stopped while it rates).
#include "engine/core/rule_time.h"
#include "engine/tests/core_fixture.h"

#include <ptxtest/patience.h>
#include <ptxtest/scoped_tz.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace engine_test {
namespace {

// FILETIME counts 100-nanosecond ticks, so a second is ten million ticks; the tests use this to
// turn seconds into the units of `expiration` and of the fake clock.
constexpr ULONGLONG kTicksPerSecond = 10'000'000;
// The FILETIME tick count at the Unix epoch. Adding Unix seconds × `kTicksPerSecond` to it gives
// the FILETIME for that second, which is how the daylight-saving test sets its start time.
constexpr ULONGLONG kUnixEpochTicks = 116444736000000000ULL;

CHvxAppEventPtr Event(BYTE last, BOOL needsPermission = FALSE, DWORD action = 0) {
  CHvxAppEventPtr event = CHvxAppEventPtr::Adopt(new CHvxAppEvent());
  // Only the last decimal digit goes into the path, so `Event(12)` names `app2.exe`, the same
  // program as `Event(2)`, but with a different remote address.
  event->path = u"C:\\Apps\\app" + std::u16string(1, char16_t(u'0' + last % 10)) + u".exe";
  event->remoteAddress = V4(203, 0, 113, last);
  event->localAddress = V4(192, 168, 1, 10);
  event->remotePort = 443;
  event->localPort = 50000;
  event->protocol = 6;
  event->needsPermission = needsPermission;
  event->action = action;
  return event;
}

// A reputation rule for 198.51.<a>.<b>, last used at `accessTime`.
std::unique_ptr<CPTXIPRule> ReputationRule(BYTE a, BYTE b, LONGLONG accessTime, ULONGLONG expiration) {
  auto rule = std::make_unique<CPTXIPRule>();
  // `<<` binds tighter than `|`, so `a` fills the third octet and `b` the fourth;
  // `ReputationRule(0, 5, ...)` gives 198.51.0.5.
  rule->fromAddress = Ipv4Record(0xC6330000u | a << 8 | b);
  rule->toAddress = rule->fromAddress;
  // Banned, with `sqFlag` 1: this is what makes the rule a reputation rule that the limit trimming
  // and the 12-hour check act on. `sqDateAccess` is the last-use time that the trimming orders by.
  rule->accessLevel = NETWORK_TYPE_BANNED;
  rule->sqFlag = 1;
  rule->sqDateAccess = accessTime;
  rule->expiration = expiration;
  // Fills `fromText`, which `Froms` and the expectations compare against.
  rule->UpdateTextFields();
  rule->GetRuleId();
  return rule;
}

// A rule for 10.0.0.`last` without `sqFlag`, so the trimming never counts or removes it; in the
// trimming test these rules stay at the front of the list.
std::unique_ptr<CPTXIPRule> OtherRule(BYTE last) {
  auto rule = std::make_unique<CPTXIPRule>();
  rule->fromAddress = Ipv4Record(0x0A000000u | last);
  rule->toAddress = rule->fromAddress;
  rule->UpdateTextFields();
  return rule;
}

// Keeps the list order, so tests can check where rules were inserted and which ones were removed.
std::vector<std::u16string> Froms(CPTXSettings& settings) {
  std::vector<std::u16string> froms;
  for (const auto& rule : settings.ipRules) froms.push_back(rule->fromText);
  return froms;
}

// In a zone with daylight saving (Central European Time).
class ReputationRules : public CoreTest {
 protected:
  ULONGLONG Now() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // The two 32-bit halves are joined into one tick count comparable with `expiration`.
    return ULONGLONG{now.dwHighDateTime} << 32 | now.dwLowDateTime;
  }
  // The IP rules, saved (a started engine reads its settings file).
  void Rules(std::vector<std::unique_ptr<CPTXIPRule>> rules) {
    // The save writes the rules to the settings file, which a started engine reads. `ASSERT_EQ`
    // inside the lambda returns only from the lambda, so a failed save still lets the test go on.
    engine.Edit([&](CPTXSettings& settings) {
      settings.ipRules = std::move(rules);
      ASSERT_EQ(settings.Save(0, 0, FALSE), S_OK);
    });
  }
  // Starts the engine and waits for its start-up to have made the 12-hour check's timer
  // (the content update comes next).
  void StartAndSettle() {
    StartEngine();
    // The test waits for that log line because its start-up step comes after the timer is made, so
    // the 12-hour check is scheduled once it appears.
    ASSERT_TRUE(ptxtest::Eventually([&] { return Count(u"[PTXCore] UpdateHipsContent was invoked") > 0; }));
  }
  std::vector<std::u16string> Froms() { return engine.Read([](CPTXSettings& s) { return engine_test::Froms(s); }); }

  // The POSIX zone string puts standard time one hour east of UTC. Summer time starts on the last
  // Sunday of March at the default 02:00 and ends on the last Sunday of October at 03:00 local
  // time.
  ptxtest::ScopedTz tz_{"CET-1CEST,M3.5.0,M10.5.0/3"};
};

TEST_F(ReputationRules, ABannedAddressGetsOneRuleAndOneAlert) {
  Rules(std::vector<std::unique_ptr<CPTXIPRule>>());
  engine.AddSolviqueIPRule(Event(1).get());
  engine.AddSolviqueIPRule(Event(1).get());  // live already: nothing
  // The rule is still added even though no alert is raised for this event.
  engine.AddSolviqueIPRule(Event(2, TRUE, 6).get());  // the program itself was reset: no alert
  engine.AddSolviqueIPRule(Event(3, TRUE, 1).get());
  // Three different addresses give three rules in call order; the repeated `Event(1)` added
  // nothing.
  EXPECT_EQ(Froms(), (std::vector<std::u16string>{u"203.0.113.1", u"203.0.113.2", u"203.0.113.3"}));
  EXPECT_EQ(engine.ReputationAlerts(), (std::vector<std::u16string>{u"C:\\Apps\\app1.exe", u"C:\\Apps\\app3.exe"}));
  // One change is recorded for each rule added, and each carries only the IP bit, as the first
  // shows.
  ASSERT_EQ(engine.Changes().size(), 3u);
  EXPECT_EQ(engine.Changes()[0].mask, static_cast<ULONG>(PTX_SETTINGS_DIRTY_IP));
  engine.Read([](CPTXSettings& settings) {
    const CPTXIPRule& rule = *settings.ipRules[0];
    EXPECT_EQ(rule.accessLevel, NETWORK_TYPE_BANNED);
    EXPECT_EQ(rule.sqFlag, 1u);
    // The rule records the event's local address, program, remote port and protocol as well as the
    // banned address.
    EXPECT_EQ(rule.localText, u"192.168.1.10");
    EXPECT_EQ(rule.appPath, u"C:\\Apps\\app1.exe");
    EXPECT_EQ(rule.sqPortRemote, 443);
    EXPECT_EQ(rule.sqProtocol, 6);
    EXPECT_TRUE(settings.HasIPRuleId(rule.ruleId.data()));
    return 0;
  });

  // Expired, or no longer Banned: the address is banned anew.
  engine.Edit([](CPTXSettings& settings) {
    // An expiration of 1 tick is long past, so the first rule counts as expired.
    settings.ipRules[0]->expiration = 1;
    settings.ipRules[1]->accessLevel = NETWORK_TYPE_PUBLIC;
  });
  engine.AddSolviqueIPRule(Event(1).get());
  engine.AddSolviqueIPRule(Event(2).get());
  // The two stale rules stay in the list, and the new rules for the same addresses are appended: 3
  // + 2 = 5.
  EXPECT_EQ(Froms().size(), 5u);
}

TEST_F(ReputationRules, TheOldestReputationRulesMakeRoomInListOrderOnTies) {
  struct Case {
    int reputation;
    int others;
    std::size_t rulesAfter;
    int firstKept;  // the oldest reputation rule left
  };
  for (const Case& c : {Case{205, 10, 211, 5}, Case{140, 10, 151, 0}, Case{201, 0, 201, 1}}) {
    SCOPED_TRACE(testing::Message() << c.reputation << " reputation rules, " << c.others << " others");
    std::vector<std::unique_ptr<CPTXIPRule>> rules;
    for (int i = 0; i < c.others; ++i) rules.push_back(OtherRule(static_cast<BYTE>(i)));
    // The first eight were last used at the same time, the others later and later.
    for (int i = 0; i < c.reputation; ++i)
      rules.push_back(ReputationRule(static_cast<BYTE>(i / 256), static_cast<BYTE>(i % 256), i < 8 ? 500 : 1000 + i,
                                     kIpRuleNeverExpires));
    Rules(std::move(rules));
    engine.AddSolviqueIPRule(Event(9).get());
    const std::vector<std::u16string> froms = Froms();
    EXPECT_EQ(froms.size(), c.rulesAfter);
    // The plain rules come first and trimming keeps the order of what is left, so index `others`
    // is the oldest reputation rule that remains.
    EXPECT_EQ(froms[static_cast<std::size_t>(c.others)], u"198.51.0." + plat::FormatW(u"%d", c.firstKept));
    EXPECT_EQ(froms.back(), u"203.0.113.9");
  }
  EXPECT_TRUE(engine.Logged(3, u"[PTXCore] Following rule will be deleted because Sq IP rules count (205) exceeds "
                               u"limit: " +
                                   ReputationRule(0, 0, 500, kIpRuleNeverExpires)->ToString()));
}

TEST_F(ReputationRules, ExpiryIsThirtyTrueDaysAcrossADaylightSavingChange) {
  // 2026-03-29 00:00 UTC: one hour before Central European summer time begins.
  const ULONGLONG start = kUnixEpochTicks + 1774742400ULL * kTicksPerSecond;
  clock().SetSystemTimeTicks(start);
  Rules(std::vector<std::unique_ptr<CPTXIPRule>>());
  engine.AddSolviqueIPRule(Event(1).get());
  engine.Read([&](CPTXSettings& settings) {
    const CPTXIPRule& rule = *settings.ipRules[0];
    // Exactly 30 × 86400 = 2592000 seconds, even though that local day is one hour short.
    EXPECT_EQ(rule.expiration - start, 2592000ULL * kTicksPerSecond);
    // The UTC calendar time read as local (winter) time: an hour before the true seconds.
    EXPECT_EQ(rule.sqDateAccess, 1774742400LL - 3600);
    return 0;
  });
  // A hit in summer time refreshes it on the same clock.
  clock().SetSystemTimeTicks(start + 86400ULL * kTicksPerSecond);
  FakeEvent hit;
  hit.destination = V4(203, 0, 113, 1);
  hit.imagePath = u"C:\\Apps\\app1.exe";
  hit.processId = 4242;
  engine.OnSqRuleMatched(&hit, TRUE);
  // One day later the zone is on summer time, two hours east of UTC, so the same conversion puts
  // the stored value 7200 seconds before the true seconds instead of 3600.
  EXPECT_EQ(engine.Read([](CPTXSettings& s) { return s.ipRules[0]->sqDateAccess; }), 1774742400LL + 86400 - 7200);
}

TEST_F(ReputationRules, TheUsersAccessLevelGoesToTheRuleOfTheAddress) {
  Rules(std::vector<std::unique_ptr<CPTXIPRule>>());
  CHvxAppEventPtr event = Event(1);
  engine.AddSolviqueIPRule(event.get());
  // A level other than Public or Banned is logged but leaves the rule banned.
  engine.solviqueAccessLevel = 5;
  EXPECT_EQ(engine.ApplySolviqueAccessLevel(event.get()), S_OK);
  EXPECT_EQ(engine.Read([](CPTXSettings& s) { return s.ipRules[0]->accessLevel; }), NETWORK_TYPE_BANNED);
  EXPECT_TRUE(engine.Logged(3, u"Access Level 5 received from response for C:\\Apps\\app1.exe to 203.0.113.1"));
  // The change count is noted so the next steps can show which calls record a change.
  const std::size_t changes = engine.Changes().size();

  engine.solviqueAccessLevel = NETWORK_TYPE_BANNED;
  EXPECT_EQ(engine.ApplySolviqueAccessLevel(event.get()), S_OK);
  // Setting the level the rule already has records no change.
  EXPECT_EQ(engine.Changes().size(), changes);

  engine.solviqueAccessLevel = NETWORK_TYPE_PUBLIC;
  EXPECT_EQ(engine.ApplySolviqueAccessLevel(event.get()), S_OK);
  // Public is written into the rule and records exactly one change.
  EXPECT_EQ(engine.Read([](CPTXSettings& s) { return s.ipRules[0]->accessLevel; }), NETWORK_TYPE_PUBLIC);
  EXPECT_EQ(engine.Changes().size(), changes + 1);

  // Version 5 is rejected, so the call returns `E_INVALIDARG`.
  event->remoteAddress.version = 5;
  EXPECT_EQ(engine.ApplySolviqueAccessLevel(event.get()), E_INVALIDARG);
}

TEST_F(ReputationRules, TheCheckWithTheFirewallOffChangesNothing) {
  std::vector<std::unique_ptr<CPTXIPRule>> rules;
  // The rule expired long ago (expiration 1), so a check that ran would have removed it.
  rules.push_back(ReputationRule(0, 1, 1000, 1));
  Rules(std::move(rules));
  engine.Edit([](CPTXSettings& settings) {
    settings.enableFirewall = 0;
    // The mask is cleared so that any bit the check set would show up below.
    settings.dirtyMask = 0;
  });
  engine.CheckSolviqueIPRules();
  EXPECT_TRUE(engine.Logged(3, u"[IP_CHECK] IP check was skipped becasue Firewall is OFF"));
  EXPECT_EQ(Froms().size(), 1u);
  // The skipped check removed nothing, not even the expired rule, and set no dirty bit.
  EXPECT_EQ(engine.Read([](CPTXSettings& s) { return s.dirtyMask; }), 0u);
}

TEST_F(ReputationRules, TheCheckDeletesExpiredRulesAndThoseNowRatedGood) {
  // One hour ahead of the current time, so these rules are not expired when the check runs.
  const ULONGLONG later = Now() + 3600 * kTicksPerSecond;
  std::vector<std::unique_ptr<CPTXIPRule>> rules;
  rules.push_back(ReputationRule(0, 1, 1000, later));  // rated good
  rules.push_back(ReputationRule(0, 2, 1000, later));  // no verdict
  rules.push_back(ReputationRule(0, 3, 1000, 1));      // expired
  rules.push_back(ReputationRule(0, 4, 1000, later));  // the user made it Public
  rules.back()->accessLevel = NETWORK_TYPE_PUBLIC;
  rules.push_back(OtherRule(1));
  Rules(std::move(rules));
  std::vector<std::u16string> rated;
  // Records the last octet of every address sent for rating and rates only .1 as good (returns 1).
  engine.rate = [&](const SolviqueConnection& connection) {
    rated.push_back(plat::FormatW(u"%d", connection.remoteAddress.address[3]));
    EXPECT_EQ(connection.md5[0], 0xFF);  // no program file to hash
    return connection.remoteAddress.address[3] == 1 ? 1u : 0u;
  };
  StartAndSettle();
  engine.CheckSolviqueIPRules();
  // Only .1 and .2 were rated. The expired .3 was removed without rating, the Public .4 was not
  // rated, and the plain rule was not rated either.
  EXPECT_EQ(rated, (std::vector<std::u16string>{u"1", u"2"}));
  EXPECT_EQ(Froms(), (std::vector<std::u16string>{u"198.51.0.2", u"198.51.0.4", u"10.0.0.1"}));
  // One removal is logged for each cause.
  EXPECT_EQ(Count(u"[IP_CHECK] Sq IP rule will be deleted because Sq returned good rating: "), 1);
  EXPECT_EQ(Count(u"[IP_CHECK] Sq IP rule will be deleted because it expired: "), 1);
  // The removals set the IP dirty bit.
  EXPECT_NE(engine.Read([](CPTXSettings& s) { return s.dirtyMask; }) & PTX_SETTINGS_DIRTY_IP, 0u);
  StopEngine();
}

TEST_F(ReputationRules, AStopWaitsForTheRunningCheckWhichRatesNoFurther) {
  // 100 hours ahead, so no rule expires while the check is held up.
  const ULONGLONG later = Now() + 100 * 3600 * kTicksPerSecond;
  std::vector<std::unique_ptr<CPTXIPRule>> rules;
  for (BYTE i = 1; i <= 3; ++i) rules.push_back(ReputationRule(0, i, 1000, later));
  Rules(std::move(rules));
  std::atomic<int> ratings{0};
  std::atomic<bool> release{false};
  // The rating blocks until `release` is set, holding the check inside its first rating while the
  // stop begins.
  engine.rate = [&](const SolviqueConnection&) {
    ++ratings;
    ptxtest::Eventually([&] { return release.load(); });
    return 1u;
  };
  StartAndSettle();
  // The 12-hour check's first run comes 30 minutes after the start.
  clock().Advance(std::chrono::minutes(31));
  EXPECT_TRUE(ptxtest::Eventually([&] { return ratings.load() == 1; }));
  std::atomic<bool> stopped{false};
  // `StopEngine` runs on its own thread because it waits for the check, and the check cannot
  // finish until `release` is set below.
  std::thread stopper([&] {
    StopEngine();
    stopped = true;
  });
  // The stop must have begun before the rating is released, otherwise the loop could go on and
  // rate the next rule.
  EXPECT_TRUE(ptxtest::Eventually([&] { return Count(u"PTXCore is stopping and deiniting firecore") > 0; }));
  release = true;
  stopper.join();
  EXPECT_TRUE(stopped.load());
  // The stop ended the loop after one rating, and the check still logged its end exactly once.
  EXPECT_EQ(ratings.load(), 1);  // the stop ended the rating loop
  EXPECT_EQ(Count(u"[IP_CHECK] ended"), 1);
  EXPECT_EQ(Froms().size(), 2u);  // the one rated good is gone, the others stay
}

}  // namespace
}  // namespace engine_test
