// The core's log messages as the bridge writes them.
#include "engine_double.h"

#include "shared/net/fire_address.h"
#include "shared/tests/logging/log_capture.h"

#include <ptxtest/machine_test.h>

#include <gmock/gmock.h>

#include <string>

namespace firecore_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class CoreLog : public ptxtest::MachineTest {
 protected:
  // Keeps only what CFireCore::LogV wrote, each line as "level message", so level filtering and
  // cutting can be checked as text.
  std::vector<std::string> Written() const {
    std::vector<std::string> lines;
    for (const auto& line : log_.LinesOf(u"CFireCore::LogV"))
      lines.push_back(std::to_string(line.level) + " " + line.message);
    return lines;
  }

  // Declared before bridge_, so the capture is active while the engine double is built and torn
  // down.
  ptxtest::LogCapture log_;
  EngineDouble bridge_;
};

TEST_F(CoreLog, ALongMessageIsCutAndItsPercentSignsWrittenOnce) {
  std::u16string text = u"50% of %s %d %n ";
  text.resize(3000, u'x');
  // The text goes in as a %s argument, so its own %s, %d and %n stay literal; the written line
  // keeps 2080 of its 3000 characters.
  bridge_.Log(3, u"%s", text);
  const auto lines = Written();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), 2u + 2080u);
  // "3 " plus the 16 characters of the text's prefix and the first two padding x's.
  EXPECT_EQ(lines[0].substr(0, 20), "3 50% of %s %d %n xx");
  EXPECT_THAT(bridge_.offeredLogMessages(), ElementsAre(text)) << "the engine is offered the whole message";
}

TEST_F(CoreLog, TheCoreFormatsItsMessageAndLevelsOneToFourAreWritten) {
  const struct {
    DWORD level;
    bool written;
  } cases[] = {{0, false}, {1, true}, {2, true}, {3, true}, {4, true}, {5, false}};
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    // %d and %s are filled in and %% becomes one percent sign; the level alone decides whether the
    // result is written.
    bridge_.Log(c.level, u"rule %d: 100%% of %s", 7, u"traffic");
    if (c.written) expected.push_back(std::to_string(c.level) + " rule 7: 100% of traffic");
  }
  EXPECT_EQ(Written(), expected);
}

TEST_F(CoreLog, AMessageTheEngineHandlesIsNotWritten) {
  // When the engine handles messages it still gets the formatted text, but the bridge writes
  // nothing.
  bridge_.handleLogMessages = TRUE;
  bridge_.Log(4, u"handled %d", 1);
  EXPECT_THAT(Written(), IsEmpty());
  EXPECT_THAT(bridge_.offeredLogMessages(), ElementsAre(u"handled 1"));
}

TEST_F(CoreLog, TheReputationClientLogsThroughTheBridge) {
  FireAddress address{{192, 0, 2, 1}, 4};
  // A check made before the reputation service starts allows the connection and logs why at level
  // 3 through the bridge; the direction 0 appears as outbound in that line.
  EXPECT_EQ(bridge_.Solvique().CheckCache(address, 80, 0, 6), FW_ACTION_ALLOW);
  EXPECT_THAT(Written(), ElementsAre("3 [SqSDK] Action was allowed because Sq was not started yet. IPAddress: "
                                     "192.0.2.1, port: 80, direction: outbound, protocol: 6."));
}

}  // namespace
}  // namespace firecore_test
