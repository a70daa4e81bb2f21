// Tavin::ResponseHandler: where the module's answers go. A Refresh answer is kept in the
// suite's settings manager under its message name and published on the bus; neither
// operation reports back, both log their outcome.
#pragma once

#include "uishim/json/response.h"

namespace Tavin {

class ResponseHandler {
 public:
  virtual ~ResponseHandler() = default;
  // Publishes the response's JSON text under its message name.
  virtual void postResponse(Response& response) = 0;
  // Keeps the response's JSON text as the property named after its message, kept
  // (`isVolatile` false) or volatile.
  virtual void saveResponse(Response& response, bool isVolatile) = 0;
};

}  // namespace Tavin
