// What the tests of the bus library share: the callbacks a test hands the bus, which
// record what they were called with, and a machine root with the bus installed, in
// in-process mode or with a broker.
#pragma once

#include <messagebus/participant.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/message_bus.h>
#include <ptxtest/patience.h>
#include <ptxtest/subreaper.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace bustest {

using Header = std::array<std::uint8_t, msgbus::kHeaderSize>;

std::uint64_t Field(const Header& header, std::size_t offset, std::size_t size);

// What a callback was called with, in order; told with the lock held, so that a test
// that has seen an item may let the records go.
template <class Item>
class Records {
 public:
  void Add(Item item) {
    std::lock_guard guard(lock_);
    items_.push_back(std::move(item));
    changed_.notify_all();
  }
  std::vector<Item> Items() const {
    std::lock_guard guard(lock_);
    return items_;
  }
  // Whether `count` items came within kPatience.
  bool Await(std::size_t count) const {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, ptxtest::kPatience, [&] { return items_.size() >= count; });
  }

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<Item> items_;
};

// What a subscription received. `during` runs inside each delivery, on the bus's thread.
struct Delivered {
  Header header{};
  std::u16string name;
  std::u16string source;
  std::u16string payload;
  std::thread::id thread;
};
class Inbox : public Records<Delivered> {
 public:
  static DWORD Deliver(void* context, const void* header, LPCWSTR name, LPCWSTR source, LPCWSTR payload);
  std::function<void(const Delivered&)> during;
};

// What a reply trampoline was called with.
struct Answered {
  std::uint64_t index = 0;
  DWORD status = 0;
  bool header = false;
  std::u16string payload;
};
class Answers : public Records<Answered> {
 public:
  static DWORD Reply(void* context, ULONGLONG index, const void* header, LPCWSTR name, LPCWSTR source,
                     LPCWSTR payload, DWORD status);
  std::function<void()> during;
};

// A header as the product makes it: version 2, no flags, the session extension.
Header NewHeader();

// What the machine's log holds.
std::string SystemLog();

enum class Mode { kInProcess, kBroker };

// A machine root with the bus installed and its table loaded; in broker mode the brokers
// the test starts are ended with it.
class BusTest : public ptxtest::MachineTest {
 protected:
  explicit BusTest(Mode mode);

  const msgbus::FunctionTable& table() const { return *library_->table(); }
  msgbus::BusHandle Open();
  // Callbacks' records that live until the handles are closed, after the test's body.
  Inbox& NewInbox();
  Answers& NewAnswers();
  // Lists the echo participant (answers "Echo.Request") for the bus to host.
  void ListEchoParticipant();

 private:
  ptxtest::Subreaper adopted_;
  std::deque<Inbox> inboxes_;
  std::deque<Answers> answers_;
  std::optional<ptxtest::InProcessBus> inProcess_;
  std::optional<ptxtest::BusLibrary> library_;

 protected:
  std::vector<msgbus::BusHandle> handles_;

 public:
  ~BusTest() override;
};

}  // namespace bustest
