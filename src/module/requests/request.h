// Tavin::Request: the payload of a request message, parsed once when it is made. Every
// payload class reads its members through typed getters that write only the value part of
// a VARIANT whose type the handler chose; a getter of a payload that did not parse answers
// false at once, without a log.
#pragma once

#include "uishim/json/json_parser.h"

#include <string>

namespace Tavin {

class Request : public JSONParser {
 public:
  Request() = default;
  // m_parsed = parse(payload).
  explicit Request(const std::u16string& payload);
  ~Request() override;

  bool m_parsed = false;
};

}  // namespace Tavin
