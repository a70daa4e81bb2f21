/*
 * Runs parsed statements on a COM object through IDispatch alone and prints what each one did. A
 * call or put looks up the member with GetIDsOfNames and builds its DISPPARAMS with Arguments:
 * literals become values, variables are passed by reference into `variables_`, and {} becomes a
 * new script object. It then invokes the member and prints the result and every variable argument.
 * Before a call, ParameterFlags reads the type information so that variables given for output
 * parameters are cleared. A "for" statement gathers items with ItemsByEnumerator, else with
 * ItemsByIndex, then runs the statements after it once per item, indented four spaces deeper.
 */
#include "script_run.h"

#include "script_object.h"
#include "value_text.h"

#include <comdef.h>
#include <win32/text/utf.h>

#include <cinttypes>
#include <functional>
#include <utility>

namespace scripthost {
namespace {

// The argument as its VARIANT: a literal's value, a variable by reference, a new script
// object.
class Arguments {
 public:
  // Builds all of `held_` before copying any of it into `passed_`. The copies are shallow: BSTRs
  // and interfaces inside them stay owned by `held_`, which must outlive every Invoke that uses
  // `passed_`. Example: for (1, "a"), `held_` is [1, "a"] and `passed_` is ["a", 1].
  Arguments(const std::vector<Argument>& given, const std::function<ATL::CComVariant&(const std::string&)>& variable) {
    held_.reserve(given.size());
    for (const Argument& argument : given) held_.push_back(ValueOf(argument, variable));
    // DISPPARAMS hold the arguments last first; the VARIANTs stay owned by held_.
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) passed_.push_back(*static_cast<VARIANT*>(&*it));
  }
  ~Arguments() {
    // By-reference arguments point into variables and own nothing.
    for (auto& value : held_)
      if ((value.vt & VT_BYREF) != 0) value.vt = VT_EMPTY;
  }
  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;

  // With no arguments this gives a null `rgvarg` to go with a count of 0.
  VARIANT* data() { return passed_.empty() ? nullptr : passed_.data(); }
  UINT count() const { return static_cast<UINT>(passed_.size()); }
  // Indexes `held_`, which is in script order (the first argument at 0), not the reversed
  // `passed_`.
  const ATL::CComVariant& at(std::size_t index) const { return held_[index]; }

 private:
  // `variable` must return a reference that stays valid for the whole Invoke, because a kVariable
  // argument keeps its address.
  static ATL::CComVariant ValueOf(const Argument& argument,
                                  const std::function<ATL::CComVariant&(const std::string&)>& variable) {
    ATL::CComVariant value;
    switch (argument.kind) {
      case Argument::Kind::kInteger:
        // Integers that fit in 32 bits go as VT_I4, and larger ones as VT_I8. For example, 100000
        // is VT_I4 and 5000000000 is VT_I8.
        if (argument.integer >= INT32_MIN && argument.integer <= INT32_MAX)
          value = static_cast<int>(argument.integer);
        else
          value = static_cast<LONGLONG>(argument.integer);
        break;
      case Argument::Kind::kReal: value = argument.real; break;
      // Assigning the UTF-16 text to a CComVariant allocates a BSTR owned by `held_`.
      case Argument::Kind::kText: value = plat::Utf8ToUtf16(argument.text).c_str(); break;
      case Argument::Kind::kTrue: value = true; break;
      case Argument::Kind::kFalse: value = false; break;
      case Argument::Kind::kEmpty: break;
      case Argument::Kind::kNull: value.vt = VT_NULL; break;
      // "nothing" is VT_DISPATCH with a null pointer.
      case Argument::Kind::kNothing: value = static_cast<IDispatch*>(nullptr); break;
      case Argument::Kind::kNewObject: {
        IDispatch* object = NewScriptObject();
        // The assignment adds a reference, so the one from NewScriptObject is released. `held_`
        // then holds the object, and Call can print it after the call. When creation fails, this
        // becomes VT_DISPATCH null, the same as "nothing".
        value = object;
        if (object != nullptr) object->Release();
        break;
      }
      case Argument::Kind::kVariable:
        // The callee gets a pointer to the variable's own CComVariant, so whatever it stores there
        // is the variable's new value.
        value.vt = VT_BYREF | VT_VARIANT;
        value.pvarVal = &variable(argument.text);
        break;
    }
    return value;
  }

