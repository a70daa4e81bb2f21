// What the alert tests share: message contexts of a known shape, and a test on the
// in-process bus with a second client (the peer) that plays the alert manager's part.
#pragma once

#include "alert/client/alert.h"
#include "alert/documents/alert_definition.h"
#include "alert/documents/alert_info.h"
#include "messagebus/client/message_bus_client.h"

#include <gtest/gtest.h>
#include <ptxtest/alert_manager.h>
#include <ptxtest/build_file.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/message_bus.h>
#include <ptxtest/patience.h>
#include <ptxtest/registry.h>
#include <ptxtest/unique_handle.h>
#include <win32/files/machine.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace alerttest {

// HKLM `path` made when missing, with the string value `name` = `value`.
inline void SetMachineText(const std::u16string& path, const std::u16string& name, const std::u16string& value) {
  ptxtest::UniqueKey key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr,
                            key.put(), nullptr),
            ERROR_SUCCESS);
  const auto bytes = ptxtest::Utf16Bytes(value + u'\0');
  ASSERT_EQ(RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, bytes.data(), static_cast<DWORD>(bytes.size())),
            ERROR_SUCCESS);
}

inline constexpr char16_t kKind[] = u"3DFF80CB-CE48-4519-A57E-C05A8D79375D";

// A definition with an "allow" (default) and a "block" button and one time-out action.
inline JOV::AlertDefinition TwoButtonDefinition() {
  JOV::AlertDefinition definition;
  definition.title = u"tool.exe wants to reach the network";
  definition.shortdescription = u"Allow it?";
  definition.timeout = -1;
  definition.timeoutactions = {{u"Test.Alert.Timeout", u"timed out"}};
  definition.dismissalactions = {{u"Test.Alert.Dismissal", u"dismissed"}};
  definition.actions = {{u"allow", u"Allow", {u"Test.Alert.Allow", u"allow"}, true, {}},
                        {u"block", u"Block", {u"Test.Alert.Block", u"block"}, false, {}}};
  return definition;
}

// A message context of kind kKind, `timeout` seconds, for session 1.
inline JOV::AlertInfo MessageContextFor(const JOV::AlertDefinition& definition, LONG timeout = -1) {
  return JOV::AlertInfo(kKind, 2, u"RQN", {u"Legacy"}, definition.toJson(), timeout, 1);
}

inline std::u16string StateMessage(const std::u16string& state, const std::u16string& instance) {
  return u"AlertManager.Alert." + std::u16string(kKind) + u"." + state + u"." + instance;
}

// Whether the alert's state becomes `state` within the test's patience.
inline bool Becomes(JOV::Alert& alert, LONG state) {
  return ptxtest::Eventually([&] { return alert.state() == state; });
}

inline std::shared_ptr<Tavin::MessageBus> SharedClient() {
  std::shared_ptr<Tavin::MessageBus> client = Tavin::MessageBusClient::getInstance();
  EXPECT_NE(client, nullptr);
  return client;
}

class InProcessAlertTest : public ptxtest::MachineTest {
 protected:
  // With `manager`, the alert manager stand-in is listed first, so that the bus hosts it.
  explicit InProcessAlertTest(bool manager = false)
      : library_(Install(manager)), bus_(SharedClient()), peer_(SharedClient()) {}

  // The peer answers requests `name` with a reply made by `answer` (name, payload).
  void Answer(const std::u16string& name,
              std::function<std::pair<std::u16string, std::u16string>(Tavin::Message&)> answer) {
    Tavin::MessageBus* peer = peer_.get();
    ASSERT_EQ(peer->subscribeSimple(name,
                                    [peer, answer](std::shared_ptr<Tavin::Message> request) {
                                      auto [replyName, payload] = answer(*request);
                                      return peer->publish(request->createReply(replyName, u"Peer", payload));
                                    }),
              0u);
  }
  // The peer publishes `name`.
  void Tell(const std::u16string& name) { ASSERT_EQ(peer_->publish(Tavin::createMessage(name, u"Peer", u"")), 0u); }

  static std::u16string Install(bool manager) {
    std::u16string library = ptxtest::InstallBuiltMessageBus();
#ifdef PTX_ALERT_MANAGER
    if (manager) ptxtest::InstallAlertManager(ptxtest::BuildFile(PTX_ALERT_MANAGER));
#else
    EXPECT_FALSE(manager) << "the test program does not know the alert manager";
#endif
    return library;
  }

  ptxtest::InProcessBus inProcess_;  // first: it outlives the clients
  std::u16string library_;
  std::shared_ptr<Tavin::MessageBus> bus_;
  std::shared_ptr<Tavin::MessageBus> peer_;
};

}  // namespace alerttest
