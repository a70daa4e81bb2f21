// Runs a script host's statements (statements.h) on the object it created, through
// IDispatch alone (GetIDsOfNames, then Invoke), printing each statement with its
// outcome:
//
//   GetConfig(106, rules) = 100794368 (0x06020000)
//     rules = [object IHvFWConfigCollection]
//
// a call's value, then each variable and script object passed to it as the call left it;
// a put prints "done". A failure prints the HRESULT with its text and the callee's error
// information, and ends the run. "for item in collection" enumerates the collection with
// its _NewEnum, else with Count and Item(0) to Item(Count - 1), and runs the statements
// after it once per item.
#pragma once

#include "statements.h"

#include <atlbase.h>
#include <oaidl.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace scripthost {

// At most this many items of a collection are taken.
inline constexpr std::size_t kMostItems = 100000;

class ScriptRun {
 public:
  // `object` becomes the variable "obj".
  ScriptRun(IDispatch* object, std::FILE* out);

  // Whether every statement ran; the first that fails ends the run.
  bool Run(const std::vector<Statement>& statements);

 private:
  bool RunFrom(const std::vector<Statement>& statements, std::size_t first, const std::string& indent);
  bool Call(const Statement& statement, const std::string& indent);
  bool ForEach(const std::vector<Statement>& statements, std::size_t at, const std::string& indent);
  // The object a variable holds (a reference), or null after printing why not.
  ATL::CComPtr<IDispatch> ObjectOf(const Statement& statement, const std::string& indent);
  ATL::CComVariant& Variable(const std::string& name);
  void Say(const std::string& indent, const std::string& text);

  std::FILE* out_;
  // Each variable at a place of its own: a call takes it by reference.
  std::map<std::string, std::unique_ptr<ATL::CComVariant>> variables_;
};

// "0x80020006 (Unknown name.)": an HRESULT and the system's text for it.
std::string ResultText(HRESULT hr);

}  // namespace scripthost
