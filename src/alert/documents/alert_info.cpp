/*
 * Builds the JSON message context of one alert request from an AlertInfo. Its texts and numbers
 * become members, the priority a "P" text and the source a word. The stored context text is parsed
 * and nested as an object.
 */
#include "alert/documents/alert_info.h"

#include "messagebus/json/json_formatter.h"

#include <utility>

namespace JOV {
namespace {

const char16_t* SourceText(LONG source) {
  switch (source) {
    case 0:
      return u"client";
    case 1:
      return u"web";
    default:
      return u"unknown";
  }
}

}  // namespace

// std::exchange moves each argument out and assigns it empty, so the caller holds defined empty
// values rather than moved-from ones.
AlertInfo::AlertInfo(std::u16string&& id, LONG priority, std::u16string&& product,
                     std::vector<std::u16string>&& preferredViewer, std::u16string&& context, LONG timeout,
                     LONG sessionId)
    : id(std::exchange(id, {})),
      priority(priority),
      product(std::exchange(product, {})),
      preferredViewer(std::exchange(preferredViewer, {})),
      context(std::exchange(context, {})),
      timeout(timeout),
      sessionId(sessionId) {}

std::u16string AlertInfo::toJson() const {
  Tavin::JSONFormatter json;
  json.setString(u"id", id);
  json.setString(u"instanceId", instanceId);
  // The priority's decimal digits follow "P", widened one char at a time: 2 gives "P2" and -1
  // gives "P-1".
  std::u16string priorityText = u"P";
  for (const char c : std::to_string(priority)) priorityText += static_cast<char16_t>(c);
  json.setString(u"priority", priorityText);
  json.setString(u"product", product);
  json.setString(u"content", content);
  json.setUInt(u"timeout", static_cast<DWORD>(timeout));
  json.setUInt(u"sessionId", static_cast<DWORD>(sessionId));
  json.setString(u"source", SourceText(source));
  json.setBool(u"forcePreferredViewer", forcePreferredViewer);
  for (const std::u16string& viewer : preferredViewer) json.appendString(u"preferredViewer", viewer);
  Tavin::JSONFormatter contextJson;
  contextJson.parse(context);
  json.setObject(u"context", contextJson);
  return json.toString();
}

}  // namespace JOV
