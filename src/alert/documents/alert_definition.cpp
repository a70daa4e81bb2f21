#include "alert/documents/alert_definition.h"

#include "messagebus/json/json_formatter.h"

namespace JOV {
namespace {

Tavin::JSONFormatter MessageJson(const AlertMessage& message) {
  Tavin::JSONFormatter json;
  json.setString(u"messagename", message.messagename);
  json.setString(u"payload", message.payload);
  return json;
}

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

}  // namespace

std::u16string AlertDefinition::toJson() const {
  Tavin::JSONFormatter json;
  json.setString(u"title", title);
  json.setString(u"category", category);
  json.setString(u"shortdescription", shortdescription);
  json.setString(u"longdescription", longdescription);
  json.setUInt(u"timeout", static_cast<DWORD>(timeout));
  json.setString(u"langid", langid);
  json.setString(u"detailscontent", detailscontent);
  json.setString(u"defaultcontent", defaultcontent);
  json.setString(u"recommendedtext", recommendedtext);
  json.setString(u"detaillinktext", detaillinktext);
  json.setString(u"detaillinkcontext", detaillinkcontext);
  json.setString(u"appid", appid);
  json.setString(u"plugin", plugin);
  json.setString(u"alertmarketdescription", alertmarketdescription);
  json.setString(u"typedescription", typedescription);
  json.setString(u"telemetry", telemetry);
  json.setBool(u"legacy", legacy);
  json.setUInt(u"width", static_cast<DWORD>(width));
  json.setUInt(u"detaillinktype", static_cast<DWORD>(detaillinktype));
  json.setUInt(u"status", static_cast<DWORD>(status));
  json.setBool(u"SuppressAlertByDefault", SuppressAlertByDefault);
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
