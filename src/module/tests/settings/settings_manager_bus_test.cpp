// The settings-manager client against the settings manager stand-in, which the bus hosts
// in the test's process: properties kept and volatile, lists and prefixes, and the notices
// under both naming forms.
#include "messagebus/client/message_bus_client.h"
#include "module/settings/settings_manager_client.h"
#include "module/tests/module_fixture.h"

#include <gtest/gtest.h>
#include <ptxtest/hostile_json.h>
#include <ptxtest/build_file.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/patience.h>
#include <win32/files/machine.h>

#include <fstream>
#include <mutex>
#include <sstream>

namespace module_test {
namespace {

using namespace std::chrono_literals;
using Tavin::SettingsManager;
using Tavin::SettingsManagerClient;

// Bound given to every request made through the client in these tests, so a reply that never comes
// fails its assertion instead of hanging the test.
constexpr SettingsManager::Timeout kManagerTimeout = 5000ms;

// Members are initialized in declaration order before the constructor body runs, so the bus is
// hosted in this process and the built bus is installed before the manager is installed and the
// client is fetched.
class SettingsManagerOnTheBus : public ptxtest::MachineTest {
 protected:
  SettingsManagerOnTheBus() {
    // The manager is installed before the client exists; the client fetched next is the one every
    // test uses.
    InstallSettingsManager(ptxtest::BuildFile(PTX_SETTINGS_MANAGER));
    client_ = SettingsManagerClient::getInstance();
  }

