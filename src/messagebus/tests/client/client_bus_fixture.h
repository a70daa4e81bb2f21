// The client on the stand-in bus, installed under the test's machine root: in-process
// mode, or with a broker, where a peer client runs in a child process of its own (forked
// before this process has a client, so that it inherits no bus thread).
#pragma once

#include "messagebus/client/message_bus_client.h"

#include <ptxtest/child_process.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/message_bus.h>
#include <ptxtest/patience.h>
#include <ptxtest/subreaper.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace clienttest {

enum class Mode { kInProcess, kBroker };

inline std::string ModeName(const ::testing::TestParamInfo<Mode>& info) {
  return info.param == Mode::kInProcess ? "InProcess" : "Broker";
}

// Messages a subscriber received, waited for.
class Received {
 public:
  Tavin::Subscriber Subscriber() {
    return [this](std::shared_ptr<Tavin::Message> message) {
      // Told with the lock held: a test that has seen the message may let this go.
      std::lock_guard guard(lock_);
      messages_.push_back(std::move(message));
      changed_.notify_all();
      return DWORD{0};
    };
  }
  bool Await(std::size_t count) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, ptxtest::kPatience, [&] { return messages_.size() >= count; });
  }
  std::vector<std::shared_ptr<Tavin::Message>> Messages() {
    std::lock_guard guard(lock_);
    return messages_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<Tavin::Message>> messages_;
};

class ClientBusTest : public ptxtest::MachineTest {
 protected:
  explicit ClientBusTest(Mode mode) : mode_(mode) {
    if (mode == Mode::kInProcess) inProcess_.emplace();
    library_ = ptxtest::InstallBuiltMessageBus();
  }

  bool InProcess() const { return mode_ == Mode::kInProcess; }

  // A new client; the test fails when there is none.
  static std::unique_ptr<Tavin::MessageBus> Client() {
    auto client = Tavin::MessageBusClient::getInstance();
    EXPECT_NE(client, nullptr);
    return client;
  }

  // Runs `body` with a client of its own: in a child process with a broker (which ends it
  // with the test), else here. `body` returns whether it is ready.
  void RunPeer(const std::function<bool(Tavin::MessageBus&)>& body) {
    if (InProcess()) {
      peerClient_ = Client();
      ASSERT_TRUE(peerClient_ && body(*peerClient_));
      return;
    }
    peer_.emplace([body](const ptxtest::ChildProcess::Link& link) {
      auto client = Tavin::MessageBusClient::getInstance();
      if (client && body(*client)) link.Ready();
    });
    ASSERT_TRUE(peer_->WaitReady());
  }

  const std::u16string& LibraryPath() const { return library_; }

 private:
  Mode mode_;
  ptxtest::Subreaper adopted_;
  std::optional<ptxtest::InProcessBus> inProcess_;
  std::u16string library_;

 protected:
  std::unique_ptr<Tavin::MessageBus> peerClient_;
  std::optional<ptxtest::ChildProcess> peer_;
};

}  // namespace clienttest