  // Owns the argument values, in script order.
  std::vector<ATL::CComVariant> held_;
  // Bitwise copies of `held_` in reverse order, as DISPPARAMS expects; they own nothing.
  std::vector<VARIANT> passed_;
};

// The callee's own account of a failure: the exception it raised, else its error
// information; empty when it gave none.
std::string ErrorInformation(HRESULT& hr, EXCEPINFO& exception) {
  std::string text;
  // Only with DISP_E_EXCEPTION does the callee fill EXCEPINFO. A deferred fill-in has to run
  // first, or the code and strings may still be empty.
  if (hr == DISP_E_EXCEPTION) {
    if (exception.pfnDeferredFillIn != nullptr) exception.pfnDeferredFillIn(&exception);
    // Swaps DISP_E_EXCEPTION for the callee's own code, preferring `scode` over `wCode`, so the
    // caller prints the callee's real HRESULT.
    if (exception.scode != 0) hr = exception.scode;
    else if (exception.wCode != 0) hr = _com_error::WCodeToHRESULT(exception.wCode);
    if (exception.bstrDescription != nullptr) text = plat::Utf16ToUtf8(exception.bstrDescription);
    // The source is added only as a suffix to a description. It is never shown alone.
    if (exception.bstrSource != nullptr && !text.empty()) text += " (" + plat::Utf16ToUtf8(exception.bstrSource) + ")";
  } else if (ATL::CComPtr<IErrorInfo> info; GetErrorInfo(0, &info) == S_OK && info) {
    BSTR description = nullptr;
    if (SUCCEEDED(info->GetDescription(&description)) && description != nullptr) text = plat::Utf16ToUtf8(description);
    SysFreeString(description);
  }
  // Frees the EXCEPINFO strings on both paths. They start null because Invoke zeroes the struct.
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrHelpFile);
  return text;
}

// Calls the member `id` with `arguments`; its value into `result` (when given).
HRESULT Invoke(IDispatch* object, DISPID id, WORD flags, Arguments& arguments, bool put, VARIANT* result,
               std::string& information, UINT& argumentError) {
  // A property put needs its single argument named DISPID_PROPERTYPUT, which is how IDispatch
  // recognises it.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{arguments.data(), put ? &named : nullptr, arguments.count(), put ? 1u : 0u};
  EXCEPINFO exception{};
  // Clears any earlier error object so that ErrorInformation cannot report one left over from
  // another call.
  SetErrorInfo(0, nullptr);
  HRESULT hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &exception, &argumentError);
  // `hr` may come back changed to the callee's own code.
  if (FAILED(hr)) information = ErrorInformation(hr, exception);
  return hr;
}

// The items of a collection by its enumerator; the enumerator's failure, or S_OK.
HRESULT ItemsByEnumerator(IDispatch* collection, std::vector<ATL::CComVariant>& items) {
  Arguments none({}, {});
  ATL::CComVariant got;
  std::string information;
  UINT argumentError = 0;
  // Both flags are set because a collection may expose _NewEnum either as a method or as a
  // property.
  HRESULT hr = Invoke(collection, DISPID_NEWENUM, DISPATCH_METHOD | DISPATCH_PROPERTYGET, none, false, &got,
                      information, argumentError);
  if (FAILED(hr)) return hr;
  // `punkVal` and `pdispVal` share storage, so this one check covers both types.
  if ((got.vt != VT_UNKNOWN && got.vt != VT_DISPATCH) || got.punkVal == nullptr) return DISP_E_TYPEMISMATCH;
  ATL::CComPtr<IEnumVARIANT> enumerator;
  hr = got.punkVal->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&enumerator));
  if (FAILED(hr)) return hr;
  for (;;) {
    ATL::CComVariant item;
    ULONG fetched = 0;
    hr = enumerator->Next(1, &item, &fetched);
    if (FAILED(hr)) return hr;
    // S_FALSE or no fetched item means the end. Reaching kMostItems also stops the loop but still
    // returns S_OK, so the item list is cut short silently.
    if (hr != S_OK || fetched != 1 || items.size() >= kMostItems) return S_OK;
    items.push_back(std::move(item));
  }
}

