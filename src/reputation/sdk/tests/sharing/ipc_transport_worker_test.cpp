// The sharing pipe's worker when its loop fails after a callback asked it to stop: the
// owner still hears of every client's end (events 2 and 3), so that it can free what it
// keeps for each, and the stop reports the callback's value.
#include <windows.h>

#include <ptxtest/machine_test.h>
#include <ptxtest/patience.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "reputation/sdk/sharing/sq_ipc_transport.h"
#include "reputation/sdk/sharing/sq_ipc_transport_record.h"
#include "reputation/sdk/tests/sharing/sharing_pipe_client.h"

namespace {

struct Seen {
  std::uint32_t type;
  std::uint32_t status;
  std::uint32_t reason;
};

// An owner that stops the transport from the first client's connected event and, in the
// same call, takes away the path of further instances: the worker's next step (a new
// listener) fails, ending its loop as a failure.
class FailingOwner {
 public:
  sq_ipc_transport_config Config() {
    sq_ipc_transport_config config{};
    sq_ipc_transport_config_set_defaults(&config);
    config.callback = Callback;
    config.user_data = this;
    return config;
  }
  bool WaitForStop() {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, ptxtest::kPatience, [&] {
      return !events_.empty() && events_.back().type == SQ_IPC_TRANSPORT_EVENT_STOPPED;
    });
  }
  std::vector<Seen> Events() {
    std::lock_guard guard(lock_);
    return events_;
  }

 private:
  static std::uint32_t Callback(sq_ipc_transport_context* context, std::uint32_t type, std::uint32_t status,
                                sq_ipc_transport_callback_data* data, void* user) {
    auto& self = *static_cast<FailingOwner*>(user);
    std::uint32_t answer = 0;
    std::uint32_t reason = 0;
    if (type == SQ_IPC_TRANSPORT_EVENT_CLIENT_CONNECTED) {
      context->pipePath.clear();  // the worker waits in this call: nothing else reads it
      answer = 7;
    } else if (type == SQ_IPC_TRANSPORT_EVENT_CLIENT_DISCONNECTED) {
      reason = static_cast<sq_ipc_transport_callback_datatype_client_disconnected*>(data->data)->reason;
    } else if (type == SQ_IPC_TRANSPORT_EVENT_CLIENT_DISPOSABLE) {
      sq_ipc_transport_destroy_client(
          context, static_cast<sq_ipc_transport_callback_datatype_client_disposable*>(data->data)->client);
    }
    std::lock_guard guard(self.lock_);
    self.events_.push_back({type, status, reason});
    self.changed_.notify_all();
    return answer;
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Seen> events_;
};

using IpcTransportWorker = ptxtest::MachineTest;

TEST_F(IpcTransportWorker, ALoopFailureAfterACallbackValueStillEndsEveryClient) {
  sq_ipc_transport_global_init();
  FailingOwner owner;
  const sq_ipc_transport_config config = owner.Config();  // outlives the transport
  sq_ipc_transport_context* context = nullptr;
  ASSERT_EQ(sq_ipc_transport_context_create(&context), 1);
  // However the test ends, the worker is ended and the context freed.
  const std::unique_ptr<sq_ipc_transport_context*, void (*)(sq_ipc_transport_context**)> ended(
      &context, [](sq_ipc_transport_context** held) {
        sq_ipc_transport_process_stop(*held, 0);
        if (*held != nullptr) sq_ipc_transport_context_destroy(held);
      });
  ASSERT_EQ(sq_ipc_transport_process_start(context, &config), SQ_IPC_TRANSPORT_OK);
  {
    sharingtest::PipeClient client(sharingtest::PublishedPath());
    ASSERT_TRUE(client.connected()) << client.error();
    ASSERT_TRUE(owner.WaitForStop());
    EXPECT_TRUE(client.SeesEnd());
  }
  const std::vector<Seen> events = owner.Events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].type, SQ_IPC_TRANSPORT_EVENT_CLIENT_CONNECTED);
  EXPECT_EQ(events[1].type, SQ_IPC_TRANSPORT_EVENT_CLIENT_DISCONNECTED);
  EXPECT_EQ(events[1].reason, SQ_IPC_TRANSPORT_REASON_STOPPING);
  EXPECT_EQ(events[2].type, SQ_IPC_TRANSPORT_EVENT_CLIENT_DISPOSABLE);
  EXPECT_EQ(events[3].status, 7u) << "the callback's value";
  EXPECT_EQ(sq_ipc_transport_process_stop(context, 0), SQ_IPC_TRANSPORT_WRONG_STATE) << "failed, not stopped";
  EXPECT_TRUE(ptxtest::Eventually([] { return sharingtest::PublishedPath().empty(); }));
  EXPECT_EQ(sq_ipc_transport_context_destroy(&context), 1);
}

}  // namespace
