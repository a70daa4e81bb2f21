// The property bag the module hands the settings facade: its DISPID table, property put
// and get through IDispatch, and what it refuses.
#include "module/ptxif/hv_dynamic_interface.h"

#include "shared/tests/class_double.h"

#include <gtest/gtest.h>
#include <win32/text/utf.h>

#include <string>

namespace module_test {
namespace {

using Bag = ATL::CComPtr<ATL::CComObject<Tavin::HvDynamicInterface>>;

// Each test builds its own bag, so values put in one test never appear in another.
Bag NewBag() { return ptxtest::MakeDouble<Tavin::HvDynamicInterface>(); }

// Looks up exactly one name with locale 0. On a refusal the tests expect id to keep its earlier
// value.
HRESULT IdOf(IDispatch& bag, const char16_t* name, DISPID& id) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  return bag.GetIDsOfNames(IID_NULL, names, 1, 0, &id);
}

// Sends a put the way IDispatch callers do, with one argument named DISPID_PROPERTYPUT.
HRESULT Put(IDispatch& bag, DISPID id, const ATL::CComVariant& value, WORD flags = DISPATCH_PROPERTYPUT) {
  ATL::CComVariant argument(value);
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{&argument, &named, 1, 1};
  return bag.Invoke(id, IID_NULL, 0, flags, &params, nullptr, nullptr, nullptr);
}

// Sends empty DISPPARAMS and a result VARIANT for the value to be written into.
HRESULT Get(IDispatch& bag, DISPID id, ATL::CComVariant& value, WORD flags = DISPATCH_PROPERTYGET) {
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  return bag.Invoke(id, IID_NULL, 0, flags, &none, &value, nullptr, nullptr);
}

TEST(DynamicInterface, TheThirtyNamesHaveTheirDispids) {
  // Listed in DISPID order, so names[i] must map to DISPID i + 1 with no gaps from 1 to 30. For
  // example, "bEnable" at index 8 is DISPID 9, "sPort" at index 16 is 17, and "Level" at index 26
  // is 27; the later tests use these numbers.
  const char16_t* names[] = {
      u"bEnableUiVisible", u"bBlockedProgsUiVisible", u"bIcmpPingsUiVisible", u"bBannedIpAddActivityUiVisible",
      u"bSystemPortEventsUiVisible", u"bIdsEventsUiVisible", u"bUnknownPortEventsUiVisible",
      u"bDoNotLogOnPortUiVisible", u"bEnable", u"bBlockedProgs", u"bIcmpPings", u"bBannedIpAddActivity",
      u"bSystemPortEvents", u"bIdsEvents", u"bUnknownPortEvents", u"bDoNotLogOnPort", u"sPort",
      u"bHipsEnableUiVisible", u"bHipsLevelUiVisible", u"bHipsEnable", u"iHipsLevel", u"bShowSmartRecos",
      u"bAutomatic", u"bEnableProtStartup", u"bAllowIcmp", u"bEnableUdp", u"Level", u"length", u"SytemServiceID",
      u"successful"};
  Bag bag = NewBag();
  for (DISPID expected = 1; expected <= 30; ++expected) {
    SCOPED_TRACE(plat::Utf16ToUtf8(names[expected - 1]));
    DISPID id = -1;
    EXPECT_EQ(IdOf(*bag, names[expected - 1], id), S_OK);
    EXPECT_EQ(id, expected);
  }
}

TEST(DynamicInterface, NamesOutsideTheTableAreRefused) {
  struct Case {
    const char16_t* name;
    HRESULT answer;
  };
  // Names near table entries (a suffix added, the case changed, a letter dropped) plus one absent
  // name; every one is refused.
  const Case cases[] = {
      {u"bShowSmartRecosUiVisible", DISP_E_UNKNOWNNAME},
      {u"level", DISP_E_UNKNOWNNAME},  // the comparison is case-sensitive
      {u"bstrErrorMessage", DISP_E_UNKNOWNNAME},
      {u"Leve", DISP_E_UNKNOWNNAME},
  };
  Bag bag = NewBag();
  for (const Case& test : cases) {
    SCOPED_TRACE(plat::Utf16ToUtf8(test.name));
    // Preset to 77 so that an id written during a refusal would show.
    DISPID id = 77;
    EXPECT_EQ(IdOf(*bag, test.name, id), test.answer);
    EXPECT_EQ(id, 77) << "left untouched";
  }
  // Puts of known names still work after a refused one.
  DISPID id = 0;
  // The bag stays usable after a refused lookup.
  ASSERT_EQ(IdOf(*bag, u"bShowSmartRecos", id), S_OK);
  EXPECT_EQ(Put(*bag, id, ATL::CComVariant(true)), S_OK);

  // No name at all, or nowhere to put its DISPID, or another interface.
  EXPECT_EQ(bag->GetIDsOfNames(IID_NULL, nullptr, 0, 0, &id), E_INVALIDARG);
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"Level")};
  // Each argument fault is checked on its own: zero names with a valid array, a null id pointer,
  // and a riid other than IID_NULL.
  EXPECT_EQ(bag->GetIDsOfNames(IID_NULL, names, 0, 0, &id), E_INVALIDARG);
  EXPECT_EQ(bag->GetIDsOfNames(IID_NULL, names, 1, 0, nullptr), E_INVALIDARG);
  EXPECT_EQ(bag->GetIDsOfNames(IID_IDispatch, names, 1, 0, &id), DISP_E_UNKNOWNINTERFACE);
}

