// Tavin::SettingsManagerClient: PtxModule's client of the suite's settings manager. Every
// operation is a request on the bus with a JSON payload whose reply is awaited until the
// request's deadline (time-out plus 1000 ms), or a subscription to notice messages. No
// operation throws: failures are logged and answered as false or as false entries.
//
// The notice patterns for a name prefix are regular expressions in which the fixed text
// and the prefix stand for themselves (escaped), so "a.b" follows only names that begin
// with "a.b" and "x(y" is a prefix like any other; unsubscribing names the same pattern.
#pragma once

#include "messagebus/client/message_bus.h"
#include "module/settings/settings_manager.h"

#include <memory>

namespace Tavin {

class SettingsManagerClient : public SettingsManager {
 public:
  // A new client with a bus connection of its own; empty (the reason logged) when it
  // cannot be made.
  static std::unique_ptr<SettingsManagerClient> getInstance();

  // Talks through `bus`; an empty pointer makes a bus client of its own (which throws
  // ModuleException when the bus library cannot be had).
  explicit SettingsManagerClient(std::shared_ptr<MessageBus> bus);
  ~SettingsManagerClient() override;
  SettingsManagerClient(const SettingsManagerClient&) = delete;
  SettingsManagerClient& operator=(const SettingsManagerClient&) = delete;

  bool setProperty(const std::u16string& name, double value, Timeout timeout) override;
  bool setProperty(const std::u16string& name, std::uint32_t value, Timeout timeout) override;
  bool setProperty(const std::u16string& name, std::uint64_t value, Timeout timeout) override;
  bool setProperty(const std::u16string& name, std::int64_t value, Timeout timeout) override;
  bool setProperty(const std::u16string& name, std::int32_t value, Timeout timeout) override;
  bool setProperty(const std::u16string& name, bool value, Timeout timeout) override;
  bool setProperty(const std::u16string& name, const char16_t* value, Timeout timeout) override;
  bool setProperty(const std::u16string& name, const std::u16string& value, Timeout timeout) override;
  ResultMap setProperties(const ValueMap& values, Timeout timeout) override;

  bool setVolatileProperty(const std::u16string& name, double value, Timeout timeout) override;
  bool setVolatileProperty(const std::u16string& name, std::uint32_t value, Timeout timeout) override;
  bool setVolatileProperty(const std::u16string& name, std::uint64_t value, Timeout timeout) override;
  bool setVolatileProperty(const std::u16string& name, std::int64_t value, Timeout timeout) override;
  bool setVolatileProperty(const std::u16string& name, std::int32_t value, Timeout timeout) override;
  bool setVolatileProperty(const std::u16string& name, bool value, Timeout timeout) override;
  bool setVolatileProperty(const std::u16string& name, const char16_t* value, Timeout timeout) override;
  bool setVolatileProperty(const std::u16string& name, const std::u16string& value, Timeout timeout) override;
  ResultMap setVolatileProperties(const ValueMap& values, Timeout timeout) override;

  bool getProperty(const std::u16string& name, double& value, Timeout timeout) override;
  bool getProperty(const std::u16string& name, std::uint32_t& value, Timeout timeout) override;
  bool getProperty(const std::u16string& name, std::uint64_t& value, Timeout timeout) override;
  bool getProperty(const std::u16string& name, std::int64_t& value, Timeout timeout) override;
  bool getProperty(const std::u16string& name, std::int32_t& value, Timeout timeout) override;
  bool getProperty(const std::u16string& name, bool& value, Timeout timeout) override;
  bool getProperty(const std::u16string& name, std::u16string& value, Timeout timeout) override;
  ResultMap getProperties(const NameList& names, ValueMap& values, Timeout timeout) override;
  bool getPropertiesByPrefix(const NameList& prefixes, ValueMap& values, Timeout timeout) override;
  bool getPropertiesByPrefix(const std::u16string& prefix, ValueMap& values, Timeout timeout) override;

  bool removeProperty(const std::u16string& name, Timeout timeout) override;
  ResultMap removeProperties(const NameList& names, Timeout timeout) override;
  ResultMap removePropertiesByPrefix(const NameList& prefixes, Timeout timeout) override;
  bool removePropertiesByPrefix(const std::u16string& prefix, Timeout timeout) override;

  bool subscribePropertySet(NameCallback callback, const std::u16string& name) override;
  bool subscribePropertySet(NameCallback callback) override;
  bool subscribeNotifySet(ValueCallback callback, const std::u16string& prefix) override;
  bool unsubscribeNotifySet(const std::u16string& prefix) override;
  bool subscribeNotifyDelete(NameCallback callback, const std::u16string& prefix) override;
  bool unsubscribeNotifyDelete(const std::u16string& prefix) override;
  bool subscribePropertyRemoved(NameCallback callback, const std::u16string& name) override;
  bool subscribePropertyRemoved(NameCallback callback) override;

  // The pattern of the notices of every name that begins with `prefix`
  // ("SettingsManager.Notify.Set." or "SettingsManager.Notify.Delete." as `notice`).
  static std::u16string NoticePattern(const std::u16string& notice, const std::u16string& prefix);

  class Impl;

 private:
  std::unique_ptr<Impl> m_impl;
};

}  // namespace Tavin