  // Reads the whole kept-properties file under the machine root as text for tests to search. A
  // missing file leaves the stream failed and the result empty, so any search then gives npos.
  std::string PropertiesFile() const {
    std::ifstream in(root() / settingsmanager::kPropertiesFile);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // What notices reached a callback, under a lock (they come on the bus's thread).
  struct Seen {
    void Add(std::u16string text) {
      std::lock_guard guard(lock);
      lines.push_back(std::move(text));
    }
    std::vector<std::u16string> Lines() {
      std::lock_guard guard(lock);
      return lines;
    }
    // True once at least `count` notices have arrived; more than `count` also passes, so tests
    // compare Lines() afterwards to check exactly what came.
    bool AwaitCount(std::size_t count) {
      return ptxtest::Eventually([&] { return Lines().size() >= count; });
    }
    std::mutex lock;
    std::vector<std::u16string> lines;
  };

  // Declared first so the in-process bus is up before everything below it, and destroyed last,
  // after the client that talks through it.
  ptxtest::InProcessBus inProcess_;
  std::u16string busPath_ = ptxtest::InstallBuiltMessageBus();
  // Declared last, so destroyed first.
  std::unique_ptr<SettingsManagerClient> client_;
};

TEST_F(SettingsManagerOnTheBus, PropertiesAreSetReadAndRemoved) {
  ASSERT_TRUE(client_);
  std::u16string value;
  // Before any set, a read of the name fails.
  EXPECT_FALSE(client_->getProperty(u"Core.A", value, kManagerTimeout)) << "not there yet";
  EXPECT_TRUE(client_->setProperty(u"Core.A", std::int32_t{17}, kManagerTimeout));
  std::int32_t number = 0;
  EXPECT_TRUE(client_->getProperty(u"Core.A", number, kManagerTimeout));
  EXPECT_EQ(number, 17);
  // Kept properties are written as strings: the int 17 appears in the file as "Core.A":"17".
  EXPECT_NE(PropertiesFile().find("\"Core.A\":\"17\""), std::string::npos) << PropertiesFile();

  EXPECT_TRUE(client_->setVolatileProperty(u"Core.V", 0.1, kManagerTimeout));
  EXPECT_TRUE(client_->getProperty(u"Core.V", value, kManagerTimeout));
  // The double 0.1 reads back as the text "0.100000".
  EXPECT_EQ(value, u"0.100000");
  EXPECT_EQ(PropertiesFile().find("Core.V"), std::string::npos) << "volatile properties stay in memory";

  EXPECT_TRUE(client_->removeProperty(u"Core.A", kManagerTimeout));
  // A second remove of a name that is already gone returns false.
  EXPECT_FALSE(client_->removeProperty(u"Core.A", kManagerTimeout)) << "already gone";
  EXPECT_FALSE(client_->getProperty(u"Core.A", value, kManagerTimeout));
}

// Any bus client may send the manager a request: one it cannot read is dropped unanswered,
// and the manager goes on serving.
TEST_F(SettingsManagerOnTheBus, HostileRequestsAreDroppedAndTheNextIsAnswered) {
  ASSERT_TRUE(client_);
  const auto peer = Tavin::MessageBusClient::getInstance();
  ASSERT_TRUE(peer);
  // Each hostile text goes out under both the upper-case request name and the dotted one; publish
  // must return 0 each time, and the set at the end shows the manager still answers.
  for (const auto& hostile : ptxtest::HostileJsonTexts())
    for (const char16_t* name : {u"SETTINGS_MANAGER_SET_PROPERTY", u"SettingsManager.SetProperties.Request"})
      EXPECT_EQ(peer->publish(Tavin::createMessage(name, u"Peer", hostile.text)), 0u) << hostile.name;
  EXPECT_TRUE(client_->setProperty(u"Core.After", std::int32_t{5}, kManagerTimeout));
  std::int32_t number = 0;
  EXPECT_TRUE(client_->getProperty(u"Core.After", number, kManagerTimeout));
  EXPECT_EQ(number, 5);
}

TEST_F(SettingsManagerOnTheBus, ListsAndPrefixesAnswerByName) {
  ASSERT_TRUE(client_);
  // The result map carries one entry per name given.
  EXPECT_EQ(client_->setProperties({{u"a.b.1", u"x"}, {u"a.b.2", u"y"}, {u"a.c", u"z"}}, kManagerTimeout),
            (SettingsManager::ResultMap{{u"a.b.1", true}, {u"a.b.2", true}, {u"a.c", true}}));
  SettingsManager::ValueMap values;
  EXPECT_EQ(client_->getProperties({u"a.c", u"missing"}, values, kManagerTimeout),
            (SettingsManager::ResultMap{{u"a.c", true}, {u"missing", false}}));
  values.clear();
  // Prefix "a.b" matches "a.b.1" and "a.b.2" but not "a.c".
  EXPECT_TRUE(client_->getPropertiesByPrefix(u"a.b", values, kManagerTimeout));
  EXPECT_EQ(values, (SettingsManager::ValueMap{{u"a.b.1", u"x"}, {u"a.b.2", u"y"}}));
  // "a.b" itself is false because no property has exactly that name.
  EXPECT_EQ(client_->removePropertiesByPrefix(SettingsManager::NameList{u"a.b"}, kManagerTimeout),
            (SettingsManager::ResultMap{{u"a.b", false}, {u"a.b.1", true}, {u"a.b.2", true}}))
      << "the stand-in answers a prefix with the names it removed";
  // "a.b.1" was already removed by the prefix call, so it is false here.
  EXPECT_EQ(client_->removeProperties({u"a.c", u"a.b.1"}, kManagerTimeout),
            (SettingsManager::ResultMap{{u"a.c", true}, {u"a.b.1", false}}));
}

// Prefixes with characters that mean something in a pattern subscribe, reach only the
// names that begin with them, and unsubscribe cleanly.
TEST_F(SettingsManagerOnTheBus, PrefixNoticesFollowOnlyTheirOwnNames) {
  ASSERT_TRUE(client_);
  Seen sets;
  Seen deletes;
  // The dot would match any character if used as a pattern, and "(" would open a group.
  for (const char16_t* prefix : {u"a.b", u"x(y"}) {
    ASSERT_TRUE(client_->subscribeNotifySet(
        [&](const std::u16string& name, const std::u16string& value) { sets.Add(name + u"=" + value); }, prefix));
    ASSERT_TRUE(client_->subscribeNotifyDelete([&](const std::u16string& name) { deletes.Add(name); }, prefix));
  }
  // Only "a.b.1" and "x(y)" begin literally with a subscribed prefix. "aXb.1" would match "a.b"
  // only if the dot were a wildcard, "xy" lacks the parenthesis, and "a.c" differs after "a.".
  for (const char16_t* name : {u"aXb.1", u"a.b.1", u"x(y)", u"xy", u"a.c"})
    ASSERT_TRUE(client_->setProperty(name, std::u16string(u"v"), kManagerTimeout));
  ASSERT_TRUE(client_->removeProperty(u"a.b.1", kManagerTimeout));
  // Removing "aXb.1" must not reach the delete callback.
  ASSERT_TRUE(client_->removeProperty(u"aXb.1", kManagerTimeout));
  // These waits only show that enough notices came; the exact lists are checked at the end, once
  // the marker shows delivery is done.
  ASSERT_TRUE(sets.AwaitCount(2));
  ASSERT_TRUE(deletes.AwaitCount(1));

  // Unsubscribed, a further set reaches nobody; a marker subscription shows the bus has
  // delivered everything set before it.
  for (const char16_t* prefix : {u"a.b", u"x(y"}) {
    EXPECT_TRUE(client_->unsubscribeNotifySet(prefix));
    EXPECT_TRUE(client_->unsubscribeNotifyDelete(prefix));
  }
  Seen marker;
  ASSERT_TRUE(client_->subscribeNotifySet(
      [&](const std::u16string& name, const std::u16string&) { marker.Add(name); }, u"marker"));
  // "a.b.2" begins with "a.b", so it would reach `sets` if the unsubscribe had not taken.
  ASSERT_TRUE(client_->setProperty(u"a.b.2", std::u16string(u"late"), kManagerTimeout));
  ASSERT_TRUE(client_->setProperty(u"marker", std::u16string(u"m"), kManagerTimeout));
  ASSERT_TRUE(marker.AwaitCount(1));
  EXPECT_EQ(sets.Lines(), (std::vector<std::u16string>{u"a.b.1=v", u"x(y)=v"}));
  EXPECT_EQ(deletes.Lines(), std::vector<std::u16string>{u"a.b.1"});
}

TEST_F(SettingsManagerOnTheBus, PropertyNoticesComeUnderTheSharedNames) {
  ASSERT_TRUE(client_);
  Seen set;
  Seen removed;
  // The set callback is filtered to "Core.P". The removed callback is given no name, yet it still
  // receives the removal of "Core.Q".
  ASSERT_TRUE(client_->subscribePropertySet([&](const std::u16string& name) { set.Add(name); }, u"Core.P"));
  ASSERT_TRUE(client_->subscribePropertyRemoved([&](const std::u16string& name) { removed.Add(name); }));
  // Setting "Core.Q" must not reach the "Core.P" subscriber.
  ASSERT_TRUE(client_->setProperty(u"Core.Q", true, kManagerTimeout));
  ASSERT_TRUE(client_->setProperty(u"Core.P", true, kManagerTimeout));
  ASSERT_TRUE(client_->removeProperty(u"Core.Q", kManagerTimeout));
  ASSERT_TRUE(set.AwaitCount(1));
  ASSERT_TRUE(removed.AwaitCount(1));
  EXPECT_EQ(set.Lines(), std::vector<std::u16string>{u"Core.P"});
  EXPECT_EQ(removed.Lines(), std::vector<std::u16string>{u"Core.Q"});
}

// A notice callback that reads a property through the same client: the reply comes on the
// client's reply path, not through the delivery that waits for it.
TEST_F(SettingsManagerOnTheBus, ARequestMadeInsideANoticeCallbackCompletes) {
  ASSERT_TRUE(client_);
  // This set comes before the subscription, so the callback never sees the "0".
  ASSERT_TRUE(client_->setProperty(u"Core.Protection.IgnoreFirewall", std::u16string(u"0"), kManagerTimeout));
  Seen read;
  ASSERT_TRUE(client_->subscribePropertySet(
      [&](const std::u16string& name) {
        std::u16string value;
        // The read blocks inside the callback until its reply arrives; "failed" records a read
        // that did not complete.
        read.Add(client_->getProperty(name, value, kManagerTimeout) ? value : u"failed");
      },
      u"Core.Protection.IgnoreFirewall"));
  // Only this change reaches the callback, which reads back "1".
  ASSERT_TRUE(client_->setProperty(u"Core.Protection.IgnoreFirewall", std::u16string(u"1"), kManagerTimeout));
  ASSERT_TRUE(read.AwaitCount(1));
  EXPECT_EQ(read.Lines(), std::vector<std::u16string>{u"1"});
}

TEST_F(SettingsManagerOnTheBus, KeptPropertiesOutliveTheManager) {
  ASSERT_TRUE(client_);
  ASSERT_TRUE(client_->setProperty(u"Core.Kept", std::u16string(u"k"), kManagerTimeout));
  ASSERT_TRUE(client_->setVolatileProperty(u"Core.Gone", std::u16string(u"g"), kManagerTimeout));
  client_.reset();  // the last handle closes: in-process mode stops its participants
  // A fresh client after the reset: "Core.Kept" must come back from the file, while "Core.Gone"
  // lived only in memory.
  client_ = SettingsManagerClient::getInstance();
  ASSERT_TRUE(client_);
  std::u16string value;
  EXPECT_TRUE(client_->getProperty(u"Core.Kept", value, kManagerTimeout));
  EXPECT_EQ(value, u"k");
  EXPECT_FALSE(client_->getProperty(u"Core.Gone", value, kManagerTimeout));
}

}  // namespace
}  // namespace module_test
