/*
 * Exercises ATL's object, factory, value and smart-pointer classes against a small greeter
 * interface. CGreeter answers only IGreeter and counts its constructions in a static counter,
 * which the singleton test reads to show that only one object is made. CSingleGreeter puts
 * CGreeter behind a singleton class factory. COuter aggregates the test program's calculator, so
 * queries for ICalculator pass to the inner object while identity stays with the outer one. The
 * module tests watch _AtlModule's lock count and DllCanUnloadNow as objects and factories come and
 * go.
 */
#include "test_interfaces.h"

#include <gtest/gtest.h>

namespace {

struct IGreeter : IUnknown {
  STDMETHOD(Greet)(BSTR* text) PURE;
};
DECLARE_INTERFACE_IID(IGreeter, "50585450-0007-0000-0000-000000000002")

class ATL_NO_VTABLE CGreeter : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public IGreeter {
 public:
  BEGIN_COM_MAP(CGreeter)
  COM_INTERFACE_ENTRY(IGreeter)
  END_COM_MAP()

  HRESULT FinalConstruct() {
    // Shared by every CGreeter and derived object; tests compare it before and after rather than
    // against a fixed value.
    ++constructed;
    return S_OK;
  }
  // CopyTo allocates a new BSTR for the caller, who must free it.
  STDMETHODIMP Greet(BSTR* text) override { return ATL::CComBSTR(u"hello").CopyTo(text); }

  static inline int constructed = 0;
};

class CSingleGreeter : public CGreeter, public ATL::CComCoClass<CSingleGreeter> {
 public:
  DECLARE_CLASSFACTORY_SINGLETON(CSingleGreeter)
};

// An outer object that aggregates the test program's calculator.
class ATL_NO_VTABLE COuter : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public IGreeter {
 public:
  // Queries for ICalculator go to inner_. DECLARE_PROTECT_FINAL_CONSTRUCT keeps the reference
  // count up while FinalConstruct runs, since the inner object's AddRef and Release on the outer
  // could otherwise drop it to zero.
  BEGIN_COM_MAP(COuter)
  COM_INTERFACE_ENTRY(IGreeter)
  COM_INTERFACE_ENTRY_AGGREGATE(IID_ICalculator, inner_)
  END_COM_MAP()
  DECLARE_GET_CONTROLLING_UNKNOWN()
  DECLARE_PROTECT_FINAL_CONSTRUCT()