// The items of a collection by its Count and Item(0) to Item(Count - 1); the first
// failure, or S_OK.
HRESULT ItemsByIndex(IDispatch* collection, std::vector<ATL::CComVariant>& items) {
  DISPID ids[2] = {DISPID_UNKNOWN, DISPID_UNKNOWN};
  std::u16string count = u"Count";
  std::u16string item = u"Item";
  LPOLESTR names[] = {count.data(), item.data()};
  // Looks each name up on its own, because GetIDsOfNames reads any names after the first as
  // parameter names of the first.
  for (int i = 0; i < 2; ++i)
    if (const HRESULT hr = collection->GetIDsOfNames(IID_NULL, &names[i], 1, LOCALE_USER_DEFAULT, &ids[i]); FAILED(hr))
      return hr;
  Arguments none({}, {});
  ATL::CComVariant number;
  std::string information;
  UINT argumentError = 0;
  HRESULT hr = Invoke(collection, ids[0], DISPATCH_METHOD | DISPATCH_PROPERTYGET, none, false, &number, information,
                      argumentError);
  // Converts Count to VT_I4, so that counts of another type, such as VT_I2 or a numeric BSTR, also
  // work.
  if (SUCCEEDED(hr)) hr = number.ChangeType(VT_I4);
  if (FAILED(hr)) return hr;
  // A Count of zero or less gives no items. Items are fetched at zero-based indexes.
  for (LONG i = 0; i < number.lVal && items.size() < kMostItems; ++i) {
    // Indexes never exceed INT32_MAX, so each one goes as VT_I4.
    Arguments index({Argument{Argument::Kind::kInteger, i, 0, {}}}, {});
    ATL::CComVariant got;
    hr = Invoke(collection, ids[1], DISPATCH_METHOD | DISPATCH_PROPERTYGET, index, false, &got, information,
                argumentError);
    if (FAILED(hr)) return hr;
    items.push_back(std::move(got));
  }
  return S_OK;
}

// The flags of the parameters of member `id` (a put, or a call or get) as the object's
// type information describes it; none without type information.
std::vector<USHORT> ParameterFlags(IDispatch* object, DISPID id, bool put) {
  std::vector<USHORT> flags;
  UINT count = 0;
  ATL::CComPtr<ITypeInfo> info;
  TYPEATTR* attributes = nullptr;
  // Any failure here, or an object without type information, gives no flags, so Call clears no
  // output variables.
  if (FAILED(object->GetTypeInfoCount(&count)) || count == 0 || FAILED(object->GetTypeInfo(0, 0, &info)) || !info ||
      FAILED(info->GetTypeAttr(&attributes)))
    return flags;
  // Matches only descriptions of the same kind as the call, because a property's get and put share
  // one member id but differ in parameters.
  const int kinds = put ? INVOKE_PROPERTYPUT | INVOKE_PROPERTYPUTREF : INVOKE_FUNC | INVOKE_PROPERTYGET;
  // The loop ends at the first match that has parameters. A match without parameters leaves
  // `flags` empty, so the search goes on.
  for (UINT i = 0; i < attributes->cFuncs && flags.empty(); ++i) {
    FUNCDESC* function = nullptr;
    if (FAILED(info->GetFuncDesc(i, &function))) continue;
    if (function->memid == id && (function->invkind & kinds) != 0)
      for (SHORT k = 0; k < function->cParams; ++k) flags.push_back(function->lprgelemdescParam[k].paramdesc.wParamFlags);
    info->ReleaseFuncDesc(function);
  }
  info->ReleaseTypeAttr(attributes);
  return flags;
}

