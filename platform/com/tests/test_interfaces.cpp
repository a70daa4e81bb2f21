/*
 * Describes ICalculator and its type library for the COM tests and hands the library to
 * PTX_TYPE_LIBRARY. It also writes text values below HKEY_CLASSES_ROOT.
 */
#include "test_interfaces.h"

#include <gtest/gtest.h>

using plat::com::kRetval;

const plat::com::InterfaceDescription& DescribeICalculator() {
  // get_Name and put_Name share dispatch id 2, making one property. Add's parameters are named a
  // and b, and Enabled's type is given as VT_BOOL.
  static const plat::com::InterfaceDescription description{
      IID_ICalculator,
      u"ICalculator",
      TKIND_DISPATCH,
      TYPEFLAG_FDUAL,
      {plat::com::Method<&ICalculator::Add>(1, u"Add", kRetval).Names({u"a", u"b"}),
       plat::com::PropGet<&ICalculator::get_Name>(2, u"Name"),
       plat::com::PropPut<&ICalculator::put_Name>(2, u"Name"),
       plat::com::Method<&ICalculator::Describe>(3, u"Describe", kRetval),
       plat::com::Method<&ICalculator::Fail>(4, u"Fail"),
       plat::com::Method<&ICalculator::Swap>(5, u"Swap"),
       plat::com::PropGet<&ICalculator::get_Enabled>(6, u"Enabled").Types({VT_BOOL})}};
  return description;
}

const plat::com::TypeLibraryDescription& DescribeCalculatorLibrary() {
  static const plat::com::TypeLibraryDescription library{
      LIBID_CalculatorLib, 1, 0, u"CalculatorLib", {&DescribeICalculator()}};
  return library;
}

PTX_TYPE_LIBRARY(DescribeCalculatorLibrary)

void SetClassesText(const std::u16string& key, const char16_t* name, const std::u16string& text) {
  HKEY handle = nullptr;
  // On failure the ASSERT returns from this helper only.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr),
            ERROR_SUCCESS);
  // The size includes the terminator: "ab" is stored as 3 × 2 = 6 bytes. The write's result is not
  // checked.
  RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
  RegCloseKey(handle);
}
