/*
 * Implements SettingsManagerClient by turning each typed value into text and each call into a JSON
 * payload, which Impl sends on the bus and parses back (exchange, setProperties, removeList). The
 * typed getters go through the text getProperty and then convert inside Impl::tryConvert, so the
 * caller's variable changes only on success. List calls fill a result map with false first and
 * flip an entry to true when a matching reply item carries a usable status and value. Notices are
 * bus subscriptions, either to one fixed message filtered by exact name or to a regular expression
 * built from escaped notice text and prefix, and unsubscribing rebuilds that same expression.
 * getInstance catches every exception thrown while building the client and returns an empty
 * pointer.
 */
#include "module/settings/settings_manager_client.h"

#include "messagebus/binding/module_exception.h"
#include "messagebus/client/module_status.h"
#include "module/settings/settings_client_impl.h"
#include "module/settings/value_text.h"
#include "module/settings/settings_fields.h"
#include "shared/logging/logging.h"

#include <new>

namespace Tavin {
namespace {

// File name given to every log entry written from this file.
constexpr char16_t kClientFile[] = u"SettingsManagerClient";
// The trailing dot separates the notice stem from the property prefix that NoticePattern appends.
constexpr char16_t kSetNotice[] = u"SettingsManager.Notify.Set.";
constexpr char16_t kDeleteNotice[] = u"SettingsManager.Notify.Delete.";

// `text` standing for itself in a regular expression.
std::u16string Escaped(const std::u16string& text) {
  // Every character of kSpecial gets a backslash, so "a.b" becomes "a\.b" and "x(y" becomes
  // "x\(y", and each then matches only its literal text.
  static constexpr std::u16string_view kSpecial = u"\\^$.|?*+()[]{}-/#";
  std::u16string escaped;
  for (const char16_t c : text) {
    if (kSpecial.find(c) != std::u16string_view::npos) escaped.push_back(u'\\');
    escaped.push_back(c);
  }
  return escaped;
}

// Holds only the name field; it is the whole payload of a single get or remove, and one item of
// the properties array in list requests.
JSONFormatter NamePayload(const std::u16string& name) {
  JSONFormatter payload;
  payload.setString(settings_fields::kName, name);
  return payload;
}

// The value is already text; the volatile flag is what separates setProperty from
// setVolatileProperty.
JSONFormatter SetPayload(const std::u16string& name, const std::u16string& value, bool isVolatile) {
  JSONFormatter payload;
  payload.setString(settings_fields::kName, name);
  payload.setString(settings_fields::kValue, value);
  payload.setBool(settings_fields::kVolatile, isVolatile);
  return payload;
}

}  // namespace

// Passing nullptr makes the constructor build a bus client of its own, and that is the step that
// can throw.
std::unique_ptr<SettingsManagerClient> SettingsManagerClient::getInstance() {
  constexpr char16_t kFunction[] = u"Tavin::SettingsManagerClient::getInstance";
  // Handler order matters: bad_alloc derives from std::exception, so it must come before that
  // handler, and catch (...) last takes any other type.
  try {
    return std::make_unique<SettingsManagerClient>(nullptr);
  } catch (const ModuleException& error) {
    ETW_LOG(4, kClientFile, kFunction, u"Failed to create settings manager client. Caught ModuleException - what: %hs.",
            error.what());
  } catch (const std::bad_alloc&) {
    ETW_LOG(4, kClientFile, kFunction,
            u"Failed to create settings manager client. Caught bad_alloc - Failed to alllocate resources.");
  } catch (const std::exception& error) {
    ETW_LOG(4, kClientFile, kFunction,
            u"Faield to create setting smanager client. Caught standard exception - what: %hs.", error.what());
  } catch (...) {
    ETW_LOG(4, kClientFile, kFunction, u"Failed to create settings manager client. Caught unexpected exception.");
  }
  // Reached only after one of the handlers has logged the failure.
  return nullptr;
}

// Impl takes ownership of the bus pointer, which may still be empty at this point.
SettingsManagerClient::SettingsManagerClient(std::shared_ptr<MessageBus> bus)
    : m_impl(std::make_unique<Impl>(std::move(bus))) {}

// Defaulted here, where Impl is a complete type, because std::unique_ptr<Impl> needs the complete
// type to delete it.
SettingsManagerClient::~SettingsManagerClient() = default;

// The pattern is anchored at the start and allows any tail: notice "SettingsManager.Notify.Set."
// with prefix "a.b" gives "^SettingsManager\.Notify\.Set\.a\.b.*".
std::u16string SettingsManagerClient::NoticePattern(const std::u16string& notice, const std::u16string& prefix) {
  return u"^" + Escaped(notice) + Escaped(prefix) + u".*";
}

// ---- setting ------------------------------------------------------------------------------
bool SettingsManagerClient::setProperty(const std::u16string& name, double value, Timeout timeout) {
  // Kept doubles use FromDouble, while the volatile overload uses FromDoubleFixed.
  return setProperty(name, settings_text::FromDouble(value), timeout);
}
// The 32-bit and 64-bit unsigned overloads both go through FromUnsigned, and the signed ones both
// go through FromSigned.
bool SettingsManagerClient::setProperty(const std::u16string& name, std::uint32_t value, Timeout timeout) {
  return setProperty(name, settings_text::FromUnsigned(value), timeout);
}
bool SettingsManagerClient::setProperty(const std::u16string& name, std::uint64_t value, Timeout timeout) {
  return setProperty(name, settings_text::FromUnsigned(value), timeout);
}
bool SettingsManagerClient::setProperty(const std::u16string& name, std::int64_t value, Timeout timeout) {
  return setProperty(name, settings_text::FromSigned(value), timeout);
}
bool SettingsManagerClient::setProperty(const std::u16string& name, std::int32_t value, Timeout timeout) {
  return setProperty(name, settings_text::FromSigned(value), timeout);
}
bool SettingsManagerClient::setProperty(const std::u16string& name, bool value, Timeout timeout) {
  return setProperty(name, settings_text::FromBool(value), timeout);
}
bool SettingsManagerClient::setProperty(const std::u16string& name, const char16_t* value, Timeout timeout) {
  // A null pointer is sent as empty text, since building a std::u16string from a null pointer is
  // undefined.
  return setProperty(name, std::u16string(value != nullptr ? value : u""), timeout);
}
bool SettingsManagerClient::setProperty(const std::u16string& name, const std::u16string& value, Timeout timeout) {
  // Every typed kept overload ends here with the volatile flag set to false.
  return m_impl->setProperty(SetPayload(name, value, false), timeout);
}
SettingsManager::ResultMap SettingsManagerClient::setProperties(const ValueMap& values, Timeout timeout) {
  return m_impl->setProperties(values, false, timeout);
}

bool SettingsManagerClient::setVolatileProperty(const std::u16string& name, double value, Timeout timeout) {
  return setVolatileProperty(name, settings_text::FromDoubleFixed(value), timeout);
}
bool SettingsManagerClient::setVolatileProperty(const std::u16string& name, std::uint32_t value, Timeout timeout) {
  return setVolatileProperty(name, settings_text::FromUnsigned(value), timeout);
}
bool SettingsManagerClient::setVolatileProperty(const std::u16string& name, std::uint64_t value, Timeout timeout) {
  return setVolatileProperty(name, settings_text::FromUnsigned(value), timeout);
}
bool SettingsManagerClient::setVolatileProperty(const std::u16string& name, std::int64_t value, Timeout timeout) {
  return setVolatileProperty(name, settings_text::FromSigned(value), timeout);
}
bool SettingsManagerClient::setVolatileProperty(const std::u16string& name, std::int32_t value, Timeout timeout) {
  return setVolatileProperty(name, settings_text::FromSigned(value), timeout);
}
bool SettingsManagerClient::setVolatileProperty(const std::u16string& name, bool value, Timeout timeout) {
  return setVolatileProperty(name, settings_text::FromBool(value), timeout);
}
bool SettingsManagerClient::setVolatileProperty(const std::u16string& name, const char16_t* value, Timeout timeout) {
  return setVolatileProperty(name, std::u16string(value != nullptr ? value : u""), timeout);
}
bool SettingsManagerClient::setVolatileProperty(const std::u16string& name, const std::u16string& value,
                                                Timeout timeout) {
  // Every typed volatile overload ends here with the volatile flag set to true.
  return m_impl->setProperty(SetPayload(name, value, true), timeout);
}
SettingsManager::ResultMap SettingsManagerClient::setVolatileProperties(const ValueMap& values, Timeout timeout) {
  return m_impl->setProperties(values, true, timeout);
}

// ---- getting ------------------------------------------------------------------------------
namespace {

// Reads the text through `client` and converts it; `value` is written only on success.
template <class T>
bool GetTyped(SettingsManager& client, const std::u16string& name, T& value, SettingsManager::Timeout timeout,
              T (*convert)(const std::u16string&)) {
  // The text overload is chosen because `text` is a std::u16string, and the call is virtual, so an
  // overriding getProperty in a subclass is used.
  std::u16string text;
  if (!client.getProperty(name, text, timeout)) return false;
  // The result goes into a temporary inside the lambda and is copied to `value` only when
  // tryConvert returns true, so a failed conversion leaves the caller's variable as it was.
  T converted{};
  if (!SettingsManagerClient::Impl::tryConvert(u"Tavin::SettingsManagerClient::getProperty",
                                               [&] { converted = convert(text); }))
    return false;
  value = converted;
  return true;
}

}  // namespace

bool SettingsManagerClient::getProperty(const std::u16string& name, double& value, Timeout timeout) {
  // Each typed getter passes its converter; for example, the std::uint32_t overload uses ToUInt32.
  return GetTyped(*this, name, value, timeout, &settings_text::ToDouble);
}
bool SettingsManagerClient::getProperty(const std::u16string& name, std::uint32_t& value, Timeout timeout) {
  return GetTyped(*this, name, value, timeout, &settings_text::ToUInt32);
}
bool SettingsManagerClient::getProperty(const std::u16string& name, std::uint64_t& value, Timeout timeout) {
  return GetTyped(*this, name, value, timeout, &settings_text::ToUInt64);
}
bool SettingsManagerClient::getProperty(const std::u16string& name, std::int64_t& value, Timeout timeout) {
  return GetTyped(*this, name, value, timeout, &settings_text::ToInt64);
}
bool SettingsManagerClient::getProperty(const std::u16string& name, std::int32_t& value, Timeout timeout) {
  return GetTyped(*this, name, value, timeout, &settings_text::ToInt32);
}
bool SettingsManagerClient::getProperty(const std::u16string& name, bool& value, Timeout timeout) {
  return GetTyped(*this, name, value, timeout, &settings_text::ToBool);
}

// Succeeds only when the request is made, the reply names the same property and a value can be
// read from it; `value` is assigned after all three checks pass.
bool SettingsManagerClient::getProperty(const std::u16string& name, std::u16string& value, Timeout timeout) {
  constexpr char16_t kFunction[] = u"Tavin::SettingsManagerClient::getProperty";
  JSONFormatter reply;
  // The failure text carries %ls and %lu for the status name and the status number; `false` marks
  // a single-item request, not a list.
  if (!m_impl->exchange(kFunction, u"SETTINGS_MANAGER_GET_PROPERTY", NamePayload(name),
                        u"Failed to make get property request. Error code: %ls(%lu)", false, timeout, reply))
    return false;
  if (!Impl::verifyPropertyName(kFunction, name, reply)) return false;
  std::u16string text;
  if (!Impl::getPropertyValue(kFunction, reply, text)) return false;
  value = std::move(text);
  return true;
}

SettingsManager::ResultMap SettingsManagerClient::getProperties(const NameList& names, ValueMap& values,
                                                                Timeout timeout) {
  constexpr char16_t kFunction[] = u"Tavin::SettingsManagerClient::getProperties";
  // Every requested name starts as false, so names the reply leaves out stay false; for names
  // {"a","a","b"} the map has two keys while the payload carries three items.
  ResultMap results;
  JSONFormatter payload;
  for (const std::u16string& name : names) {
    results[name] = false;
    payload.appendObject(settings_fields::kProperties, NamePayload(name));
  }
  JSONFormatter reply;
  // Uses the same message as getPropertiesByPrefix; here no item sets isPrefix.
  if (!m_impl->exchange(kFunction, u"SettingsManager.GetProperties.Request", payload,
                        u"Failed to make get properties request. Error code: %ls(%lu)", true, timeout, reply))
    return results;
  std::vector<JSONFormatter> responses;
  // A reply without a responses array returns the map with every entry still false.
  if (!reply.getObjectArray(settings_fields::kResponses, responses)) return results;
  for (const JSONFormatter& response : responses) {
    std::u16string name;
    if (!response.getString(settings_fields::kName, name)) {
      ETW_LOG(2, kClientFile, kFunction, u"Failed to read settings property response name.");
      continue;
    }
    // Items naming a property that was not asked for are logged and skipped, so `values` never
    // gains names outside `names`.
    const auto result = results.find(name);
    if (result == results.end()) {
      ETW_LOG(2, kClientFile, kFunction, u"Received an unexpected setting property. Name: %ls.", name.c_str());
      continue;
    }
    // Status defaults to true: an item with no status field still counts when it has a value,
    // while an explicit false status skips the item.
    bool status = true;
    if (response.getBool(settings_fields::kStatus, status) && !status) continue;
    std::u16string value;
    // An item whose value cannot be read leaves its name false.
    if (!Impl::getPropertyValue(kFunction, response, value)) continue;
    result->second = true;
    // Overwrites any earlier entry for this name; other entries already in `values` are kept.
    values[name] = std::move(value);
  }
  return results;
}

// Each item is flagged isPrefix; there is no per-prefix outcome, and the reply's names are
// whatever properties matched.
bool SettingsManagerClient::getPropertiesByPrefix(const NameList& prefixes, ValueMap& values, Timeout timeout) {
  constexpr char16_t kFunction[] = u"Tavin::SettingsManagerClient::getPropertiesByPrefix";
  JSONFormatter payload;
  for (const std::u16string& prefix : prefixes) {
    JSONFormatter entry = NamePayload(prefix);
    entry.setBool(settings_fields::kIsPrefix, true);
    payload.appendObject(settings_fields::kProperties, entry);
  }
  JSONFormatter reply;
  if (!m_impl->exchange(kFunction, u"SettingsManager.GetProperties.Request", payload,
                        u"Failed to make get properties request. Error code: %ls(%lu)", true, timeout, reply))
    return false;
  std::vector<JSONFormatter> responses;
  // Without a responses array the call fails; after that it returns true even when no item yields
  // a value.
  if (!reply.getObjectArray(settings_fields::kResponses, responses)) return false;
  for (const JSONFormatter& response : responses) {
    std::u16string name;
    if (!response.getString(settings_fields::kName, name)) {
      ETW_LOG(2, kClientFile, kFunction, u"Failed to read settings property response name. Skipping");
      continue;
    }
    std::u16string value;
    // Unlike getProperties, the status field is not read here, and any named item with a readable
    // value is merged into `values`.
    if (Impl::getPropertyValue(kFunction, response, value)) values[name] = std::move(value);
  }
  return true;
}

bool SettingsManagerClient::getPropertiesByPrefix(const std::u16string& prefix, ValueMap& values, Timeout timeout) {
  // Sent as a one-item list, so it takes the same request path as the list overload.
  return getPropertiesByPrefix(NameList{prefix}, values, timeout);
}

// ---- removing -----------------------------------------------------------------------------
bool SettingsManagerClient::removeProperty(const std::u16string& name, Timeout timeout) {
  // Unlike getProperty, the status field must be present and true; a reply without a status counts
  // as failure.
  constexpr char16_t kFunction[] = u"Tavin::SettingsManagerClient::removeProperty";
  JSONFormatter reply;
  if (!m_impl->exchange(kFunction, u"SETTINGS_MANAGER_REMOVE_PROPERTY", NamePayload(name),
                        u"Failed to make remove property request. Error code: %ls(%lu)", false, timeout, reply))
    return false;
  if (!Impl::verifyPropertyName(kFunction, name, reply)) return false;
  bool status = false;
  if (!reply.getBool(settings_fields::kStatus, status)) {
    ETW_LOG(2, kClientFile, kFunction, u"Failed to read settings manager response status.");
    return false;
  }
  if (!status) {
    ETW_LOG(2, kClientFile, kFunction, u"Settings Manager failed to remove property.");
    return false;
  }
  return true;
}

SettingsManager::ResultMap SettingsManagerClient::removeProperties(const NameList& names, Timeout timeout) {
  // removeList sends exact names here and prefixes in the overload below, with the flag as the
  // only difference.
  return m_impl->removeList(names, false, timeout);
}

SettingsManager::ResultMap SettingsManagerClient::removePropertiesByPrefix(const NameList& prefixes,
                                                                           Timeout timeout) {
  return m_impl->removeList(prefixes, true, timeout);
}

bool SettingsManagerClient::removePropertiesByPrefix(const std::u16string& prefix, Timeout timeout) {
  // True only when the map holds `prefix` itself as a key with true; a reply keyed by any other
  // name gives false.
  const ResultMap results = removePropertiesByPrefix(NameList{prefix}, timeout);
  const auto result = results.find(prefix);
  return result != results.end() && result->second;
}

// ---- notices ------------------------------------------------------------------------------
bool SettingsManagerClient::subscribePropertySet(NameCallback callback, const std::u16string& name) {
  // Subscribes to every property-set message and filters by exact name on this side; `name` is
  // captured by value because the handler outlives this call.
  return m_impl->bus().subscribeSimple(
             u"SETTINGS_MANAGER_PROPERTY_SET",
             [callback = std::move(callback), name](std::shared_ptr<Message> message) {
               // The filter captures by reference the handler's own copy of `name`, which lives as
               // long as the handler does.
               return Impl::onPropertyNotify(message, callback, [&](const std::u16string& got) { return got == name; });
             }) == MODULE_STATUS_SUCCESS;
}

bool SettingsManagerClient::subscribePropertySet(NameCallback callback) {
  return m_impl->bus().subscribeSimple(u"SETTINGS_MANAGER_PROPERTY_SET",
                                       [callback = std::move(callback)](std::shared_ptr<Message> message) {
                                         // nullptr gives an empty std::function as the filter.
                                         return Impl::onPropertyNotify(message, callback, nullptr);
                                       }) == MODULE_STATUS_SUCCESS;
}

// Same scheme as subscribePropertySet, applied to the removal message.
bool SettingsManagerClient::subscribePropertyRemoved(NameCallback callback, const std::u16string& name) {
  return m_impl->bus().subscribeSimple(
             u"SETTINGS_MANAGER_PROPERTY_REMOVED",
             [callback = std::move(callback), name](std::shared_ptr<Message> message) {
               return Impl::onPropertyNotify(message, callback, [&](const std::u16string& got) { return got == name; });
             }) == MODULE_STATUS_SUCCESS;
}

bool SettingsManagerClient::subscribePropertyRemoved(NameCallback callback) {
  return m_impl->bus().subscribeSimple(u"SETTINGS_MANAGER_PROPERTY_REMOVED",
                                       [callback = std::move(callback)](std::shared_ptr<Message> message) {
                                         return Impl::onPropertyNotify(message, callback, nullptr);
                                       }) == MODULE_STATUS_SUCCESS;
}

bool SettingsManagerClient::subscribeNotifySet(ValueCallback callback, const std::u16string& prefix) {
  // An empty prefix never reaches the bus, so it cannot subscribe to every notice, and it still
  // reports success.
  if (prefix.empty()) return true;
  // The bus matches the message name against the escaped pattern; unsubscribeNotifySet must
  // rebuild exactly this string.
  return m_impl->bus().subscribeFilterSimple(NoticePattern(kSetNotice, prefix),
                                             [callback = std::move(callback)](std::shared_ptr<Message> message) {
                                               return Impl::onPropertyNotifySet(message, callback);
                                             }) == MODULE_STATUS_SUCCESS;
}

bool SettingsManagerClient::unsubscribeNotifySet(const std::u16string& prefix) {
  if (prefix.empty()) return true;
  // Removes the subscription whose pattern is identical, so the prefix must equal the one used to
  // subscribe.
  return m_impl->bus().unsubscribe(NoticePattern(kSetNotice, prefix)) == MODULE_STATUS_SUCCESS;
}

bool SettingsManagerClient::subscribeNotifyDelete(NameCallback callback, const std::u16string& prefix) {
  // Empty prefixes are answered true without a subscription, as in subscribeNotifySet.
  if (prefix.empty()) return true;
  return m_impl->bus().subscribeFilterSimple(NoticePattern(kDeleteNotice, prefix),
                                             [callback = std::move(callback)](std::shared_ptr<Message> message) {
                                               return Impl::onPropertyNotifyDelete(message, callback);
                                             }) == MODULE_STATUS_SUCCESS;
}

bool SettingsManagerClient::unsubscribeNotifyDelete(const std::u16string& prefix) {
  if (prefix.empty()) return true;
  // Builds the pattern with the delete stem, mirroring subscribeNotifyDelete.
  return m_impl->bus().unsubscribe(NoticePattern(kDeleteNotice, prefix)) == MODULE_STATUS_SUCCESS;
}

}  // namespace Tavin
