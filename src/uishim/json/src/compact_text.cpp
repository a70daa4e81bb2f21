/*
 * Renders a document value as compact UTF-16 JSON text, or an empty string when the writer stops.
 */
#include "uishim/json/src/compact_text.h"

#include "messagebus/json/bounded_reader.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace Tavin::json_text {

std::u16string Compact(const JSONParser::Value& value) {
  using Buffer = rapidjson::GenericStringBuffer<JSONParser::Encoding>;
  Buffer buffer;
  rapidjson::Writer<Buffer, JSONParser::Encoding, JSONParser::Encoding> writer(buffer);
  if (!json::WriteValue(value, writer)) return {};
  // GetSize counts bytes, so halving gives units: "[1]" is 6 bytes, 3 units.
  return std::u16string(buffer.GetString(), buffer.GetSize() / sizeof(char16_t));
}

}  // namespace Tavin::json_text