TEST(DynamicInterface, InvokeTakesOnlyPropertyPutAndGetOfKnownDispids) {
  struct Case {
    DISPID id;
    WORD flags;
    HRESULT answer;
  };
  // DISPIDs 0 and 31 lie just outside 1 to 30. A known DISPID is also refused for DISPATCH_METHOD,
  // for DISPATCH_PROPERTYPUTREF and for a get combined with METHOD, and each refusal here gives
  // DISP_E_NONAMEDARGS.
  const Case cases[] = {
      {0, DISPATCH_PROPERTYGET, DISP_E_NONAMEDARGS},
      {31, DISPATCH_PROPERTYGET, DISP_E_NONAMEDARGS},
      {0, DISPATCH_PROPERTYPUT, DISP_E_NONAMEDARGS},
      {31, DISPATCH_PROPERTYPUT, DISP_E_NONAMEDARGS},
      {27, DISPATCH_METHOD, DISP_E_NONAMEDARGS},
      {27, DISPATCH_PROPERTYGET | DISPATCH_METHOD, DISP_E_NONAMEDARGS},
      {27, DISPATCH_PROPERTYPUTREF, DISP_E_NONAMEDARGS},
      {1, DISPATCH_PROPERTYGET, S_OK},
      {30, DISPATCH_PROPERTYPUT, S_OK},
  };
  Bag bag = NewBag();
  for (const Case& test : cases) {
    SCOPED_TRACE(testing::Message() << "DISPID " << test.id << " flags " << test.flags);
    // Every row gets the same put-shaped arguments, so the successful get of DISPID 1 shows that a
    // get accepts one named argument it does not use.
    ATL::CComVariant value(7);
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&value, &named, 1, 1};
    ATL::CComVariant result;
    EXPECT_EQ(bag->Invoke(test.id, IID_NULL, 0, test.flags, &params, &result, nullptr, nullptr), test.answer);
  }
  ATL::CComVariant result;
  // A riid other than IID_NULL is refused even for a known DISPID and a plain get.
  EXPECT_EQ(bag->Invoke(1, IID_IDispatch, 0, DISPATCH_PROPERTYGET, nullptr, &result, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
}

TEST(DynamicInterface, PutValuesAreReadBackAndReplaced) {
  Bag bag = NewBag();
  ATL::CComVariant value;
  // A DISPID never put reads back as VT_EMPTY with S_OK, and GetValue by name gives the same for
  // "Level".
  EXPECT_EQ(Get(*bag, 27, value), S_OK);
  EXPECT_EQ(value.vt, VT_EMPTY) << "a name never put";
  ATL::CComVariant kept;
  EXPECT_EQ(bag->GetValue(u"Level", &kept), S_OK);
  EXPECT_EQ(kept.vt, VT_EMPTY);

  // Two puts to DISPID 17, which is "sPort". The read below returns the later value, so a put
  // replaces what was there.
  EXPECT_EQ(Put(*bag, 17, ATL::CComVariant(u"137")), S_OK);
  EXPECT_EQ(Put(*bag, 17, ATL::CComVariant(u"8080")), S_OK);
  EXPECT_EQ(Get(*bag, 17, value), S_OK);
  ASSERT_EQ(value.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(value.bstrVal), u"8080") << "the second put replaces the first";

  ATL::CComVariant byName;
  // GetValue by name reads the same slot the DISPID put filled.
  EXPECT_EQ(bag->GetValue(u"sPort", &byName), S_OK);
  EXPECT_EQ(std::u16string(byName.bstrVal), u"8080");
  EXPECT_EQ(bag->GetValue(u"sPort", nullptr), E_INVALIDARG);
  EXPECT_EQ(Get(*bag, 17, value, DISPATCH_PROPERTYGET), S_OK);
  // This get has null DISPPARAMS, which the get before it shows are not needed, so the missing
  // result pointer is what brings E_INVALIDARG.
  EXPECT_EQ(bag->Invoke(17, IID_NULL, 0, DISPATCH_PROPERTYGET, nullptr, nullptr, nullptr, nullptr), E_INVALIDARG)
      << "a get without a result VARIANT";
}

TEST(DynamicInterface, APutWithoutAnArgumentChangesNothing) {
  Bag bag = NewBag();
  // DISPID 9 is "bEnable"; the refused puts below must leave this true in place.
  ASSERT_EQ(Put(*bag, 9, ATL::CComVariant(true)), S_OK);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // A put with zero arguments, or with null DISPPARAMS, is refused with DISP_E_BADPARAMCOUNT, and
  // the read after it still finds VARIANT_TRUE.
  EXPECT_EQ(bag->Invoke(9, IID_NULL, 0, DISPATCH_PROPERTYPUT, &none, nullptr, nullptr, nullptr), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(bag->Invoke(9, IID_NULL, 0, DISPATCH_PROPERTYPUT, nullptr, nullptr, nullptr, nullptr),
            DISP_E_BADPARAMCOUNT);
  ATL::CComVariant value;
  ASSERT_EQ(Get(*bag, 9, value), S_OK);
  EXPECT_EQ(value.vt, VT_BOOL);
  EXPECT_EQ(value.boolVal, VARIANT_TRUE);
}

TEST(DynamicInterface, ItIsAnIDispatchWithoutTypeInformation) {
  Bag bag = NewBag();
  UINT count = 0;
  // The bag reports a count of one type info, yet GetTypeInfo returns S_OK with a null ITypeInfo,
  // so a caller gets no type information either way.
  EXPECT_EQ(bag->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  // Seeded with a non-null pointer so the test can see GetTypeInfo write null over it.
  ITypeInfo* info = reinterpret_cast<ITypeInfo*>(0x1);
  EXPECT_EQ(bag->GetTypeInfo(0, 0, &info), S_OK);
  EXPECT_EQ(info, nullptr);
  ATL::CComPtr<IDispatch> dispatch;
  EXPECT_EQ(bag->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  ATL::CComPtr<IUnknown> unknown;
  EXPECT_EQ(bag->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  ATL::CComPtr<IClassFactory> other;
  EXPECT_EQ(bag->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&other)), E_NOINTERFACE);
  // With a null out pointer, QueryInterface answers E_POINTER even for an interface it supports.
  EXPECT_EQ(bag->QueryInterface(IID_IDispatch, nullptr), E_POINTER);
}

}  // namespace
}  // namespace module_test
