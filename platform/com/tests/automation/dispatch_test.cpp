/*
 * Exercises TableCalculator's IDispatch: looking up names, Invoke with method and property flags,
 * argument conversion, by-reference arguments, failure codes and type information. Each test gets
 * a fresh object from SetUp. Call takes arguments in declaration order and reverses them into
 * DISPPARAMS. For a property put it also adds the single named argument DISPID_PROPERTYPUT that
 * Invoke requires.
 */
#include "test_interfaces.h"

#include <gtest/gtest.h>

namespace {

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    ATL::CComObject<TableCalculator>* object = nullptr;
    // CreateInstance returns the object with no references; assigning it to the CComPtr adds the
    // one that keeps it alive for the test.
    ASSERT_EQ(ATL::CComObject<TableCalculator>::CreateInstance(&object), S_OK);
    calculator_ = object;
  }

  // A failed lookup is only recorded by EXPECT, because ASSERT cannot return a value; the id is
  // still returned, and the later Invoke reports its own error.
  DISPID IdOf(const char16_t* name) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = 0;
    EXPECT_EQ(calculator_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    return id;
  }

  // Invoke with the arguments given in declaration order (they are passed reversed).
  HRESULT Call(const char16_t* name, WORD flags, std::initializer_list<VARIANT> args, VARIANT* result,
               EXCEPINFO* exception = nullptr, UINT* argError = nullptr) {
    // DISPPARAMS holds the last argument first, so {Number(42), Text(prefix)} becomes [prefix,
    // 42].
    std::vector<VARIANT> reversed(args.begin(), args.end());
    std::reverse(reversed.begin(), reversed.end());
    // `named` must outlive the Invoke call below, since params points at it.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.data(), flags == DISPATCH_PROPERTYPUT ? &named : nullptr,
                      static_cast<UINT>(reversed.size()), flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
    return calculator_->Invoke(IdOf(name), IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, exception, argError);
  }

  // The VARIANT borrows the CComBSTR's string without copying it, so it must not be cleared, and
  // `text` must outlive the call.
  static VARIANT Text(ATL::CComBSTR& text) {
    VARIANT v;
    v.vt = VT_BSTR;
    v.bstrVal = text;
    return v;
  }
  // A VT_I4 VARIANT owns nothing, so the result needs no VariantClear.
  static VARIANT Number(LONG n) {
    VARIANT v;
    v.vt = VT_I4;
    v.lVal = n;
    return v;
  }

  ATL::CComPtr<ICalculator> calculator_;
};

