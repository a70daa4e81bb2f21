// The module's world in a test: a bus double that records what the module asks of it
// and delivers as the bus would, and the stand-in bus with the settings manager it hosts,
// installed under the test's machine root.
#pragma once

#include "messagebus/binding/message_bus_functions.h"
#include "messagebus/client/message_bus.h"
#include "messagebus/client/module_status.h"

#include <gtest/gtest.h>
#include <messagebus/participant.h>
#include <ptxtest/install_library.h>
#include <ptxtest/message_bus.h>
#include <settingsmanager/settings_manager.h>
#include <windows.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace module_test {

// A bus that keeps subscriptions by alias, answers requests as a test scripts them, and
// delivers to its subscribers on the caller's thread.
class BusDouble : public Tavin::MessageBus {
 public:
  struct Request {
    std::u16string name;
    std::u16string payload;
    std::uint64_t timeout = 0;
    std::shared_ptr<std::promise<std::shared_ptr<Tavin::Message>>> promise;
  };
  // What a request gets: a reply payload (answered at once), or nothing (the test answers
  // through Answer, or never), or a failure status of the request itself.
  struct Script {
    std::optional<std::u16string> reply;
    DWORD requestStatus = Tavin::MODULE_STATUS_SUCCESS;
  };

  DWORD publish(const std::shared_ptr<Tavin::Message>& message) override {
    std::lock_guard guard(lock_);
    published.push_back(message);
    return Tavin::MODULE_STATUS_SUCCESS;
  }
  DWORD publishAlt(const std::shared_ptr<Tavin::Message>& message) override { return publish(message); }
  DWORD requestAsync(const std::shared_ptr<Tavin::Message>&, const Tavin::CompletionCallback&,
                     const std::uint64_t&) override {
    return Tavin::MODULE_STATUS_NOT_IMPLEMENTED;
  }
  DWORD request(const std::shared_ptr<Tavin::Message>& message, std::shared_ptr<Tavin::Reply>& reply,
                const std::uint64_t& timeout) override {
    Script next;
    Request request{message->name(), message->payload(), timeout,
                    std::make_shared<std::promise<std::shared_ptr<Tavin::Message>>>()};
    // The reply's deadline is taken before anyone is told of the request.
    auto answer = std::make_shared<Tavin::ReplyImpl>(request.promise->get_future(), timeout);
    {
      std::lock_guard guard(lock_);
      if (!scripts.empty()) {
        next = scripts.front();
        scripts.erase(scripts.begin());
      }
      if (next.reply) request.promise->set_value(Handed(u"Reply", *next.reply));
      requests.push_back(request);
    }
    requested_.notify_all();
    if (next.requestStatus != Tavin::MODULE_STATUS_SUCCESS) return next.requestStatus;
    reply = std::move(answer);
    return Tavin::MODULE_STATUS_SUCCESS;
  }
  DWORD requestAsyncAlt(const std::shared_ptr<Tavin::Message>& message, const Tavin::CompletionCallback& callback,
                        const std::uint64_t& timeout) override {
    return requestAsync(message, callback, timeout);
  }
  DWORD requestAlt(const std::shared_ptr<Tavin::Message>& message, std::shared_ptr<Tavin::Reply>& reply,
                   const std::uint64_t& timeout) override {
    return request(message, reply, timeout);
  }
  DWORD subscribe(const std::u16string& name, const std::u16string& alias, Tavin::Subscriber callback) override {
    std::lock_guard guard(lock_);
    if (const auto found = refused.find(name); found != refused.end() && found->second)
      return Tavin::MODULE_STATUS_UNSUCCESSFUL;
    subscriptions[alias].push_back({name, std::move(callback)});
    return Tavin::MODULE_STATUS_SUCCESS;
  }
  DWORD subscribeSimple(const std::u16string& name, Tavin::Subscriber callback) override {
    return subscribe(name, name, std::move(callback));
  }
  DWORD subscribeSession(const std::u16string& name, const std::u16string& alias, Tavin::Subscriber callback) override {
    return subscribe(name, alias, std::move(callback));
  }
  DWORD subscribeSessionSimple(const std::u16string& name, Tavin::Subscriber callback) override {
    return subscribe(name, name, std::move(callback));
  }
  DWORD subscribeFilter(const std::u16string& pattern, const std::u16string& alias,
                        Tavin::Subscriber callback) override {
    return subscribe(pattern, alias, std::move(callback));
  }
  DWORD subscribeFilterSimple(const std::u16string& pattern, Tavin::Subscriber callback) override {
    return subscribe(pattern, pattern, std::move(callback));
  }
  DWORD subscribeFilterSession(const std::u16string& pattern, const std::u16string& alias,
                               Tavin::Subscriber callback) override {
    return subscribe(pattern, alias, std::move(callback));
  }
  DWORD subscribeFilterSessionSimple(const std::u16string& pattern, Tavin::Subscriber callback) override {
    return subscribe(pattern, pattern, std::move(callback));
  }
  DWORD unsubscribe(const std::u16string& alias) override {
    std::lock_guard guard(lock_);
    unsubscribed.push_back(alias);
    subscriptions.erase(alias);
    return unsubscribeStatus;
  }

