// Tavin::SettingsManager: the suite's settings manager as the module sees it: named
// properties whose values travel as text, read, written (kept, or volatile) and removed
// one at a time or in lists, by exact name or by name prefix, and change notices.
//
// There is one 32-bit unsigned type here (the home platform has two of the same size,
// which behaved identically); the 64-bit overloads take the fixed-width types.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Tavin {

// Pure interface: every operation is abstract, so code that holds a SettingsManager works with any
// implementation, such as SettingsManagerClient; values of every type travel as text, and Timeout
// counts milliseconds.
class SettingsManager {
 public:
  using Timeout = std::chrono::milliseconds;
  using ResultMap = std::unordered_map<std::u16string, bool>;
  using ValueMap = std::unordered_map<std::u16string, std::u16string>;
  using NameList = std::vector<std::u16string>;
  using NameCallback = std::function<void(const std::u16string& name)>;
  using ValueCallback = std::function<void(const std::u16string& name, const std::u16string& value)>;

  // Virtual, so deleting an implementation through a SettingsManager pointer runs the derived
  // destructor.
  virtual ~SettingsManager() = default;

  virtual bool setProperty(const std::u16string& name, double value, Timeout timeout) = 0;
  virtual bool setProperty(const std::u16string& name, std::uint32_t value, Timeout timeout) = 0;
  virtual bool setProperty(const std::u16string& name, std::uint64_t value, Timeout timeout) = 0;
  virtual bool setProperty(const std::u16string& name, std::int64_t value, Timeout timeout) = 0;
  virtual bool setProperty(const std::u16string& name, std::int32_t value, Timeout timeout) = 0;
  virtual bool setProperty(const std::u16string& name, bool value, Timeout timeout) = 0;
  // Without this overload a literal such as u"on" would pick the bool overload, because
  // pointer-to-bool is a standard conversion and beats the user-defined conversion to
  // std::u16string.
  virtual bool setProperty(const std::u16string& name, const char16_t* value, Timeout timeout) = 0;
  virtual bool setProperty(const std::u16string& name, const std::u16string& value, Timeout timeout) = 0;
  // Answers with one outcome per name in a ResultMap rather than a single bool for the whole list.
  virtual ResultMap setProperties(const ValueMap& values, Timeout timeout) = 0;

  // Same overloads as setProperty, but the request marks the value volatile; in
  // SettingsManagerClient the double overload formats with FromDoubleFixed, not FromDouble.
  virtual bool setVolatileProperty(const std::u16string& name, double value, Timeout timeout) = 0;
  virtual bool setVolatileProperty(const std::u16string& name, std::uint32_t value, Timeout timeout) = 0;
  virtual bool setVolatileProperty(const std::u16string& name, std::uint64_t value, Timeout timeout) = 0;
  virtual bool setVolatileProperty(const std::u16string& name, std::int64_t value, Timeout timeout) = 0;
  virtual bool setVolatileProperty(const std::u16string& name, std::int32_t value, Timeout timeout) = 0;
  virtual bool setVolatileProperty(const std::u16string& name, bool value, Timeout timeout) = 0;
  // Kept for the same reason as the setProperty pointer overload: a literal must not reach the
  // bool overload.
  virtual bool setVolatileProperty(const std::u16string& name, const char16_t* value, Timeout timeout) = 0;
  virtual bool setVolatileProperty(const std::u16string& name, const std::u16string& value, Timeout timeout) = 0;
  virtual ResultMap setVolatileProperties(const ValueMap& values, Timeout timeout) = 0;

  // In SettingsManagerClient the numeric and bool overloads read the text and convert it, and
  // `value` stays untouched when the read or the conversion fails.
  virtual bool getProperty(const std::u16string& name, double& value, Timeout timeout) = 0;
  virtual bool getProperty(const std::u16string& name, std::uint32_t& value, Timeout timeout) = 0;
  virtual bool getProperty(const std::u16string& name, std::uint64_t& value, Timeout timeout) = 0;
  virtual bool getProperty(const std::u16string& name, std::int64_t& value, Timeout timeout) = 0;
  virtual bool getProperty(const std::u16string& name, std::int32_t& value, Timeout timeout) = 0;
  virtual bool getProperty(const std::u16string& name, bool& value, Timeout timeout) = 0;
  virtual bool getProperty(const std::u16string& name, std::u16string& value, Timeout timeout) = 0;
  // ResultMap has one key per distinct name; `values` gains entries only for names whose value
  // arrived, and it is not cleared first.
  virtual ResultMap getProperties(const NameList& names, ValueMap& values, Timeout timeout) = 0;
  // One bool for the whole request: true means the reply was read, not that any prefix matched.
  virtual bool getPropertiesByPrefix(const NameList& prefixes, ValueMap& values, Timeout timeout) = 0;
  virtual bool getPropertiesByPrefix(const std::u16string& prefix, ValueMap& values, Timeout timeout) = 0;

  virtual bool removeProperty(const std::u16string& name, Timeout timeout) = 0;
  virtual ResultMap removeProperties(const NameList& names, Timeout timeout) = 0;
  virtual ResultMap removePropertiesByPrefix(const NameList& prefixes, Timeout timeout) = 0;
  // True only when the list result stored under exactly `prefix` is true.
  virtual bool removePropertiesByPrefix(const std::u16string& prefix, Timeout timeout) = 0;

  // With a name, only notices for that exact name reach the callback; without one, every
  // property-set notice does.
  virtual bool subscribePropertySet(NameCallback callback, const std::u16string& name) = 0;
  virtual bool subscribePropertySet(NameCallback callback) = 0;
  // In SettingsManagerClient an empty prefix subscribes to nothing yet returns true, and
  // unsubscribing must pass the same prefix string.
  virtual bool subscribeNotifySet(ValueCallback callback, const std::u16string& prefix) = 0;
  virtual bool unsubscribeNotifySet(const std::u16string& prefix) = 0;
  virtual bool subscribeNotifyDelete(NameCallback callback, const std::u16string& prefix) = 0;
  virtual bool unsubscribeNotifyDelete(const std::u16string& prefix) = 0;
  // Works like subscribePropertySet: either one exact name or all names.
  virtual bool subscribePropertyRemoved(NameCallback callback, const std::u16string& name) = 0;
  virtual bool subscribePropertyRemoved(NameCallback callback) = 0;
};

}  // namespace Tavin