  HRESULT FinalConstruct() {
    ATL::CComPtr<IClassFactory> factory;
    HRESULT hr = TestDllGetClassObject(CLSID_ServerCalculator, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    // The calculator gets this object's controlling unknown as its outer, and COM lets an
    // aggregating outer ask only for the inner IUnknown; inner_ then backs the ICalculator map
    // entry.
    if (SUCCEEDED(hr)) hr = factory->CreateInstance(GetControllingUnknown(), IID_IUnknown, reinterpret_cast<void**>(&inner_));
    return hr;
  }
  // The inner object is released when the outer one goes, ending the aggregate.
  void FinalRelease() { inner_.Release(); }
  STDMETHODIMP Greet(BSTR* text) override { return ATL::CComBSTR(u"outer").CopyTo(text); }

  ATL::CComPtr<IUnknown> inner_;
};

TEST(AtlObjects, TheInterfaceMapAnswersItsInterfacesAndOneIdentity) {
  // Taken before creating, so the check holds whatever other tests left behind.
  const LONG locks = _AtlModule.GetLockCount();
  ATL::CComObject<CGreeter>* object = nullptr;
  ASSERT_EQ(ATL::CComObject<CGreeter>::CreateInstance(&object), S_OK);
  ATL::CComPtr<IGreeter> greeter(object);
  EXPECT_EQ(_AtlModule.GetLockCount(), locks + 1);  // every object holds the module

  ATL::CComQIPtr<IUnknown> identity(greeter);
  ATL::CComPtr<IUnknown> fromObject(object->GetUnknown());
  // Asking any interface for IUnknown gives the one identity pointer that GetUnknown returns.
  EXPECT_EQ(identity.p, fromObject.p);
  ATL::CComQIPtr<ICalculator> missing(greeter);
  EXPECT_EQ(missing, nullptr);
  // Set to a non-null value so the check shows that a failed query clears the out pointer.
  void* raw = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(greeter->QueryInterface(IID_IDispatch, &raw), E_NOINTERFACE);
  EXPECT_EQ(raw, nullptr);

  ATL::CComBSTR text;
  ASSERT_EQ(greeter->Greet(&text), S_OK);
  EXPECT_EQ(text, u"hello");
  greeter.Release();
  identity.Release();
  fromObject.Release();
  // Once every reference is released the object is destroyed and its module lock goes with it.
  EXPECT_EQ(_AtlModule.GetLockCount(), locks);
}

TEST(AtlObjects, ModuleClassObjectsKeepTheModuleWhileClientsHoldThem) {
  ATL::CComPtr<IClassFactory> factory;
  ASSERT_EQ(_AtlModule.DllGetClassObject(CLSID_ServerCalculator, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  // A held class object keeps the module from unloading, and so does a living calculator after the
  // factory is released; only when both are gone does DllCanUnloadNow give S_OK.
  EXPECT_EQ(_AtlModule.DllCanUnloadNow(), S_FALSE);
  ATL::CComPtr<ICalculator> calculator;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_ICalculator, reinterpret_cast<void**>(&calculator)), S_OK);
  factory.Release();
  EXPECT_EQ(_AtlModule.DllCanUnloadNow(), S_FALSE);
  calculator.Release();
  EXPECT_EQ(_AtlModule.DllCanUnloadNow(), S_OK);

  // CLSID_NULL matches no object map entry, so no class object is handed out.
  EXPECT_EQ(_AtlModule.DllGetClassObject(CLSID_NULL, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            CLASS_E_CLASSNOTAVAILABLE);
}

TEST(AtlObjects, AnAggregatedObjectAnswersThroughItsOuterObject) {
  ATL::CComObject<COuter>* outer = nullptr;
  ASSERT_EQ(ATL::CComObject<COuter>::CreateInstance(&outer), S_OK);
  ATL::CComPtr<IGreeter> greeter(outer);
  ATL::CComQIPtr<ICalculator> calculator(greeter);
  ASSERT_NE(calculator, nullptr);
  LONG sum = 0;
  EXPECT_EQ(calculator->Add(3, 4, &sum), S_OK);
  EXPECT_EQ(sum, 7);
  // The inner interface leads back to the outer identity and its interfaces.
  ATL::CComQIPtr<IGreeter> back(calculator);
  // IsEqualObject compares IUnknown identities, so the greeter reached from the inner calculator
  // is the outer object.
  EXPECT_TRUE(back.IsEqualObject(greeter));

  ATL::CComPtr<IClassFactory> factory;
  _AtlModule.DllGetClassObject(CLSID_ServerCalculator, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  ICalculator* refused = nullptr;
  // Passing an outer object while asking for anything but IUnknown is refused.
  EXPECT_EQ(factory->CreateInstance(greeter, IID_ICalculator, reinterpret_cast<void**>(&refused)),
            CLASS_E_NOAGGREGATION);
}

TEST(AtlObjects, ASingletonFactoryHandsOutOneObject) {
  using Factory = ATL::CComObjectCached<ATL::CComClassFactorySingleton<CSingleGreeter>>;
  ATL::CComPtr<IClassFactory> factory;
  ASSERT_EQ(ATL::CComCreator<Factory>::CreateInstance(nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  const int before = CGreeter::constructed;
  ATL::CComPtr<IGreeter> first;
  ATL::CComPtr<IGreeter> second;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IGreeter, reinterpret_cast<void**>(&first)), S_OK);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IGreeter, reinterpret_cast<void**>(&second)), S_OK);
  // Both requests get the same object, and constructed rises by exactly one.
  EXPECT_EQ(first.p, second.p);
  EXPECT_EQ(CGreeter::constructed, before + 1);
  IUnknown* aggregated = nullptr;
  // The singleton factory refuses an outer object.
  EXPECT_EQ(factory->CreateInstance(first, IID_IUnknown, reinterpret_cast<void**>(&aggregated)),
            CLASS_E_NOAGGREGATION);
}

TEST(AtlValues, CComBstrAppendsComparesAndConverts) {
  // Fire, wall and ! together make nine characters.
  ATL::CComBSTR text(u"Fire");
  text.Append(u"wall");
  text += ATL::CComBSTR(u"!");
  EXPECT_EQ(text, u"Firewall!");
  EXPECT_EQ(text.Length(), 9u);
  text.ToUpper();
  EXPECT_EQ(text, u"FIREWALL!");
  EXPECT_TRUE(ATL::CComBSTR() == ATL::CComBSTR(u""));  // null is the empty text
  EXPECT_TRUE(ATL::CComBSTR(u"a") < ATL::CComBSTR(u"b"));
  EXPECT_EQ(ATL::CComBSTR("caf\xE9"), u"caf\u00E9");  // Windows-1252

  ATL::CComVariant holder;
  // CopyTo puts a fresh copy in the variant, so its BSTR differs from the one text holds.
  ASSERT_EQ(text.CopyTo(&holder), S_OK);
  EXPECT_EQ(holder.vt, VT_BSTR);
  EXPECT_NE(holder.bstrVal, text.m_str);
  // Detach hands the BSTR over and empties text, so the caller frees it.
  BSTR taken = text.Detach();
  EXPECT_EQ(text.m_str, nullptr);
  SysFreeString(taken);
}

TEST(AtlValues, CComVariantTakesEachValueTypeAndConverts) {
  // true becomes VARIANT_TRUE; each C++ type picks its own variant type unless a second argument
  // names one.
  EXPECT_EQ(ATL::CComVariant(true).boolVal, VARIANT_TRUE);
  EXPECT_EQ(ATL::CComVariant(7).vt, VT_I4);
  EXPECT_EQ(ATL::CComVariant(7u).vt, VT_UI4);
  EXPECT_EQ(ATL::CComVariant(7, VT_INT).vt, VT_INT);
  EXPECT_EQ(ATL::CComVariant(LONGLONG{7}).vt, VT_I8);
  EXPECT_EQ(ATL::CComVariant(ULONGLONG{7}).vt, VT_UI8);
  EXPECT_EQ(ATL::CComVariant(2.5).vt, VT_R8);
  EXPECT_EQ(ATL::CComVariant(2.5, VT_DATE).vt, VT_DATE);
  EXPECT_EQ(ATL::CComVariant(u"x").vt, VT_BSTR);

  ATL::CComVariant number(u"41");
  // ChangeType converts the string "41" in place to a 4-byte integer.
  ASSERT_EQ(number.ChangeType(VT_I4), S_OK);
  EXPECT_EQ(number.lVal, 41);
  EXPECT_TRUE(number == ATL::CComVariant(41));
  EXPECT_FALSE(number == ATL::CComVariant(41u));  // the types differ

  VARIANT out;
  // Detach clears the target before moving into it, so out must be initialized first.
  VariantInit(&out);
  ASSERT_EQ(number.Detach(&out), S_OK);
  EXPECT_EQ(number.vt, VT_EMPTY);
  EXPECT_EQ(out.lVal, 41);
}

TEST(AtlPointers, CComPtrHoldsExactlyOneReference) {
  ATL::CComObject<CGreeter>* object = nullptr;
  ATL::CComObject<CGreeter>::CreateInstance(&object);
  ATL::CComPtr<IGreeter> a(object);
  // m_dwRef is the object's reference count: one, held by a.
  EXPECT_EQ(object->m_dwRef, 1);
  {
    ATL::CComPtr<IGreeter> b = a;
    EXPECT_EQ(object->m_dwRef, 2);
    // Moving takes b's reference over, so the count stays at 2; CopyTo then adds one.
    ATL::CComPtr<IGreeter> c(std::move(b));
    EXPECT_EQ(object->m_dwRef, 2);
    IGreeter* copy = nullptr;
    c.CopyTo(&copy);
    EXPECT_EQ(object->m_dwRef, 3);
    copy->Release();
  }
  // Leaving the scope releases c (b is empty after the move), so only a's reference is left.
  EXPECT_EQ(object->m_dwRef, 1);
  // Detach and Attach move the reference out and back without touching the count.
  IGreeter* detached = a.Detach();
  EXPECT_EQ(a, nullptr);
  a.Attach(detached);
  EXPECT_EQ(object->m_dwRef, 1);
}

}  // namespace
