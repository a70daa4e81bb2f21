// Tavin::Response: a message-bus response, a JSON document together with the name of the
// message it is published under. The facade's list responses and the settings module's
// answers derive from it.
#pragma once

#include "uishim/json/json_parser.h"

#include <string>

namespace Tavin {

class Response : public JSONParser {
 public:
  // A fresh document; a null name is the empty name.
  explicit Response(const char16_t* name);
  ~Response() override;

  const std::u16string& name() const { return m_name; }

 private:
  std::u16string m_name;
};

}  // namespace Tavin
