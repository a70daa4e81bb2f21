// The alert manager on its bus handle: the four requests it answers, its queue and the
// thread that shows one alert at a time to the scripted user.
#pragma once

#include "shown_alert.h"
#include "user_script.h"

#include <messagebus/message_bus.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace alertmanager {

class Manager {
 public:
  Manager(const msgbus::FunctionTable& table, msgbus::BusHandle handle, std::filesystem::path root);
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Subscribes and starts showing; false when a subscription is refused.
  bool Start();
  // Unsubscribes and ends the showing thread; what was queued is lost.
  void Stop();

 private:
  enum class WaitEnd { kTime, kAnswered, kWithdrawn, kStopped };

  static DWORD OnGetId(void* context, const void* header, LPCWSTR name, LPCWSTR source, LPCWSTR payload);
  static DWORD OnShow(void* context, const void* header, LPCWSTR name, LPCWSTR source, LPCWSTR payload);
  static DWORD OnDelete(void* context, const void* header, LPCWSTR name, LPCWSTR source, LPCWSTR payload);
  static DWORD OnStatus(void* context, const void* header, LPCWSTR name, LPCWSTR source, LPCWSTR payload);

  void Show(const void* header, const std::u16string& name, const std::u16string& payload);
  void Delete(const void* header, const std::u16string& instance);
  DWORD Reply(const void* header, const std::u16string& name, const std::u16string& payload);
  void Publish(const BusText& message);
  void PublishState(const std::u16string& kind, const std::u16string& instance, const char16_t* state);
  void Record(const std::u16string& instance, const char* what, const std::u16string& text);

  void Run();
  // Shows the alert to the user from `now` (platform milliseconds) on.
  void Present(const ShownAlert& alert, std::uint64_t now);
  // Waits until the platform clock reaches `deadline` (ms), the alert is withdrawn, the
  // manager stops or, when asking, a person has answered (into `asked`).
  WaitEnd WaitUntil(std::uint64_t deadline, bool asking, std::u16string& asked);
  void Answer(const ShownAlert& alert, UserAction action, const std::u16string& button);
  void Ask(const ShownAlert& alert);

  const msgbus::FunctionTable& table_;
  const msgbus::BusHandle handle_;
  const std::filesystem::path root_;
  std::vector<DWORD> subscriptions_;

  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<ShownAlert> queue_;
  std::optional<std::u16string> shown_;
  bool withdrawn_ = false;
  bool stop_ = false;
  std::uint64_t nextId_ = 1;

  std::mutex recordLock_;
  std::thread worker_;
};

}  // namespace alertmanager
