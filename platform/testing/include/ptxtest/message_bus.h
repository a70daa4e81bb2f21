// The suite's message bus in tests: installed under the test's machine root as the
// installer installs it, in-process mode for tests of one process, and two participants
// a test puts on the bus (in either mode): a recorder of what is published and a replier
// that answers requests. A test program that uses the bus gets the built library and
// broker from ptx_messagebus_test_files (CMake).
#pragma once

#include <messagebus/message_bus.h>
#include <ptxtest/install_library.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ptxtest {

// The maker's shared folder, where the installer puts the bus.
inline constexpr char16_t kMessageBusFolder[] = u"C:\\Program Files (x86)\\Halvex\\Karvell";

// Puts the library (as "MessageBus.dll") and the broker ("MessageBusBroker.exe") into the
// shared folder and records it as HKLM "SOFTWARE\HALVEX\TESSEL" "Install Dir", as the
// installer does. The library's Windows path; fails the test when it cannot.
std::u16string InstallMessageBus(const std::filesystem::path& builtLibrary, const std::filesystem::path& builtBroker);

}  // namespace ptxtest

#if defined(PTX_MESSAGEBUS_LIBRARY) && defined(PTX_MESSAGEBUS_BROKER)
#include <ptxtest/build_file.h>

namespace ptxtest {

inline std::u16string InstallBuiltMessageBus() {
  return InstallMessageBus(BuildFile(PTX_MESSAGEBUS_LIBRARY), BuildFile(PTX_MESSAGEBUS_BROKER));
}

}  // namespace ptxtest
#endif

namespace ptxtest {

// In-process mode for this process while the object lives (and for the children it
// forks meanwhile): the bus routes within the process, without a broker.
class InProcessBus {
 public:
  InProcessBus();
  ~InProcessBus();
  InProcessBus(const InProcessBus&) = delete;
  InProcessBus& operator=(const InProcessBus&) = delete;

 private:
  std::optional<std::string> previous_;
};

// The bus library loaded from its Windows path, and its function table.
class BusLibrary {
 public:
  explicit BusLibrary(const std::u16string& path);
  BusLibrary(const BusLibrary&) = delete;
  BusLibrary& operator=(const BusLibrary&) = delete;

  // Null when the library or its table could not be had (the test has failed then).
  const msgbus::FunctionTable* table() const { return table_; }

 private:
  UniqueLibrary library_;
  const msgbus::FunctionTable* table_ = nullptr;
};

// One message as a participant received it.
struct BusRecord {
  std::array<std::uint8_t, msgbus::kHeaderSize> header{};
  std::u16string name;
  std::u16string source;
  std::u16string payload;

  DWORD Flags() const;
  DWORD Session() const;
};

// Records every message whose name matches `pattern` (the whole name), on a handle of its
// own.
class BusRecorder {
 public:
  BusRecorder(const msgbus::FunctionTable& table, const std::u16string& pattern = u".*");
  ~BusRecorder();
  BusRecorder(const BusRecorder&) = delete;
  BusRecorder& operator=(const BusRecorder&) = delete;

  bool Subscribed() const { return subscription_ != 0; }
  std::vector<BusRecord> Records() const;
  // The first message of that name, waited for up to kPatience.
  std::optional<BusRecord> Await(const std::u16string& name) const;
  // Whether `count` messages have come within kPatience.
  bool AwaitCount(std::size_t count) const;

 private:
  static DWORD Deliver(void* context, const void* header, LPCWSTR name, LPCWSTR source, LPCWSTR payload);

  const msgbus::FunctionTable& table_;
  msgbus::BusHandle handle_ = nullptr;
  DWORD subscription_ = 0;
  mutable std::mutex lock_;
  mutable std::condition_variable arrived_;
  std::vector<BusRecord> records_;
};

// Answers every request named `name`, on a handle of its own, with a reply made from the
// request's header (routed back to the requester) and the payload `answer` gives for the
// request's payload; the reply's name is `name` + ".Reply".
class BusReplier {
 public:
  using Answer = std::function<std::u16string(const std::u16string& payload)>;
  BusReplier(const msgbus::FunctionTable& table, const std::u16string& name, Answer answer);
  ~BusReplier();
  BusReplier(const BusReplier&) = delete;
  BusReplier& operator=(const BusReplier&) = delete;

  bool Subscribed() const { return subscription_ != 0; }
  std::size_t Answered() const { return answered_.load(); }

 private:
  static DWORD Deliver(void* context, const void* header, LPCWSTR name, LPCWSTR source, LPCWSTR payload);

  const msgbus::FunctionTable& table_;
  const std::u16string replyName_;
  const Answer answer_;
  msgbus::BusHandle handle_ = nullptr;
  DWORD subscription_ = 0;
  std::atomic<std::size_t> answered_{0};
};

}  // namespace ptxtest
