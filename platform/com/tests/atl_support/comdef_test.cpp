/*
 * Tests the compiler COM support classes: _com_error, _bstr_t, _variant_t and the _com_ptr_t smart
 * pointers typedefed here for the calculator and class factory. Errors are raised as _com_error
 * exceptions; they carry message text and can take over a thread's error information. The value
 * classes share or copy their data and convert on demand.
 */
#include "test_interfaces.h"

#include <comdef.h>

#include <gtest/gtest.h>

namespace {

// Defines ICalculatorPtr and IClassFactoryPtr, smart pointers that query other pointers and throw
// on failure.
_COM_SMARTPTR_TYPEDEF(ICalculator, __uuidof(ICalculator));
_COM_SMARTPTR_TYPEDEF(IClassFactory, __uuidof(IClassFactory));

TEST(ComError, CarriesTheHresultItsTextAndTheErrorInformation) {
  try {
    // Throws a _com_error holding the code, so FAIL is never reached.
    _com_issue_error(E_ACCESSDENIED);
    FAIL();
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), E_ACCESSDENIED);
    EXPECT_EQ(std::u16string(e.ErrorMessage()), u"Access is denied.");
  }
  // Codes with no system text get generic messages, as shown.
  EXPECT_EQ(std::u16string(_com_error(static_cast<HRESULT>(0x80040205)).ErrorMessage()), u"IDispatch error #5");
  EXPECT_EQ(std::u16string(_com_error(static_cast<HRESULT>(0x8FFF1234)).ErrorMessage()), u"Unknown error 0x8FFF1234");

  // Sets a thread error object; GetErrorInfo takes it and clears it, so the second call finds
  // none.
  ATL::AtlReportError(CLSID_NULL, u"settings are locked", GUID_NULL, E_FAIL, u"PtxApi");
  IErrorInfo* info = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  const _com_error withInfo(E_FAIL, info);  // takes the reference over
  EXPECT_EQ(withInfo.Description(), _bstr_t(u"settings are locked"));
  EXPECT_EQ(withInfo.Source(), _bstr_t(u"PtxApi"));
  EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);  // handed over once
}

TEST(BstrT, SharesItsTextAndGivesANarrowForm) {
  _bstr_t first(u"caf\u00E9");
  _bstr_t second = first;
  EXPECT_EQ(static_cast<const OLECHAR*>(first), static_cast<const OLECHAR*>(second));  // one shared BSTR
  EXPECT_STREQ(static_cast<const char*>(first), "caf\xE9");                           // Windows-1252
  // Appending gives second its own text, so first keeps its four characters.
  second += _bstr_t(u"!");
  EXPECT_EQ(first.length(), 4u);
  EXPECT_EQ(second.length(), 5u);
  EXPECT_TRUE(_bstr_t() == _bstr_t(u""));
  EXPECT_TRUE(_bstr_t(u"a") < _bstr_t(u"b"));

  // copy() makes a new BSTR; attaching it with false takes ownership without another copy, so
  // attached frees it.
  BSTR copy = first.copy();
  EXPECT_NE(copy, static_cast<BSTR>(first));
  _bstr_t attached(copy, false);
  EXPECT_EQ(static_cast<BSTR>(attached), copy);
}

TEST(VariantT, ConvertsOnDemandAndThrowsWhenItCannot) {
  // The largest 64-bit unsigned value survives conversion from text.
  _variant_t text(u"18446744073709551615");
  EXPECT_EQ(static_cast<ULONGLONG>(text), 18446744073709551615ull);
  EXPECT_EQ(static_cast<bool>(_variant_t(u"True")), true);
  // A true variant holds VARIANT_TRUE, which reads as -1 when converted to int.
  EXPECT_EQ(static_cast<int>(_variant_t(true)), -1);
  EXPECT_EQ(_bstr_t(_variant_t(2.5)), _bstr_t(u"2.5"));
  try {
    // Text that is not a number cannot convert and throws DISP_E_TYPEMISMATCH.
    static_cast<void>(static_cast<int>(_variant_t(u"not a number")));
    FAIL();
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), DISP_E_TYPEMISMATCH);
  }
  _variant_t value(7);
  VARIANT detached = value.Detach();
  EXPECT_EQ(value.vt, VT_EMPTY);
  EXPECT_EQ(detached.lVal, 7);
  EXPECT_THROW(_variant_t(1, VT_R8), _com_error);  // an int cannot be a double variant
}

TEST(ComPtrT, AsksOtherPointersForItsInterfaceAndThrowsOnNull) {
  IClassFactoryPtr factory;
  ASSERT_EQ(TestDllGetClassObject(CLSID_ServerCalculator, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  ICalculatorPtr calculator;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_ICalculator, reinterpret_cast<void**>(&calculator)), S_OK);
  IDispatch* raw = nullptr;
  calculator->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&raw));
  // Constructing from another interface pointer queries it for ICalculator; the smart pointer
  // keeps its own reference, so raw is released here.
  ICalculatorPtr fromDispatch(raw);  // asks for ICalculator
  raw->Release();
  EXPECT_EQ(fromDispatch.GetInterfacePtr(), calculator.GetInterfacePtr());
  ICalculatorPtr fromFactory(factory);
  EXPECT_FALSE(fromFactory);  // the factory is no calculator

  ICalculatorPtr empty;
  // Calling through an empty smart pointer throws instead of dereferencing null.
  EXPECT_THROW(empty->Add(1, 2, nullptr), _com_error);
  LONG sum = 0;
  EXPECT_EQ(calculator->Add(1, 2, &sum), S_OK);
  EXPECT_EQ(sum, 3);
}

}  // namespace
