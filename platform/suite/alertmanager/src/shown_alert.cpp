/*
 * Turns a show request's JSON message context into a ShownAlert. The definition comes from the
 * "context" object, while the time-out is read from the top level of the document. Time-out
 * actions and buttons must each carry a message name or the whole alert is rejected; malformed
 * dismissal actions are only skipped.
 */
#include "shown_alert.h"

#include <ptxjson/bounded_reader.h>

namespace alertmanager {
namespace {

using JsonDocument = rapidjson::GenericDocument<rapidjson::UTF16<char16_t>>;
using JsonValue = rapidjson::GenericValue<rapidjson::UTF16<char16_t>>;

std::u16string TextOf(const JsonValue& object, const char16_t* name) {
  const auto member = object.FindMember(name);
  // A missing member or a non-string gives an empty text, so callers cannot tell absent from "".
  if (member == object.MemberEnd() || !member->value.IsString()) return {};
  return {member->value.GetString(), member->value.GetStringLength()};
}

// A message object {"messagename", "payload"}; none without a message name.
std::optional<BusText> MessageOf(const JsonValue& value) {
  if (!value.IsObject()) return std::nullopt;
  BusText text{TextOf(value, u"messagename"), TextOf(value, u"payload")};
  if (text.name.empty()) return std::nullopt;
  return text;
}

// The messages of the array `name` (missing: none); false when one lacks its name.
bool ReadMessages(const JsonValue& definition, const char16_t* name, std::vector<BusText>& out, bool required) {
  const auto member = definition.FindMember(name);
  if (member == definition.MemberEnd()) return true;
  // A non-array is an error only when the messages are required; otherwise it counts as none.
  if (!member->value.IsArray()) return !required;
  for (const JsonValue& element : member->value.GetArray()) {
    auto message = MessageOf(element);
    if (!message) {
      if (required) return false;
      continue;
    }
    out.push_back(std::move(*message));
  }
  return true;
}

}  // namespace

std::optional<ShownAlert> ReadShownAlert(const std::u16string& messageContext) {
  JsonDocument document;
  if (!ptxjson::ParseBounded(document, std::u16string_view(messageContext)) || !document.IsObject())
    return std::nullopt;
  const auto context = document.FindMember(u"context");
  if (context == document.MemberEnd() || !context->value.IsObject()) return std::nullopt;
  const JsonValue& definition = context->value;

  ShownAlert alert;
  alert.title = TextOf(definition, u"title");
  for (const char16_t* name : {u"shortdescription", u"longdescription"})
    if (auto text = TextOf(definition, name); !text.empty()) alert.texts.push_back(std::move(text));
  const auto timeout = document.FindMember(u"timeout");
  // A value of exactly 4294967295 leaves timeoutSeconds empty, so the alert never times out.
  if (timeout != document.MemberEnd() && timeout->value.IsUint64() && timeout->value.GetUint64() != 4294967295u)
    alert.timeoutSeconds = timeout->value.GetUint64();
  if (!ReadMessages(definition, u"timeoutactions", alert.timeoutActions, true)) return std::nullopt;
  // The result is ignored: bad dismissal entries are dropped, not fatal.
  ReadMessages(definition, u"dismissalactions", alert.dismissalActions, false);

  const auto actions = definition.FindMember(u"actions");
  if (actions != definition.MemberEnd() && actions->value.IsArray()) {
    for (const JsonValue& button : actions->value.GetArray()) {
      // A single malformed button rejects the whole alert.
      if (!button.IsObject()) return std::nullopt;
      const auto message = button.FindMember(u"defaultmessage");
      auto text = message != button.MemberEnd() ? MessageOf(message->value) : std::nullopt;
      if (!text) return std::nullopt;
      const auto isDefault = button.FindMember(u"default");
      alert.buttons.push_back({TextOf(button, u"id"), TextOf(button, u"text"), std::move(*text),
                               isDefault != button.MemberEnd() && isDefault->value.IsTrue()});
    }
  }
  return alert;
}

}  // namespace alertmanager
