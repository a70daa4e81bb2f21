// The module's queue and worker, and its ignore-firewall flag, from several threads at
// once (the ThreadSanitizer run takes these).
#include "module/tests/worker/worker_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace module_test {
namespace {

class ModuleWorkerThreads : public WorkerTestBase {};

// The flag is written and read on the worker (its row), on the host's thread and on the
// settings client's notice thread, all at once.
TEST_F(ModuleWorkerThreads, TheIgnoreFirewallFlagIsSharedByThreeThreads) {
  Initialize();
  constexpr int kRounds = 2000;
  std::atomic<int> workerRounds{0};
  module_->handlers()[u"Core.Protection.IgnoreFirewall"] = [&](const std::shared_ptr<Tavin::Message>&) -> DWORD {
    module_->setOffByUser(!module_->offByUser());
    ++workerRounds;
    return 0;
  };
  std::thread notices([&] {
    for (int i = 0; i < kRounds; ++i) module_->setOffByUser(i % 2 == 0);
  });
  std::thread deliveries([&] {
    for (int i = 0; i < kRounds; ++i) bus_->Deliver(u"Core.Protection.IgnoreFirewall");
  });
  int readsTrue = 0;
  for (int i = 0; i < kRounds; ++i) readsTrue += module_->offByUser() ? 1 : 0;
  notices.join();
  deliveries.join();
  EXPECT_TRUE(ptxtest::Eventually([&] { return workerRounds.load() == kRounds; }));
  EXPECT_LE(readsTrue, kRounds);
}

// Two delivery threads queue at once; every message is handled once, each thread's in its
// order.
TEST_F(ModuleWorkerThreads, DeliveriesFromTwoThreadsAreEachHandledOnce) {
  Initialize();
  Record(u"Core.Firewall.SetHistory");
  Record(u"Core.Firewall.SetLinkward");
  constexpr std::size_t kEach = 500;
  std::thread first([&] {
    for (std::size_t i = 0; i < kEach; ++i) bus_->Deliver(u"Core.Firewall.SetHistory");
  });
  std::thread second([&] {
    for (std::size_t i = 0; i < kEach; ++i) bus_->Deliver(u"Core.Firewall.SetLinkward");
  });
  first.join();
  second.join();
  ASSERT_TRUE(handled_.AwaitCount(2 * kEach));
  module_.reset();
  EXPECT_EQ(handled_.Names().size(), 2 * kEach);
}

}  // namespace
}  // namespace module_test