TEST_F(Dispatch, InvokeByNameGivesWhatTheDirectCallGives) {
  ATL::CComBSTR prefix(u"n=");
  ATL::CComBSTR direct;
  VARIANT value = Number(42);
  // The direct call's output is the reference that the Invoke path must reproduce.
  ASSERT_EQ(calculator_->Describe(value, prefix, &direct), S_OK);

  ATL::CComVariant result;
  ASSERT_EQ(Call(u"describe", DISPATCH_METHOD, {Number(42), Text(prefix)}, &result), S_OK);  // any case
  ASSERT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(ATL::CComBSTR(result.bstrVal), direct);
  EXPECT_EQ(direct, u"n=42");

  // Arguments are converted to the parameter types.
  result.Clear();
  ATL::CComBSTR two(u"2");
  // Scripting hosts often pass METHOD and PROPERTYGET together; the text "2" is converted to LONG
  // 2, and 2 + 40 gives 42.
  ASSERT_EQ(Call(u"Add", DISPATCH_METHOD | DISPATCH_PROPERTYGET, {Text(two), Number(40)}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 42);
}

TEST_F(Dispatch, PropertiesAndByReferenceArgumentsReachTheMethods) {
  ATL::CComBSTR name(u"renamed");
  // A property put has no result, so `result` is null.
  ASSERT_EQ(Call(u"Name", DISPATCH_PROPERTYPUT, {Text(name)}, nullptr), S_OK);
  ATL::CComVariant result;
  ASSERT_EQ(Call(u"Name", DISPATCH_PROPERTYGET, {}, &result), S_OK);
  EXPECT_EQ(ATL::CComBSTR(result.bstrVal), u"renamed");
  result.Clear();  // Invoke fills an empty VARIANT

  ASSERT_EQ(Call(u"Enabled", DISPATCH_PROPERTYGET, {}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_BOOL);  // the table names the type C++ cannot tell
  EXPECT_EQ(result.boolVal, VARIANT_TRUE);

  LONG a = 1;
  VARIANT b;
  VariantInit(&b);
  b.vt = VT_I4;
  b.lVal = 2;
  VARIANT byrefA{};
  byrefA.vt = VT_BYREF | VT_I4;
  byrefA.plVal = &a;
  VARIANT byrefB{};  // a scripting engine's reference to a VARIANT
  byrefB.vt = VT_BYREF | VT_VARIANT;
  byrefB.pvarVal = &b;
  // a=1 and b=2 become a=2 and b=1: the VT_VARIANT reference is unwrapped to the LONG* parameter,
  // and the written value keeps its VT_I4 type.
  ASSERT_EQ(Call(u"Swap", DISPATCH_METHOD, {byrefA, byrefB}, nullptr), S_OK);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b.vt, VT_I4);
  EXPECT_EQ(b.lVal, 1);
}

TEST_F(Dispatch, FailuresCarryTheirDispatchCodes) {
  LPOLESTR unknown[] = {const_cast<LPOLESTR>(u"Multiply")};
  DISPID id = 0;
  EXPECT_EQ(calculator_->GetIDsOfNames(IID_NULL, unknown, 1, 0, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);
  LPOLESTR withParams[] = {const_cast<LPOLESTR>(u"Add"), const_cast<LPOLESTR>(u"b"), const_cast<LPOLESTR>(u"c")};
  DISPID ids[3] = {};
  // Names after the first are parameter names: "b" resolves, and "c" gets DISPID_UNKNOWN, while
  // the call as a whole still fails.
  EXPECT_EQ(calculator_->GetIDsOfNames(IID_NULL, withParams, 3, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], 1);  // the parameter's position
  EXPECT_EQ(ids[2], DISPID_UNKNOWN);

  ATL::CComVariant result;
  EXPECT_EQ(Call(u"Add", DISPATCH_METHOD, {Number(1)}, &result), DISP_E_BADPARAMCOUNT);
  ATL::CComBSTR word(u"two");
  // Starting at 99 shows that Invoke really wrote the index.
  UINT argError = 99;
  EXPECT_EQ(Call(u"Add", DISPATCH_METHOD, {Number(1), Text(word)}, &result, nullptr, &argError), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argError, 0u);  // the position in the reversed argument array
  // Name is a property, so calling it as a method finds no member.
  EXPECT_EQ(Call(u"Name", DISPATCH_METHOD, {}, &result), DISP_E_MEMBERNOTFOUND);

  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(calculator_->Invoke(77, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  DISPID named = 0;
  VARIANT arg = Number(5);
  // A named argument other than DISPID_PROPERTYPUT is refused on a method call.
  DISPPARAMS namedArgs{&arg, &named, 1, 1};
  EXPECT_EQ(calculator_->Invoke(4, IID_NULL, 0, DISPATCH_METHOD, &namedArgs, nullptr, nullptr, nullptr),
            DISP_E_NONAMEDARGS);

  // A method's own failure comes back as an exception carrying its HRESULT.
  EXCEPINFO exception{};
  // Fail receives the HRESULT as a LONG; Invoke returns DISP_E_EXCEPTION and puts that code in
  // scode.
  EXPECT_EQ(Call(u"Fail", DISPATCH_METHOD, {Number(static_cast<LONG>(E_ACCESSDENIED))}, nullptr, &exception),
            DISP_E_EXCEPTION);
  EXPECT_EQ(exception.scode, E_ACCESSDENIED);
}

TEST_F(Dispatch, TypeInformationDescribesTheMembers) {
  ATL::CComPtr<ITypeInfo> info;
  ASSERT_EQ(calculator_->GetTypeInfo(0, 0, &info), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, IID_ICalculator);
  EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
  EXPECT_EQ(attr->cFuncs, 7);
  info->ReleaseTypeAttr(attr);

  FUNCDESC* function = nullptr;
  ASSERT_EQ(info->GetFuncDesc(5, &function), S_OK);  // Swap(LONG*, LONG*)
  EXPECT_EQ(function->memid, 5);
  ASSERT_EQ(function->cParams, 2);
  // A LONG* parameter is described as VT_PTR whose target type is VT_I4.
  EXPECT_EQ(function->lprgelemdescParam[0].tdesc.vt, VT_PTR);
  EXPECT_EQ(function->lprgelemdescParam[0].tdesc.lptdesc->vt, VT_I4);
  info->ReleaseFuncDesc(function);

  BSTR names[3] = {};
  UINT count = 0;
  // Member 1's names come back as the function name first and then its parameters in order, up to
  // three names.
  ASSERT_EQ(info->GetNames(1, names, 3, &count), S_OK);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(std::u16string(names[0]), u"Add");
  EXPECT_EQ(std::u16string(names[2]), u"b");
  // Each returned BSTR belongs to the caller.
  for (UINT i = 0; i < count; ++i) SysFreeString(names[i]);
}

}  // namespace