// Builds text such as "failed: 0x80020006 (Unknown name.); error information: ..." or, without
// information, only the first part.
std::string FailureText(HRESULT hr, const std::string& information) {
  return "failed: " + ResultText(hr) + (information.empty() ? "" : "; error information: " + information);
}

}  // namespace

std::string ResultText(HRESULT hr) {
  char code[16];
  // Shows the HRESULT as 8 uppercase hex digits of its unsigned 32-bit value.
  std::snprintf(code, sizeof code, "0x%08" PRIX32, static_cast<std::uint32_t>(hr));
  // System messages may end in CR LF or blanks. These are trimmed so the text fits inside the
  // parentheses.
  std::string text = plat::Utf16ToUtf8(_com_error(hr).ErrorMessage());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return std::string(code) + " (" + text + ")";
}

ScriptRun::ScriptRun(IDispatch* object, std::FILE* out) : out_(out) { Variable("obj") = object; }

ATL::CComVariant& ScriptRun::Variable(const std::string& name) {
  // A name not yet seen gets an empty value. Because the map holds pointers, each value keeps its
  // address as other variables are added.
  auto& slot = variables_[name];
  if (!slot) slot = std::make_unique<ATL::CComVariant>();
  return *slot;
}

void ScriptRun::Say(const std::string& indent, const std::string& text) {
  std::fputs((indent + text + "\n").c_str(), out_);
  // Flushes after every line so that the output is complete up to the current call, even if the
  // callee never returns.
  std::fflush(out_);
}

bool ScriptRun::Run(const std::vector<Statement>& statements) { return RunFrom(statements, 0, ""); }

bool ScriptRun::RunFrom(const std::vector<Statement>& statements, std::size_t first, const std::string& indent) {
  for (std::size_t at = first; at < statements.size(); ++at) {
    // The statements after a "for" run in it, once per item.
    if (statements[at].kind == Statement::Kind::kForEach) return ForEach(statements, at, indent);
    if (!Call(statements[at], indent)) return false;
  }
  return true;
}

ATL::CComPtr<IDispatch> ScriptRun::ObjectOf(const Statement& statement, const std::string& indent) {
  ATL::CComPtr<IDispatch> object;
  // Uses find rather than Variable, so naming an unknown object does not create a variable.
  const auto found = variables_.find(statement.object);
  const VARIANT* value = found != variables_.end() ? found->second.get() : nullptr;
  if (value != nullptr && (value->vt == VT_DISPATCH || value->vt == VT_UNKNOWN) && value->punkVal != nullptr)
    value->punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&object));
  if (!object)
    Say(indent, statement.source + ": " + statement.object + " holds no object that scripts can call (it holds " +
                    (value != nullptr ? ValueText(*value) : std::string("nothing yet")) + ")");
  return object;
}

