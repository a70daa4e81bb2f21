/*
 * Writes an AlertDefinition as one JSON object through Tavin::JSONFormatter, in a fixed order: the
 * leading texts, "timeout", the trailing texts, the flags and numbers, then the lists. Messages
 * and buttons are built by helpers into nested formatters, which are then set or appended as
 * objects. The two tables of member pointers let one loop write each group of texts under its key.
 */
#include "alert/documents/alert_definition.h"

#include "messagebus/json/json_formatter.h"

namespace JOV {
namespace {

// Both members are written even when empty, so every message object has the same two keys.
Tavin::JSONFormatter MessageJson(const AlertMessage& message) {
  Tavin::JSONFormatter json;
  json.setString(u"messagename", message.messagename);
  json.setString(u"payload", message.payload);
  return json;
}

// The default message is nested under "defaultmessage". Each option becomes an object holding its
// id list and message, appended to the button's own "options".
Tavin::JSONFormatter ButtonJson(const AlertButton& button) {
  Tavin::JSONFormatter json;
  json.setString(u"id", button.id);
  json.setString(u"text", button.text);
  json.setObject(u"defaultmessage", MessageJson(button.defaultmessage));
  json.setBool(u"default", button.default_);
  for (const AlertButtonOption& option : button.options) {
    Tavin::JSONFormatter entry;
    entry.setStringArray(u"idList", option.idList);
    entry.setObject(u"message", MessageJson(option.message));
    json.appendObject(u"options", entry);
  }
  return json;
}

// Pairs a JSON key with a pointer to the string member it is read from, so the loops in toJson can
// write `this->*field` under `name`.
struct DefinitionText {
  const char16_t* name;
  std::u16string AlertDefinition::*field;
};

// The text members before and after "timeout", in the order they are written.
constexpr DefinitionText kLeadingTexts[] = {{u"title", &AlertDefinition::title},
                                            {u"category", &AlertDefinition::category},
                                            {u"shortdescription", &AlertDefinition::shortdescription},
                                            {u"longdescription", &AlertDefinition::longdescription}};
constexpr DefinitionText kTrailingTexts[] = {{u"langid", &AlertDefinition::langid},
                                             {u"detailscontent", &AlertDefinition::detailscontent},
                                             {u"defaultcontent", &AlertDefinition::defaultcontent},
                                             {u"recommendedtext", &AlertDefinition::recommendedtext},
                                             {u"detaillinktext", &AlertDefinition::detaillinktext},
                                             {u"detaillinkcontext", &AlertDefinition::detaillinkcontext},
                                             {u"appid", &AlertDefinition::appid},
                                             {u"plugin", &AlertDefinition::plugin},
                                             {u"alertmarketdescription", &AlertDefinition::alertmarketdescription},
                                             {u"typedescription", &AlertDefinition::typedescription},
                                             {u"telemetry", &AlertDefinition::telemetry}};

}  // namespace

std::u16string AlertDefinition::toJson() const {
  Tavin::JSONFormatter json;
  // The keys are written in table order, so "title" comes before "category" even though category
  // is declared first.
  for (const DefinitionText& text : kLeadingTexts) json.setString(text.name, this->*text.field);
  // The signed timeout is cast to DWORD, so the -1 of "no timeout" is written as 4294967295.
  json.setUInt(u"timeout", static_cast<DWORD>(timeout));
  for (const DefinitionText& text : kTrailingTexts) json.setString(text.name, this->*text.field);
  json.setBool(u"legacy", legacy);
  json.setUInt(u"width", static_cast<DWORD>(width));
  json.setUInt(u"detaillinktype", static_cast<DWORD>(detaillinktype));
  json.setUInt(u"status", static_cast<DWORD>(status));
  json.setBool(u"SuppressAlertByDefault", SuppressAlertByDefault);
  // Entries are appended one call at a time under their key, which keeps each vector's order in
  // the text.
  for (const AlertMessage& message : timeoutactions) json.appendObject(u"timeoutactions", MessageJson(message));
  for (const AlertMessage& message : dismissalactions) json.appendObject(u"dismissalactions", MessageJson(message));
  for (const AlertOption& option : options) {
    Tavin::JSONFormatter entry;
    entry.setString(u"id", option.id);
    entry.setString(u"text", option.text);
    entry.setBool(u"selected", option.selected);
    json.appendObject(u"options", entry);
  }
  for (const AlertButton& button : actions) json.appendObject(u"actions", ButtonJson(button));
  return json.toString();
}

}  // namespace JOV
