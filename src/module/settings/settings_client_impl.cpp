/*
 * Client side of the settings manager on the message bus. Each request builds a message from a
 * JSON payload with the module's sender name and sends it through the bus with a timeout.
 * readReply then checks the reply status, checks that the settings manager sent it and parses its
 * JSON. The single-property and batch operations then check the names and statuses inside.
 * Incoming notices go through ReadNotice the same way before a caller's callback gets the property
 * name, or the name and value.
 */
#include "module/settings/settings_client_impl.h"
#include "module/settings/settings_fields.h"

#include "messagebus/client/message_bus_client.h"
#include "messagebus/client/message_sender.h"
#include "messagebus/client/module_status.h"
#include "shared/logging/logging.h"

#include <stdexcept>

namespace Tavin {
namespace {

constexpr char16_t kSettingsClientFile[] = u"SettingsManagerClient";

// Whether the settings manager sent `message` (a reply or a notice), as the bus says.
bool FromSettingsManager(const Message& message, const char16_t* function) {
  // Passes this file's log source, the calling function and a description of the expected sender
  // to TakenFrom.
  return TakenFrom(message, BusStamp::kSettingsManager, kSettingsClientFile, function, u"the settings manager's");
}

}  // namespace

// Without a bus given, the client makes a MessageBusClient of its own. A bus that is passed in is
// shared with the caller.
SettingsManagerClient::Impl::Impl(std::shared_ptr<MessageBus> bus)
    : m_bus(bus ? std::move(bus) : std::make_shared<MessageBusClient>()) {}

bool SettingsManagerClient::Impl::exchange(const char16_t* function, const char16_t* messageName,
                                           const JSONFormatter& payload, const char16_t* requestFailure, bool list,
                                           Timeout timeout, JSONFormatter& reply, DWORD* status) {
  // createMessage can return null; then no request is made and the status is
  // MODULE_STATUS_NO_MEMORY.
  const std::shared_ptr<Message> message = createMessage(messageName, settings_fields::kSender, payload.serialize());
  std::shared_ptr<Reply> answer;
  const DWORD made = message ? m_bus->request(message, answer, static_cast<std::uint64_t>(timeout.count()))
                             : MODULE_STATUS_NO_MEMORY;
  // The bus status goes to the caller when asked, on success too, before the reply is read.
  if (status != nullptr) *status = made;
  // A success status with no reply is treated as a failed request. The log shows the status name
  // and number through the two format slots of `requestFailure`.
  if (made != MODULE_STATUS_SUCCESS || !answer) {
    ETW_LOG(2, kSettingsClientFile, function, requestFailure, ModuleStatusName(made), made);
    return false;
  }
  // Both readers do the same checks; `list` only selects the wording of their logs.
  return list ? getSettingPropertyResponseList(function, answer, reply)
              : getSettingPropertyResponse(function, answer, reply);
}

bool SettingsManagerClient::Impl::readReply(const char16_t* function, const std::shared_ptr<Reply>& reply,
                                            JSONFormatter& object, bool list) {
  const DWORD status = reply->getStatus();
  // The reply status is checked in order: timed out, then invalid, then anything other than
  // received. Each case has its own log.
  if (status == kReplyTimedOut) {
    ETW_LOG(2, kSettingsClientFile, function,
            list ? u"Property list request timed out. Returning." : u"Property request timed out. Returning.");
    return false;
  }
  if (status == kReplyInvalid) {
    ETW_LOG(2, kSettingsClientFile, function,
            list ? u"Property list request failed with DATA_ERROR. Returning."
                 : u"Property request failed with DATA_ERROR. Returning.");
    return false;
  }
  if (status != kReplyReceived) {
    ETW_LOG(2, kSettingsClientFile, function,
            list ? u"Property list request failed on wait() with unknown error."
                 : u"Property request failed on wait() with unknown error.");
    return false;
  }
  const std::shared_ptr<Message> message = reply->getMessage();
  // A reply whose message is not from the settings manager fails here. A missing message falls
  // through to the parse-failure log below.
  if (message && !FromSettingsManager(*message, function)) return false;
  if (!message || !object.parse(message->payload())) {
    ETW_LOG(2, kSettingsClientFile, function, u"Failed to parse settings manager response message. Returning.");
    return false;
  }
  return true;
}

bool SettingsManagerClient::Impl::getSettingPropertyResponse(const char16_t* function,
                                                             const std::shared_ptr<Reply>& reply,
                                                             JSONFormatter& object) {
  return readReply(function, reply, object, false);
}

bool SettingsManagerClient::Impl::getSettingPropertyResponseList(const char16_t* function,
                                                                 const std::shared_ptr<Reply>& reply,
                                                                 JSONFormatter& object) {
  return readReply(function, reply, object, true);
}

bool SettingsManagerClient::Impl::verifyPropertyName(const char16_t* function, const std::u16string& expected,
                                                     const JSONFormatter& reply) {
  std::u16string name;
  if (!reply.getString(settings_fields::kName, name)) {
    ETW_LOG(2, kSettingsClientFile, function, u"Failed to read settings manager response property name.");
    return false;
  }
  // The reply must name the very property asked for, compared exactly, case included.
  if (name != expected) {
    ETW_LOG(2, kSettingsClientFile, function,
            u"Response property name (%ls) does not match expected property name (%ls).", name.c_str(),
            expected.c_str());
    return false;
  }
  return true;
}

bool SettingsManagerClient::Impl::getPropertyValue(const char16_t* function, const JSONFormatter& reply,
                                                   std::u16string& value) {
  bool status = false;
  if (!reply.getBool(settings_fields::kStatus, status)) {
    ETW_LOG(2, kSettingsClientFile, function, u"Failed to read settings manager response status.");
    return false;
  }
  // A false status ends the read without a log. The value is read only when the status is true.
  if (!status) return false;
  if (!reply.getString(settings_fields::kValue, value)) {
    ETW_LOG(2, kSettingsClientFile, function, u"Failed to read settings manager response value.");
    return false;
  }
  return true;
}

// Runs the conversion and turns its exceptions into false. invalid_argument and out_of_range are
// logged; any other exception is swallowed without a log.
bool SettingsManagerClient::Impl::tryConvert(const char16_t* function, const std::function<void()>& conversion) {
  try {
    conversion();
    return true;
  } catch (const std::invalid_argument&) {
    ETW_LOG(2, kSettingsClientFile, function, u"Conversion failed due to invalid arguments.");
  } catch (const std::out_of_range&) {
    ETW_LOG(2, kSettingsClientFile, function, u"Conversion failed, out of range for destination type.");
  } catch (...) {
  }
  return false;
}

// Sets one property: an exchange with the single-reply reader, then the name check, then the
// status, which must be present and true.
bool SettingsManagerClient::Impl::setProperty(const JSONFormatter& payload, Timeout timeout) {
  constexpr char16_t kFunction[] = u"Tavin::SettingsManagerClient::Impl::setProperty";
  JSONFormatter reply;
  if (!exchange(kFunction, u"SETTINGS_MANAGER_SET_PROPERTY", payload,
                u"Failed to make set property request. Error code: %ls(%lu)", false, timeout, reply))
    return false;
  std::u16string name;
  // The name is taken from the payload just sent, so the reply is checked against the property
  // this call asked to set.
  payload.getString(settings_fields::kName, name);
  if (!verifyPropertyName(kFunction, name, reply)) return false;
  bool status = false;
  // Unlike getPropertyValue, a false status here is logged.
  if (!reply.getBool(settings_fields::kStatus, status)) {
    ETW_LOG(2, kSettingsClientFile, kFunction, u"Failed to read settings manager response status.");
    return false;
  }
  if (!status) {
    ETW_LOG(2, kSettingsClientFile, kFunction, u"Settings Manager failed to set property value.");
    return false;
  }
  return true;
}

// The batch set reads its reply with the list reader.
bool SettingsManagerClient::Impl::sendSetPropertiesRequest(const JSONFormatter& payload, JSONFormatter& reply,
                                                           Timeout timeout) {
  return exchange(u"Tavin::SettingsManagerClient::Impl::sendSetPropertiesRequest",
                  u"SettingsManager.SetProperties.Request", payload,
                  u"Failed to make set properties request. Error code: %ls(%lu)", true, timeout, reply);
}

SettingsManager::ResultMap SettingsManagerClient::Impl::setProperties(const ValueMap& values, bool isVolatile,
                                                                      Timeout timeout) {
  constexpr char16_t kFunction[] = u"Tavin::SettingsManagerClient::Impl::setProperties";
  ResultMap results;
  JSONFormatter payload;
  // Every name starts as false, so a name the reply never answers, or answers badly, stays false.
  // An empty map still sends a request and returns an empty result.
  for (const auto& [name, value] : values) {
    results[name] = false;
    JSONFormatter entry;
    entry.setString(settings_fields::kName, name);
    entry.setString(settings_fields::kValue, value);
    entry.setBool(settings_fields::kVolatile, isVolatile);
    // All values go out in one request, as objects appended to the payload's properties array,
    // each carrying the same volatile flag.
    payload.appendObject(settings_fields::kProperties, entry);
  }
  JSONFormatter reply;
  // If the request or its reply fails, every name comes back false.
  if (!sendSetPropertiesRequest(payload, reply, timeout)) {
    ETW_LOG(4, kSettingsClientFile, kFunction, u"Failed to set properties. Unable to make request.");
    return results;
  }
  std::vector<JSONFormatter> responses;
  // A reply without a responses array also leaves every name false.
  if (!reply.getObjectArray(settings_fields::kResponses, responses)) {
    ETW_LOG(4, kSettingsClientFile, kFunction, u"Failed to set properties. Unable to parse responses.");
    return results;
  }
  // Responses are matched by name, and names that were not asked for are logged and ignored. A
  // result is only ever raised to true, so a name answered twice ends true if any of its answers
  // succeeded.
  for (const JSONFormatter& response : responses) {
    std::u16string name;
    if (!response.getString(settings_fields::kName, name)) {
      ETW_LOG(2, kSettingsClientFile, kFunction, u"Failed to read settings property response name.");
      continue;
    }
    const auto result = results.find(name);
    if (result == results.end()) {
      ETW_LOG(2, kSettingsClientFile, kFunction, u"Received unexpected setting property response. Name: %ls.",
              name.c_str());
      continue;
    }
    bool status = false;
    if (!response.getBool(settings_fields::kStatus, status)) {
      ETW_LOG(2, kSettingsClientFile, kFunction,
              u"Failed to read settings manager response status. Property Name: %ls", name.c_str());
    } else if (!status) {
      ETW_LOG(2, kSettingsClientFile, kFunction, u"Settings Manager failed to set property value. Property Name: %ls",
              name.c_str());
    } else {
      result->second = true;
    }
  }
  return results;
}

// Same request path as exchange, written out here, with the remove message and the logs chosen by
// `byPrefix`.
SettingsManager::ResultMap SettingsManagerClient::Impl::removeList(const NameList& names, bool byPrefix,
                                                                   Timeout timeout) {
  const char16_t* function = byPrefix ? u"Tavin::SettingsManagerClient::removePropertiesByPrefix"
                                      : u"Tavin::SettingsManagerClient::removeProperties";
  ResultMap results;
  JSONFormatter payload;
  for (const std::u16string& name : names) {
    results[name] = false;
    JSONFormatter entry;
    entry.setString(settings_fields::kName, name);
    // Only prefix entries carry the prefix flag; plain entries omit it.
    if (byPrefix) entry.setBool(settings_fields::kIsPrefix, true);
    payload.appendObject(settings_fields::kProperties, entry);
  }
  const std::shared_ptr<Message> message =
      createMessage(u"SettingsManager.RemoveProperties.Request", settings_fields::kSender, payload.serialize());
  std::shared_ptr<Reply> answer;
  const DWORD made = message ? m_bus->request(message, answer, static_cast<std::uint64_t>(timeout.count()))
                             : MODULE_STATUS_NO_MEMORY;
  if (made != MODULE_STATUS_SUCCESS || !answer) {
    ETW_LOG(2, kSettingsClientFile, function,
            byPrefix ? u"Failed to make remove properties by prefix request. Error code: %ls(%lu)"
                     : u"Failed to make remove properties request. Error code: %ls(%lu)",
            ModuleStatusName(made), made);
    return results;
  }
  JSONFormatter reply;
  if (!getSettingPropertyResponseList(function, answer, reply)) {
    // The parse-failure log repeats the bus status, which is success at this point.
    ETW_LOG(2, kSettingsClientFile, function, u"Failed to parse remove properties response. Error code: %ls(%lu)",
            ModuleStatusName(made), made);
    return results;
  }
  std::vector<JSONFormatter> responses;
  if (!reply.getObjectArray(settings_fields::kResponses, responses)) {
    ETW_LOG(4, kSettingsClientFile, function, u"Failed to parse statuses from remove properties response.");
    return results;
  }
  for (const JSONFormatter& response : responses) {
    std::u16string name;
    if (!response.getString(settings_fields::kName, name)) {
      ETW_LOG(2, kSettingsClientFile, function, u"Failed to read settings property response name.");
      continue;
    }
    // In prefix mode, responses may name properties other than the prefixes sent, so any name is
    // accepted. A successful one is inserted into the results alongside the prefixes, which stay
    // false unless answered themselves.
    if (!byPrefix && results.count(name) == 0) {
      ETW_LOG(2, kSettingsClientFile, function, u"Received unexpected setting property. Name: %ls.", name.c_str());
      continue;
    }
    bool status = false;
    if (!response.getBool(settings_fields::kStatus, status)) {
      ETW_LOG(2, kSettingsClientFile, function, u"Failed to read settings manager response status. Property Name: %ls",
              name.c_str());
    } else if (!status) {
      ETW_LOG(2, kSettingsClientFile, function, u"Settings Manager failed to remove property. Property Name: %ls",
              name.c_str());
    } else {
      // operator[] inserts names that were not in the list, which only happens in prefix mode.
      results[name] = true;
    }
  }
  return results;
}

// ---- notices ----------------------------------------------------------------------------
namespace {

// The notice's payload parsed and its "name" read; MODULE_STATUS_DATA_ERROR (logged) else.
DWORD ReadNotice(const char16_t* function, const std::shared_ptr<Message>& message, JSONFormatter& notice,
                 std::u16string& name) {
  // Same order as readReply: the sender check first, then a null message or bad JSON, then a
  // missing name.
  if (message && !FromSettingsManager(*message, function)) return MODULE_STATUS_DATA_ERROR;
  if (!message || !notice.parse(message->payload())) {
    ETW_LOG(2, kSettingsClientFile, function, u"Failed to parse setting property data.");
    return MODULE_STATUS_DATA_ERROR;
  }
  if (!notice.getString(settings_fields::kName, name)) {
    ETW_LOG(2, kSettingsClientFile, function, u"Failed to read setting property name.");
    return MODULE_STATUS_DATA_ERROR;
  }
  return MODULE_STATUS_SUCCESS;
}

}  // namespace

DWORD SettingsManagerClient::Impl::onPropertyNotify(const std::shared_ptr<Message>& message,
                                                    const NameCallback& callback,
                                                    const std::function<bool(const std::u16string&)>& filter) {
  // With no callback the notice is not even parsed, so a malformed one still reports success.
  if (!callback) return MODULE_STATUS_SUCCESS;
  JSONFormatter notice;
  std::u16string name;
  const DWORD status = ReadNotice(u"Tavin::SettingsManagerClient::onPropertyNotify", message, notice, name);
  if (status != MODULE_STATUS_SUCCESS) return status;
  // An empty filter passes every name. A name the filter rejects is dropped, yet the notice still
  // reports success.
  if (!filter || filter(name)) callback(name);
  return MODULE_STATUS_SUCCESS;
}

DWORD SettingsManagerClient::Impl::onPropertyNotifySet(const std::shared_ptr<Message>& message,
                                                       const ValueCallback& callback) {
  constexpr char16_t kFunction[] = u"Tavin::SettingsManagerClient::onPropertyNotifySet";
  if (!callback) return MODULE_STATUS_SUCCESS;
  JSONFormatter notice;
  std::u16string name;
  const DWORD status = ReadNotice(kFunction, message, notice, name);
  if (status != MODULE_STATUS_SUCCESS) return status;
  std::u16string value;
  // A set notice must also carry a value. Without one the callback is not called and the notice is
  // a data error.
  if (!notice.getString(settings_fields::kValue, value)) {
    ETW_LOG(2, kSettingsClientFile, kFunction, u"Failed to read setting value.");
    return MODULE_STATUS_DATA_ERROR;
  }
  callback(name, value);
  return MODULE_STATUS_SUCCESS;
}

DWORD SettingsManagerClient::Impl::onPropertyNotifyDelete(const std::shared_ptr<Message>& message,
                                                          const NameCallback& callback) {
  if (!callback) return MODULE_STATUS_SUCCESS;
  JSONFormatter notice;
  std::u16string name;
  const DWORD status = ReadNotice(u"Tavin::SettingsManagerClient::onPropertyNotifyDelete", message, notice, name);
  if (status != MODULE_STATUS_SUCCESS) return status;
  // A delete notice needs only the name, and no filter applies.
  callback(name);
  return MODULE_STATUS_SUCCESS;
}

}  // namespace Tavin