  // A message as this bus hands it on, stamped as the bus stamps what `sender` sent (by
  // default this very process).
  std::shared_ptr<Tavin::Message> Handed(const std::u16string& name, const std::u16string& payload) const {
    auto message = Tavin::createMessage(name, u"Test", payload);
    message->header()->SetField(36, 2, sender.kind);
    message->header()->SetField(38, 2, sender.program);
    message->header()->SetField(40, 4, sender.processId);
    return message;
  }
  Tavin::BusStamp sender{Tavin::BusStamp::kProcess, Tavin::BusStamp::kNoProgram, GetCurrentProcessId(), 0};

  // Delivers a message to the subscriptions of alias `alias` (by default its name).
  void Deliver(const std::u16string& name, const std::u16string& payload = u"{}", std::u16string alias = {}) {
    std::vector<Tavin::Subscriber> callbacks;
    {
      std::lock_guard guard(lock_);
      for (const auto& [subscribed, callback] : subscriptions[alias.empty() ? name : alias])
        callbacks.push_back(callback);
    }
    for (const auto& callback : callbacks) callback(Handed(name, payload));
  }
  // Waits until `count` requests were made.
  bool AwaitRequests(std::size_t count) {
    std::unique_lock lock(lock_);
    return requested_.wait_for(lock, std::chrono::seconds(20), [&] { return requests.size() >= count; });
  }
  std::vector<std::u16string> SubscribedNames() {
    std::lock_guard guard(lock_);
    std::vector<std::u16string> names;
    for (const auto& [alias, list] : subscriptions)
      for (const auto& [name, callback] : list) names.push_back(name);
    return names;
  }

  std::mutex lock_;
  std::condition_variable requested_;
  std::vector<Script> scripts;
  std::vector<Request> requests;
  std::vector<std::shared_ptr<Tavin::Message>> published;
  std::map<std::u16string, std::vector<std::pair<std::u16string, Tavin::Subscriber>>> subscriptions;
  std::map<std::u16string, bool> refused;
  std::vector<std::u16string> unsubscribed;
  DWORD unsubscribeStatus = Tavin::MODULE_STATUS_SUCCESS;
};

// The 35 message names the module answers, in the order of its dispatch table.
inline const std::vector<std::u16string>& ModuleMessageNames() {
  static const std::vector<std::u16string> names = {
      u"Core.Firewall.ChangeState", u"Core.Firewall.SetState", u"Core.Firewall.RefreshState",
      u"Core.Firewall.ProtectionStatusChange", u"Core.Protection.IgnoreFirewall", u"Core.Firewall.HIPS.State",
      u"Core.Firewall.UpdateTrafficController", u"Core.Firewall.RefreshTrafficController",
      u"Core.Firewall.UpdateSmartAdvice", u"Core.Firewall.RefreshSmartAdvice", u"Core.Firewall.SetHistory",
      u"Core.Firewall.RefreshHistory", u"Core.Firewall.SetIntrusionDetection",
      u"Core.Firewall.RefreshIntrusionDetection", u"Core.Firewall.AddProgramInternetConnection",
      u"Core.Firewall.EditProgramInternetConnection", u"Core.Firewall.DeleteProgramInternetConnection",
      u"Core.Firewall.RefreshProgramInternetConnection", u"Core.Firewall.AddPortsAndSystemServices",
      u"Core.Firewall.UpdatePortsAndSystemServices", u"Core.Firewall.DeletePortsAndSystemServices",
      u"Core.Firewall.RefreshPortsAndSystemServices", u"Core.Firewall.SetLinkward", u"Core.Firewall.EditLinkward",
      u"Core.Firewall.DeleteLinkward", u"Core.Firewall.RefreshLinkward", u"Core.Firewall.AddNetworkConnection",
      u"Core.Firewall.EditNetworkConnection", u"Core.Firewall.DeleteNetworkConnection",
      u"Core.Firewall.RefreshNetworkConnection", u"Core.Firewall.RestoreDefaults",
      u"Core.Firewall.RefreshDefaultSettings", u"UI_CONTAINER.DESTROY_WINDOW", u"Core.Firewall.UIClosed",
      u"Core.Firewall.UIOpened"};
  return names;
}

// A handle of the test's own on the installed bus, closed with the object.
class OpenedBus {
 public:
  explicit OpenedBus(const std::u16string& library) : bus_(library) {
    if (bus_.table() != nullptr && bus_.table()->open(&handle_) != 0) handle_ = nullptr;
  }
  ~OpenedBus() {
    if (handle_ != nullptr) bus_.table()->close(handle_);
  }
  OpenedBus(const OpenedBus&) = delete;
  OpenedBus& operator=(const OpenedBus&) = delete;
  bool Ready() const { return handle_ != nullptr; }
  const msgbus::FunctionTable& table() const { return *bus_.table(); }
  const Tavin::MessageBusFunctions* functions() const {
    return reinterpret_cast<const Tavin::MessageBusFunctions*>(bus_.table());
  }
  msgbus::BusHandle handle() const { return handle_; }

 private:
  ptxtest::BusLibrary bus_;
  msgbus::BusHandle handle_ = nullptr;
};

// The settings manager stand-in put beside the bus and listed for it to host, as the
// installer does; its Windows path.
inline std::u16string InstallSettingsManager(const std::filesystem::path& built) {
  std::u16string path = ptxtest::InstallLibrary(built, ptxtest::kMessageBusFolder, settingsmanager::kLibraryName);
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, msgbus::kParticipantsKey, 0, nullptr, 0,
                            KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(key, settingsmanager::kParticipantName, 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(path.c_str()), static_cast<DWORD>((path.size() + 1) * 2)),
            ERROR_SUCCESS);
  RegCloseKey(key);
  return path;
}

}  // namespace module_test