bool ScriptRun::Call(const Statement& statement, const std::string& indent) {
  const ATL::CComPtr<IDispatch> object = ObjectOf(statement, indent);
  if (!object) return false;
  std::u16string name = plat::Utf8ToUtf16(statement.name);
  LPOLESTR names[] = {name.data()};
  DISPID id = DISPID_UNKNOWN;
  if (const HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id); FAILED(hr)) {
    Say(indent, statement.source + ": " + statement.object + " has no member " + statement.name + ": " +
                    FailureText(hr, {}));
    return false;
  }
  const bool put = statement.kind == Statement::Kind::kPut;
  // A variable given for an output parameter takes the callee's value afresh: what it held
  // is let go first (a callee fills an output without looking at it).
  const std::vector<USHORT> flags = ParameterFlags(object, id, put);
  // Argument i is paired with parameter flag i. Arguments without a matching flag are never
  // cleared.
  for (std::size_t i = 0; i < statement.arguments.size() && i < flags.size(); ++i)
    if (statement.arguments[i].kind == Argument::Kind::kVariable && (flags[i] & PARAMFLAG_FOUT) != 0)
      Variable(statement.arguments[i].text).Clear();
  // Built after the clearing, so an output variable is passed empty.
  Arguments arguments(statement.arguments, [this](const std::string& variable) -> ATL::CComVariant& {
    return Variable(variable);
  });
  // A call sets both flags, so `Name(args)` works whether Name is a method or a property.
  WORD kind = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
  if (put) {
    // ParseStatement gives a put exactly one argument. For a variable, its own type decides, so `x
    // = {}` uses PUTREF and `x = 5` uses PUT.
    const VARTYPE type = arguments.at(0).vt == (VT_BYREF | VT_VARIANT) ? arguments.at(0).pvarVal->vt : arguments.at(0).vt;
    kind = type == VT_DISPATCH || type == VT_UNKNOWN ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT;
  }
  ATL::CComVariant result;
  std::string information;
  UINT argumentError = 0;
  const HRESULT hr = Invoke(object, id, kind, arguments, put, put ? nullptr : &result, information, argumentError);
  if (FAILED(hr)) {
    std::string where;
    // `argumentError` counts positions in the reversed `rgvarg`. Example: with 3 arguments, 0
    // names the last one, which is printed as "argument 3".
    if ((hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND) && argumentError < arguments.count())
      where = " (argument " + std::to_string(arguments.count() - argumentError) + ")";
    Say(indent, statement.source + ": " + FailureText(hr, information) + where);
    return false;
  }
  Say(indent, statement.source + (put ? ": done" : " = " + ValueText(result)));
  // `arguments.at(i)` is in script order, so it lines up with `statement.arguments[i]`.
  for (std::size_t i = 0; i < statement.arguments.size(); ++i) {
    const Argument& argument = statement.arguments[i];
    if (argument.kind == Argument::Kind::kVariable)
      Say(indent, "  " + argument.text + " = " + ValueText(Variable(argument.text)));
    else if (argument.kind == Argument::Kind::kNewObject)
      Say(indent, "  {} = " + ValueText(arguments.at(i)));
  }
  return true;
}

bool ScriptRun::ForEach(const std::vector<Statement>& statements, std::size_t at, const std::string& indent) {
  const Statement& statement = statements[at];
  const ATL::CComPtr<IDispatch> collection = ObjectOf(statement, indent);
  if (!collection) return false;
  std::vector<ATL::CComVariant> items;
  const char* how = "_NewEnum";
  // Tries _NewEnum first. If it fails, its partial items are dropped and Count with Item is tried.
  // Both failures are printed only if both fail.
  const HRESULT enumerated = ItemsByEnumerator(collection, items);
  if (FAILED(enumerated)) {
    items.clear();
    how = "Count and Item";
    if (const HRESULT indexed = ItemsByIndex(collection, items); FAILED(indexed)) {
      Say(indent, statement.source + ": " + statement.object + " cannot be enumerated: _NewEnum " +
                      FailureText(enumerated, {}) + "; Count and Item " + FailureText(indexed, {}));
      return false;
    }
  }
  Say(indent, statement.source + ": " + std::to_string(items.size()) + (items.size() == 1 ? " item" : " items") +
                  " (by " + how + ")");
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The item variable is overwritten for each item and still holds the last item after the loop.
    Variable(statement.name) = items[i];
    Say(indent, "[" + std::to_string(i + 1) + "] " + statement.name + " = " + ValueText(items[i]));
    // A failure inside any item ends the whole loop and the run.
    if (!RunFrom(statements, at + 1, indent + "    ")) return false;
  }
  return true;
}

}  // namespace scripthost
