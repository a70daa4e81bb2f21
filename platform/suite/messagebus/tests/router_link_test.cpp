// A handle's link to a router in its own process: a handle whose callbacks are behind
// holds up a publisher no longer than the router's patience, and what it has no room for
// by then is dropped for it alone, and noted in the machine's log.
#include "bus_test_support.h"
#include "client_handle.h"
#include "router_link.h"

#include <ptxtest/machine_test.h>
#include <ptxtest/patience.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace {

using bustest::Inbox;

class BusRouterLink : public ptxtest::MachineTest {
 protected:
  ~BusRouterLink() override {
    Open();
    for (const auto& handle : handles_) handle->Close();
  }

  std::shared_ptr<msgbus::ClientHandle> Attach() {
    auto handle = std::make_shared<msgbus::ClientHandle>();
    handle->Start(msgbus::RouterLink::Attach(router_, nullptr, handle));
    handles_.push_back(handle);
    return handle;
  }
  static DWORD Publish(msgbus::ClientHandle& handle, const std::u16string& name, const std::u16string& payload) {
    const auto header = bustest::NewHeader();
    return handle.Publish(header.data(), name.c_str(), u"Test", payload.c_str(), false);
  }
  // A callback that waits here until the test lets it go (or gives up).
  void WaitForOpen() {
    std::unique_lock lock(gateLock_);
    gateChanged_.wait_for(lock, ptxtest::kPatience, [&] { return open_; });
  }
  void Open() {
    std::lock_guard guard(gateLock_);
    open_ = true;
    gateChanged_.notify_all();
  }

  // A router that waits for no room: what a handle cannot take at once is dropped for it.
  msgbus::Router router_{std::chrono::milliseconds(0)};
  Inbox slow_;
  Inbox quick_;

 private:
  std::mutex gateLock_;
  std::condition_variable gateChanged_;
  bool open_ = false;
  std::vector<std::shared_ptr<msgbus::ClientHandle>> handles_;
};

TEST_F(BusRouterLink, AMessageAHandleHasNoRoomForIsDroppedForItAloneAndNoted) {
  const auto slow = Attach();  // the router's handle 1
  const auto quick = Attach();
  const auto publisher = Attach();
  std::atomic<bool> entered{false};
  slow_.during = [&](const bustest::Delivered&) {
    if (!entered.exchange(true)) WaitForOpen();
  };
  ASSERT_NE(slow->Subscribe(&slow_, &Inbox::Deliver, u"Busy", false), 0u);
  ASSERT_NE(quick->Subscribe(&quick_, &Inbox::Deliver, u"Busy", false), 0u);
  ASSERT_EQ(Publish(*publisher, u"Busy", u"first"), msgbus::kSuccess);
  ASSERT_TRUE(ptxtest::Eventually([&] { return entered.load(); }));
  for (std::size_t i = 0; i < msgbus::ClientHandle::kQueuedItems; ++i)
    ASSERT_EQ(Publish(*publisher, u"Busy", u"queued"), msgbus::kSuccess);
  ASSERT_EQ(Publish(*publisher, u"Busy", u"lost"), msgbus::kSuccess);

  constexpr std::size_t kAll = msgbus::ClientHandle::kQueuedItems + 2;
  ASSERT_TRUE(quick_.Await(kAll)) << "a handle with room gets every message";
  EXPECT_EQ(quick_.Items().back().payload, u"lost");
  const std::string log = bustest::SystemLog();
  EXPECT_NE(log.find("handle 1: no room for a delivery of \"Busy\" in its callback queues by the deadline (queued: "
                     "deliveries 4096 ("),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("dropped for this handle"), std::string::npos) << log;

  Open();
  ASSERT_TRUE(slow_.Await(kAll - 1));
  const auto got = slow_.Items();
  EXPECT_EQ(got.size(), kAll - 1);
  EXPECT_EQ(got.back().payload, u"queued") << "the message it had no room for never comes";
}

}  // namespace
