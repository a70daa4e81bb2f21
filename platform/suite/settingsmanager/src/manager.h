// The settings manager on its bus handle: the six requests it answers and the notices it
// publishes.
#pragma once

#include "store.h"

#include <messagebus/message_bus.h>

#include <ptxjson/bounded_reader.h>

#include <vector>

namespace settingsmanager {

using JsonDocument = rapidjson::GenericDocument<rapidjson::UTF16<char16_t>>;
using JsonValue = rapidjson::GenericValue<rapidjson::UTF16<char16_t>>;

class Manager {
 public:
  Manager(const msgbus::FunctionTable& table, msgbus::BusHandle handle, std::filesystem::path propertiesFile);
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Subscribes the requests; false when one is refused.
  bool Start();
  void Stop();

 private:
  static DWORD OnRequest(void* context, const void* header, LPCWSTR name, LPCWSTR source, LPCWSTR payload);
  void Answer(const void* header, const std::u16string& name, const JsonDocument& request);
  // The single-property requests and the list requests: the reply object, filled.
  void AnswerOne(const std::u16string& name, const JsonValue& request, JsonValue& reply,
                 JsonDocument::AllocatorType& allocator);
  void AnswerList(const std::u16string& name, const JsonValue& entry, JsonValue& responses,
                  JsonDocument::AllocatorType& allocator);
  bool SetOne(const std::u16string& property, const std::u16string& value, bool isVolatile);
  bool RemoveOne(const std::u16string& property);
  void Publish(const std::u16string& name, const std::u16string& payload);
  DWORD Reply(const void* header, const std::u16string& name, const std::u16string& payload);

  const msgbus::FunctionTable& table_;
  const msgbus::BusHandle handle_;
  PropertyStore store_;
  std::vector<DWORD> subscriptions_;
};

}  // namespace settingsmanager
