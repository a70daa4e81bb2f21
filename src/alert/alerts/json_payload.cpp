/*
 * Turns an answer payload into a flat list of alternating member names and values. The bus's
 * bounded reader parses the text into a UTF-16 document. Each top-level member's value becomes
 * text through ValueText, and the name and value are appended to `pairs`. A joined copy is built
 * only for the log.
 */
#include "alert/alerts/json_payload.h"

#include "messagebus/json/bounded_reader.h"
#include "shared/logging/logging.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace {

constexpr char16_t kPayloadUnit[] = u"AlertServer";
constexpr char16_t kPayloadFunction[] = u"ExtractJSONPayload";
using PayloadDocument = rapidjson::GenericDocument<rapidjson::UTF16<char16_t>>;
using PayloadValue = rapidjson::GenericValue<rapidjson::UTF16<char16_t>>;

// Strings keep their characters, without quotes. Other values, such as numbers, booleans, objects
// or arrays, are written back as compact JSON, so 5 becomes "5" and true becomes "true". The
// result is empty text when the writer fails.
std::u16string ValueText(const PayloadValue& value) {
  if (value.IsString()) return std::u16string(value.GetString(), value.GetStringLength());
  rapidjson::GenericStringBuffer<rapidjson::UTF16<char16_t>> buffer;
  rapidjson::Writer<decltype(buffer), rapidjson::UTF16<char16_t>, rapidjson::UTF16<char16_t>> writer(buffer);
  if (!Tavin::json::WriteValue(value, writer)) return {};
  return buffer.GetString();
}

}  // namespace

bool ExtractJSONPayload(const std::u16string& text, std::vector<std::u16string>& pairs) {
  // A bus peer's answer: read by the bounded reader, whose refusal is a parse error.
  PayloadDocument document;
  if (!Tavin::json::ParseBounded(document, std::u16string_view(text)) || !document.IsObject()) {
    ETW_LOG(4, kPayloadUnit, kPayloadFunction, u"Error parsing the payload in JSON format.");
    return false;
  }
  ETW_LOG(1, kPayloadUnit, kPayloadFunction, u"JSON payload extractor for alert handler: JSON payload parsed successfully.");
  std::u16string joined;
  for (auto member = document.MemberBegin(); member != document.MemberEnd(); ++member) {
    const std::u16string name(member->name.GetString(), member->name.GetStringLength());
    const std::u16string value = ValueText(member->value);
    ETW_LOG(1, kPayloadUnit, kPayloadFunction, u"Name = '%s', Value = '%s'", name.c_str(), value.c_str());
    // Names and values are joined alike with ", ", so {"a":"1","b":"2"} logs as "a, 1, b, 2".
    for (const auto* part : {&name, &value}) {
      if (!joined.empty()) joined += u", ";
      joined += *part;
    }
    // `pairs` is only appended to, so earlier entries stay. A refused payload returns before this
    // loop and adds nothing.
    pairs.push_back(name);
    pairs.push_back(value);
  }
  ETW_LOG(1, kPayloadUnit, kPayloadFunction, u"JSON payload extractor for alert handler: extracted payload is: '%s'.",
          joined.c_str());
  return true;
}
