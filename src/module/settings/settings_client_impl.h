// The settings-manager client's requests and replies, behind the client.
#pragma once

#include "messagebus/json/json_formatter.h"
#include "module/settings/settings_manager_client.h"

#include <functional>

namespace Tavin {

class SettingsManagerClient::Impl {
 public:
  explicit Impl(std::shared_ptr<MessageBus> bus);

  MessageBus& bus() { return *m_bus; }

  // One request: sent, its reply awaited and parsed into `reply`. `requestFailure` is the
  // text logged when the request cannot be made (with the status name and the status);
  // `list` picks the texts of a list request. `status` gets the request's status.
  bool exchange(const char16_t* function, const char16_t* messageName, const JSONFormatter& payload,
                const char16_t* requestFailure, bool list, Timeout timeout, JSONFormatter& reply,
                DWORD* status = nullptr);

  bool setProperty(const JSONFormatter& payload, Timeout timeout);
  ResultMap setProperties(const ValueMap& values, bool isVolatile, Timeout timeout);
  bool sendSetPropertiesRequest(const JSONFormatter& payload, JSONFormatter& reply, Timeout timeout);
  bool getSettingPropertyResponse(const char16_t* function, const std::shared_ptr<Reply>& reply,
                                  JSONFormatter& object);
  bool getSettingPropertyResponseList(const char16_t* function, const std::shared_ptr<Reply>& reply,
                                      JSONFormatter& object);
  static bool verifyPropertyName(const char16_t* function, const std::u16string& expected,
                                 const JSONFormatter& reply);
  static bool getPropertyValue(const char16_t* function, const JSONFormatter& reply, std::u16string& value);
  static bool tryConvert(const char16_t* function, const std::function<void()>& conversion);

  // The removal of names or prefixes (the two differ in what the reply may name).
  ResultMap removeList(const NameList& names, bool byPrefix, Timeout timeout);

  static DWORD onPropertyNotify(const std::shared_ptr<Message>& message, const NameCallback& callback,
                                const std::function<bool(const std::u16string&)>& filter);
  static DWORD onPropertyNotifySet(const std::shared_ptr<Message>& message, const ValueCallback& callback);
  static DWORD onPropertyNotifyDelete(const std::shared_ptr<Message>& message, const NameCallback& callback);

 private:
  bool readReply(const char16_t* function, const std::shared_ptr<Reply>& reply, JSONFormatter& object, bool list);

  std::shared_ptr<MessageBus> m_bus;
};

}  // namespace Tavin
