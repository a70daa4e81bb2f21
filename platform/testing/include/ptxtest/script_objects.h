// The script objects of an HTML interface, as a test hands them to code that answers
// scripts: a result object whose properties the code sets by name, a script array
// ("length" and "0".."n-1"), and a callback object whose methods the code calls by name.
// Each is an IDispatch reached by name only (GetIDsOfNames, then Invoke); all may be
// used from any thread.
#pragma once

#include <atlbase.h>
#include <oaidl.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ptxtest {

// A result object that knows the names it is made with: GetIDsOfNames refuses any other
// (DISP_E_UNKNOWNNAME), as a script object without that property does. A property put
// (plain or by reference) stores a copy of the value; a property get gives it back.
class ScriptResult {
 public:
  explicit ScriptResult(std::vector<std::u16string> names);
  ~ScriptResult();
  ScriptResult(const ScriptResult&) = delete;
  ScriptResult& operator=(const ScriptResult&) = delete;

  // The object (held by this holder; callers that keep it take a reference).
  IDispatch* Dispatch() const;
  // The object in a VARIANT, as a script passes it.
  ATL::CComVariant AsVariant() const;
  // The value last put under `name`; nullopt when none was.
  std::optional<ATL::CComVariant> Value(std::u16string_view name) const;
  // The names put, in order, one entry per put.
  std::vector<std::u16string> Puts() const;
  // The names asked for with GetIDsOfNames that the object does not know.
  std::vector<std::u16string> Refused() const;

  class Object;

 private:
  Object* object_;
};

// A script array: "length" answers the element count (or the length given), and the
// decimal texts "0".."n-1" the elements. An element marked unreadable answers
// DISP_E_EXCEPTION to its property get.
class ScriptArray {
 public:
  explicit ScriptArray(std::vector<ATL::CComVariant> elements);
  ~ScriptArray();
  ScriptArray(const ScriptArray&) = delete;
  ScriptArray& operator=(const ScriptArray&) = delete;

  // What "length" answers (a script may claim any length).
  void SetLength(ATL::CComVariant length);
  void SetUnreadable(LONG index);

  ATL::CComVariant AsVariant() const;

  class Object;

 private:
  Object* object_;
};

// A callback object: every name is a method (ids in order of first use); each call is
// recorded with its name and its arguments in script order (the first parameter first,
// that is rgvarg reversed), by value.
class CallbackRecorder {
 public:
  struct Call {
    std::u16string name;
    std::vector<ATL::CComVariant> arguments;
  };

  CallbackRecorder();
  ~CallbackRecorder();
  CallbackRecorder(const CallbackRecorder&) = delete;
  CallbackRecorder& operator=(const CallbackRecorder&) = delete;

  // The object (held by this holder; callers that keep it take a reference).
  IDispatch* Dispatch() const;
  std::vector<Call> Calls() const;
  // Waits until at least `count` calls were recorded, at most `timeout`; whether they were.
  bool WaitForCalls(std::size_t count, std::chrono::milliseconds timeout) const;

  class Object;

 private:
  Object* object_;
};

}  // namespace ptxtest
