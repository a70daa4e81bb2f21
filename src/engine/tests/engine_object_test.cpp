/*
 * Checks that the recording engine registers as the process's one HIPS instance and clears it when
 * deleted through any base. It also checks that the settings accessors follow each edit.
 */
#include "engine/tests/engine_fixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace engine_test {
namespace {

TEST_F(EngineTest, TheEngineIsTheOneHipsBridgeAndLogsItsLines) {
  EXPECT_EQ(CHips::GetInstance(), static_cast<CHips*>(&engine));
  engine.Settings().enabled = 0;
  // With enabled set to 0, Init returns 0 and logs a level-3 line instead of starting.
  EXPECT_EQ(engine.CHips::Init(), 0u);
  EXPECT_TRUE(engine.Logged(3, u"[HIPS] HIPS is set to OFF by settings and won't initialize"));
}

TEST(EngineObject, DeletingThroughAnyBaseDestroysTheWholeEngine) {
  // A plain test has no fixture, so it makes its own machine root before building an engine.
  ptxtest::ScopedMachineRoot root;
  std::unique_ptr<CFireCore> asBridge(new RecordingEngine());
  EXPECT_NE(CHips::GetInstance(), nullptr);
  asBridge.reset();
  // Deleting through CFireCore runs the whole engine's destructor, which clears the HIPS instance.
  EXPECT_EQ(CHips::GetInstance(), nullptr);
  std::unique_ptr<CHips> asHips(new RecordingEngine());
  asHips.reset();
  std::unique_ptr<CPtxThread> asThread(new RecordingEngine());
  asThread.reset();
  EXPECT_EQ(CHips::GetInstance(), nullptr);
}

TEST_F(EngineTest, AccessorsReadTheSettings) {
  engine.Edit([](CPTXSettings& s) {
    s.enableFirewall = 1;
    s.enableLogging = 1;
    s.logBlockedApp = 1;
    s.logIds = 0;
    s.securityLevel = 4;
    s.learningMode = 1;
  });
  EXPECT_TRUE(engine.IsFirewallEnabled());
  EXPECT_TRUE(engine.IsLogBlockedAppEnabled());
  EXPECT_FALSE(engine.IsLogIdsEnabled());
  EXPECT_EQ(engine.GetSecurityLevel(), 4u);
  EXPECT_TRUE(engine.IsLearningModeOn());
  engine.Edit([](CPTXSettings& s) { s.enableFirewall = 0; });
  // logBlockedApp is still 1, but with the firewall off the accessor reports false.
  EXPECT_FALSE(engine.IsLogBlockedAppEnabled());
}

}  // namespace
}  // namespace engine_test
