/*
 * Answers the settings requests of the message bus over a property store. Start subscribes
 * OnRequest to all six request names. OnRequest parses each payload and passes object requests to
 * Answer, which builds one reply and publishes it under the request name plus ".Reply". Single and
 * list requests share SetOne and RemoveOne, which change the store and publish both notices only
 * when it changed. The destructor runs Stop, which ends the subscriptions.
 */
#include "manager.h"

#include <ptxjson/bounded_reader.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <array>
#include <string_view>

namespace settingsmanager {
namespace {

constexpr char16_t kGet[] = u"SETTINGS_MANAGER_GET_PROPERTY";
constexpr char16_t kSet[] = u"SETTINGS_MANAGER_SET_PROPERTY";
constexpr char16_t kRemove[] = u"SETTINGS_MANAGER_REMOVE_PROPERTY";
constexpr char16_t kGetList[] = u"SettingsManager.GetProperties.Request";
constexpr char16_t kSetList[] = u"SettingsManager.SetProperties.Request";
constexpr char16_t kRemoveList[] = u"SettingsManager.RemoveProperties.Request";
constexpr char16_t kSource[] = u"SettingsManager";

// A missing or non-string member reads as empty, so a request without a name acts on the empty
// name.
std::u16string TextOf(const JsonValue& object, const char16_t* name) {
  const auto member = object.FindMember(name);
  if (member == object.MemberEnd() || !member->value.IsString()) return {};
  return {member->value.GetString(), member->value.GetStringLength()};
}

// Only a JSON true counts; the string "true" or the number 1 reads as false.
bool FlagOf(const JsonValue& object, const char16_t* name) {
  const auto member = object.FindMember(name);
  return member != object.MemberEnd() && member->value.IsBool() && member->value.GetBool();
}

JsonValue Text(const std::u16string& text, JsonDocument::AllocatorType& allocator) {
  return JsonValue(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

// A value the writer refuses gives an empty payload.
std::u16string Serialized(const JsonValue& value) {
  rapidjson::GenericStringBuffer<rapidjson::UTF16<char16_t>> buffer;
  rapidjson::Writer<decltype(buffer), rapidjson::UTF16<char16_t>, rapidjson::UTF16<char16_t>> writer(buffer);
  if (!ptxjson::WriteValue(value, writer)) return {};
  return buffer.GetString();
}

// A response {"name","status"[,"value"]}.
JsonValue Response(const std::u16string& name, bool status, const std::u16string* value,
                   JsonDocument::AllocatorType& allocator) {
  JsonValue response(rapidjson::kObjectType);
  response.AddMember(u"name", Text(name, allocator), allocator);
  response.AddMember(u"status", status, allocator);
  // A value is written only with status true, so failures never carry one.
  if (status && value != nullptr) response.AddMember(u"value", Text(*value, allocator), allocator);
  return response;
}

}  // namespace

Manager::Manager(const msgbus::FunctionTable& table, msgbus::BusHandle handle, std::filesystem::path propertiesFile)
    : table_(table), handle_(handle), store_(std::move(propertiesFile)) {}

Manager::~Manager() { Stop(); }

bool Manager::Start() {
  // Every name is subscribed before any result is checked, so Stop can later end the subscriptions
  // that did succeed.
  for (const char16_t* name : {kGet, kSet, kRemove, kGetList, kSetList, kRemoveList})
    subscriptions_.push_back(table_.subscribe(handle_, this, &Manager::OnRequest, name));
  for (const DWORD subscription : subscriptions_)
    if (subscription == 0) return false;
  return true;
}

void Manager::Stop() {
  // An entry of 0 was never subscribed.
  for (const DWORD subscription : subscriptions_)
    if (subscription != 0) table_.unsubscribe(handle_, subscription);
  subscriptions_.clear();
}

DWORD Manager::OnRequest(void* context, const void* header, LPCWSTR name, LPCWSTR, LPCWSTR payload) {
  // Any bus client's text: read by the bounded reader.
  JsonDocument request;
  // A null payload is read as empty text. A failed parse, or a non-object such as an array, gets
  // no reply, though the bus still sees success.
  if (!ptxjson::ParseBounded(request, payload != nullptr ? payload : u"") || !request.IsObject())
    return msgbus::kSuccess;  // unreadable: no reply
  // context is the manager given to subscribe in Start.
  static_cast<Manager*>(context)->Answer(header, name, request);
  return msgbus::kSuccess;
}

void Manager::Answer(const void* header, const std::u16string& name, const JsonDocument& request) {
  JsonDocument reply;
  reply.SetObject();
  auto& allocator = reply.GetAllocator();
  // List requests always answer with an array; a missing or non-array "properties", or non-object
  // entries, only shorten it, e.g. {} answers {"responses":[]}.
  if (name == kGetList || name == kSetList || name == kRemoveList) {
    JsonValue responses(rapidjson::kArrayType);
    const auto properties = request.FindMember(u"properties");
    if (properties != request.MemberEnd() && properties->value.IsArray())
      for (const JsonValue& entry : properties->value.GetArray())
        if (entry.IsObject()) AnswerList(name, entry, responses, allocator);
    reply.AddMember(u"responses", responses, allocator);
  } else {
    AnswerOne(name, request, reply, allocator);
  }
  // E.g. "SETTINGS_MANAGER_GET_PROPERTY" is answered as "SETTINGS_MANAGER_GET_PROPERTY.Reply".
  Reply(header, name + u".Reply", Serialized(reply));
}

void Manager::AnswerOne(const std::u16string& name, const JsonValue& request, JsonValue& reply,
                        JsonDocument::AllocatorType& allocator) {
  const std::u16string property = TextOf(request, u"name");
  reply.AddMember(u"name", Text(property, allocator), allocator);
  if (name == kGet) {
    const auto value = store_.Get(property);
    reply.AddMember(u"status", value.has_value(), allocator);
    if (value) reply.AddMember(u"value", Text(*value, allocator), allocator);
  } else if (name == kSet) {
    reply.AddMember(u"status", SetOne(property, TextOf(request, u"value"), FlagOf(request, u"volatile")), allocator);
  } else {
    reply.AddMember(u"status", RemoveOne(property), allocator);
  }
}

void Manager::AnswerList(const std::u16string& name, const JsonValue& entry, JsonValue& responses,
                         JsonDocument::AllocatorType& allocator) {
  const std::u16string property = TextOf(entry, u"name");
  // Set entries ignore isPrefix and answer without a value.
  if (name == kSetList) {
    const bool done = SetOne(property, TextOf(entry, u"value"), FlagOf(entry, u"volatile"));
    responses.PushBack(Response(property, done, nullptr, allocator), allocator);
    return;
  }
  const bool byPrefix = FlagOf(entry, u"isPrefix");
  // With isPrefix, no matching names means no responses; without it, the one name answers even
  // when absent, with status false.
  const std::vector<std::u16string> names =
      byPrefix ? store_.NamesWithPrefix(property) : std::vector<std::u16string>{property};
  for (const std::u16string& found : names) {
    if (name == kGetList) {
      const auto value = store_.Get(found);
      responses.PushBack(Response(found, value.has_value(), value ? &*value : nullptr, allocator), allocator);
    } else {
      // Each matching name is removed on its own and publishes its own notices.
      responses.PushBack(Response(found, RemoveOne(found), nullptr, allocator), allocator);
    }
  }
}

bool Manager::SetOne(const std::u16string& property, const std::u16string& value, bool isVolatile) {
  // An empty name is refused before the store is touched, and a refused store change publishes
  // nothing.
  if (property.empty() || !store_.Set(property, value, isVolatile)) return false;
  JsonDocument notice;
  notice.SetObject();
  notice.AddMember(u"name", Text(property, notice.GetAllocator()), notice.GetAllocator());
  notice.AddMember(u"value", Text(value, notice.GetAllocator()), notice.GetAllocator());
  const std::u16string payload = Serialized(notice);
  Publish(u"SETTINGS_MANAGER_PROPERTY_SET", payload);
  // The notice name carries the property as given, e.g. "SettingsManager.Notify.Set.theme".
  Publish(u"SettingsManager.Notify.Set." + property, payload);
  return true;
}

bool Manager::RemoveOne(const std::u16string& property) {
  if (!store_.Remove(property)) return false;
  JsonDocument notice;
  notice.SetObject();
  notice.AddMember(u"name", Text(property, notice.GetAllocator()), notice.GetAllocator());
  const std::u16string payload = Serialized(notice);
  Publish(u"SETTINGS_MANAGER_PROPERTY_REMOVED", payload);
  Publish(u"SettingsManager.Notify.Delete." + property, payload);
  return true;
}

void Manager::Publish(const std::u16string& name, const std::u16string& payload) {
  // Notices answer no request, so they go out with a zeroed header.
  const std::array<unsigned char, msgbus::kHeaderSize> header{};
  table_.publish(handle_, header.data(), name.c_str(), kSource, payload.c_str());
}

DWORD Manager::Reply(const void* header, const std::u16string& name, const std::u16string& payload) {
  std::array<unsigned char, msgbus::kHeaderSize> reply{};
  msgbus::MakeReplyHeader(header, reply.data());
  return table_.publish(handle_, reply.data(), name.c_str(), kSource, payload.c_str());
}

}  // namespace settingsmanager
