// The one exception the bus library throws: a constructor that could not bind the bus.
#pragma once

#include <stdexcept>
#include <string>

namespace Tavin {

class ModuleException : public std::runtime_error {
 public:
  explicit ModuleException(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace Tavin
