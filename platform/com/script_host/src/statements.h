// The statements of the script host's command line, each one argument:
//
//   [object.]Name                 calls a method or reads a property, without arguments
//   [object.]Name(arg, ...)       calls a method or reads a property with arguments
//   [object.]Name = arg           writes a property
//   for item in object            runs the statements after it once per item of the
//                                 collection `object`, `item` naming the item
//
// An object is a variable holding one ("obj" when none is named: the object the host
// created). An argument is a number (42, -1, 0x06020000, 2.5), a text in double quotes
// ("C:\Apps\tool.exe", a quote doubled inside), true, false, empty, null, nothing, {} (a
// new script object that takes any property the callee sets on it), or a variable, which
// is passed by reference, so that the callee may set it (a variable not seen before is
// empty).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scripthost {

struct Argument {
  enum class Kind { kInteger, kReal, kText, kTrue, kFalse, kEmpty, kNull, kNothing, kNewObject, kVariable };
  Kind kind = Kind::kEmpty;
  std::int64_t integer = 0;
  double real = 0;
  std::string text;  // the text, or the variable's name
};

struct Statement {
  enum class Kind { kCall, kPut, kForEach };
  Kind kind = Kind::kCall;
  std::string object = "obj";  // the object called, or enumerated
  std::string name;            // the member, or the item's variable
  std::vector<Argument> arguments;  // a put's value is the one argument
  std::string source;          // as written
};

// The statement, or none with `error` saying what is wrong where.
std::optional<Statement> ParseStatement(std::string_view text, std::string& error);

}  // namespace scripthost
