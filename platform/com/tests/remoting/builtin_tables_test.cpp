// The tables every process has: IClassFactory, and IDispatch as the base of a dual
// interface (late-bound calls with their arguments, results and exceptions).
#include "../test_interfaces.h"
#include "kinds_interface.h"
#include "loopback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace {

using namespace plat::com::remoting;

const InterfaceTable& RemoteCalculatorTable() {
  // Methods take slots in the order listed, after IUnknown's three and IDispatch's four, so Add is
  // slot 7 and the table has 14 slots, both checked in DirectMethodsComeAfterTheFourOfIDispatch.
  // In, Out and InOut give each parameter's direction, so Swap's two pointers go both ways.
  return Describe<ICalculator, IDispatch,                            //
                  Method<&ICalculator::Add, In, In, Out>,            //
                  Method<&ICalculator::get_Name, Out>,               //
                  Method<&ICalculator::put_Name, In>,                //
                  Method<&ICalculator::Describe, In, In, Out>,       //
                  Method<&ICalculator::Fail, In>,                    //
                  Method<&ICalculator::Swap, InOut, InOut>,          //
                  Method<&ICalculator::get_Enabled, Out>>("ICalculator");
}

// A linear search by IID that returns nullptr when the interface is not built in, which the tests
// stop on.
const InterfaceTable* BuiltIn(REFIID iid) {
  for (const InterfaceTable* table : BuiltInInterfaceTables())
    if (table->iid == iid) return table;
  return nullptr;
}

// Makes KindsObject and only counts LockServer calls, so a test can see that both methods crossed
// the proxy.
class KindsFactory : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public IClassFactory {
 public:
  BEGIN_COM_MAP(KindsFactory)
  COM_INTERFACE_ENTRY(IClassFactory)
  END_COM_MAP()

  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    ATL::CComObject<kinds::KindsObject>* created = nullptr;
    HRESULT hr = ATL::CComObject<kinds::KindsObject>::CreateInstance(&created);
    if (FAILED(hr)) return hr;
    // CComObject::CreateInstance hands back an object with no references. hold gives it one for
    // the query, so a failed query destroys it when hold goes and a successful one leaves only the
    // caller's reference.
    ATL::CComPtr<IUnknown> hold(created->GetUnknown());
    return hold->QueryInterface(riid, object);
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    locks += lock ? 1 : -1;
    return S_OK;
  }

  int locks = 0;
};

TEST(BuiltInTables, ClassFactoryCreatesAndLocksThroughAProxy) {
  const InterfaceTable* table = BuiltIn(IID_IClassFactory);
  ASSERT_NE(table, nullptr);
  ATL::CComObject<KindsFactory>* factory = nullptr;
  ASSERT_EQ(ATL::CComObject<KindsFactory>::CreateInstance(&factory), S_OK);
  ATL::CComPtr<IUnknown> hold(factory->GetUnknown());
  loopback::ObjectList objects;
  loopback::Proxy<IClassFactory> proxy(*table, hold, objects);

  ATL::CComPtr<IKinds> created;
  ASSERT_EQ(proxy->CreateInstance(nullptr, IID_IKinds, reinterpret_cast<void**>(&created)), S_OK);
  ASSERT_NE(created.p, nullptr);
  GUID out{};
  EXPECT_EQ(created->Guids(IID_IKinds, GUID{}, &out), S_OK);
  // Non-null so the check below shows that the proxy writes null when the query fails.
  void* none = reinterpret_cast<void*>(8);
  EXPECT_EQ(proxy->CreateInstance(nullptr, IID_IKindsSink, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  // An aggregation outer does not cross: refused without a call.
  const int calls = proxy.context.calls;
  EXPECT_EQ(proxy->CreateInstance(hold, IID_IKinds, &none), CLASS_E_NOAGGREGATION);
  // An unchanged call count shows the proxy refused the outer itself, so the factory's own
  // CLASS_E_NOAGGREGATION check is never reached.
  EXPECT_EQ(proxy.context.calls, calls);
  EXPECT_EQ(proxy->LockServer(TRUE), S_OK);
  EXPECT_EQ(factory->locks, 1);
}

// Hands out the numbers 1 .. `count_` as VT_I4, from `next_` on.
class NumberEnumerator : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public IEnumVARIANT {
 public:
  BEGIN_COM_MAP(NumberEnumerator)
  COM_INTERFACE_ENTRY(IEnumVARIANT)
  END_COM_MAP()

  STDMETHODIMP Next(ULONG count, VARIANT* items, ULONG* fetched) override {
    ULONG given = 0;
    // Stops at whichever comes first, the count asked or the last number. With next_ at 2 and
    // count 2, only the 3 is given and items[1] stays as the caller had it.
    for (; given < count && next_ < count_; ++given) {
      items[given].vt = VT_I4;
      items[given].lVal = static_cast<LONG>(++next_);
    }
    if (fetched != nullptr) *fetched = given;
    return given == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    // Clamps to count_. From 0, Skip(2) leaves next_ at 2 with one number left (S_OK), while
    // Skip(5) stops at 3 with nothing left (S_FALSE).
    next_ = std::min(count_, next_ + count);
    return next_ < count_ ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    next_ = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumVARIANT** clone) override {
    ATL::CComObject<NumberEnumerator>* copy = nullptr;
    const HRESULT hr = ATL::CComObject<NumberEnumerator>::CreateInstance(&copy);
    if (FAILED(hr)) return hr;
    // Only the position is copied, and the clone then moves on its own, so the proxy's later Reset
    // and Skip do not touch it.
    copy->next_ = next_;
    return copy->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(clone));
  }

 private:
  ULONG count_ = 3;
  ULONG next_ = 0;
};

TEST(BuiltInTables, EnumeratorOfVariantsGivesWhatIsLeftThroughAProxy) {
  const InterfaceTable* table = BuiltIn(IID_IEnumVARIANT);
  ASSERT_NE(table, nullptr);
  ATL::CComObject<NumberEnumerator>* enumerator = nullptr;
  ASSERT_EQ(ATL::CComObject<NumberEnumerator>::CreateInstance(&enumerator), S_OK);
  ATL::CComPtr<IUnknown> hold(enumerator->GetUnknown());
  loopback::ObjectList objects;
  loopback::Proxy<IEnumVARIANT> proxy(*table, hold, objects);

  VARIANT items[2] = {};
  ULONG fetched = 9;
  ASSERT_EQ(proxy->Next(2, items, &fetched), S_OK);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(items[0].vt, VT_I4);
  EXPECT_EQ(items[0].lVal, 1);
  EXPECT_EQ(items[1].lVal, 2);
  ATL::CComPtr<IEnumVARIANT> clone;
  ASSERT_EQ(proxy->Clone(&clone), S_OK);
  // Only the 3 is left, so one item is fetched and S_FALSE marks the shortfall.
  ASSERT_EQ(proxy->Next(2, items, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(items[0].lVal, 3);
  EXPECT_EQ(items[1].vt, VT_EMPTY);
  // The caller may leave out the count fetched.
  ASSERT_EQ(proxy->Reset(), S_OK);
  ASSERT_EQ(proxy->Skip(2), S_OK);
  ASSERT_EQ(proxy->Next(1, items, nullptr), S_OK);
  EXPECT_EQ(items[0].lVal, 3);
  // The clone still stands where it was cloned, at 2, so it too gives 3.
  ASSERT_EQ(clone->Next(1, items, nullptr), S_OK);
  EXPECT_EQ(items[0].lVal, 3);
}

class DualThroughProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    ATL::CComObject<TableCalculator>* object = nullptr;
    ASSERT_EQ(ATL::CComObject<TableCalculator>::CreateInstance(&object), S_OK);
    object_ = object->GetUnknown();
    // proxy_ is optional so it can be built here, once object_ exists. Declared last, it is
    // destroyed before object_ and objects_, which it was built from.
    proxy_.emplace(RemoteCalculatorTable(), object_, objects_);
  }

  ICalculator* Calculator() { return proxy_->Get(); }

  // Uses EXPECT rather than ASSERT because the helper returns a value; a failed lookup leaves the
  // id 0.
  DISPID IdOf(const char16_t* name) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = 0;
    EXPECT_EQ(Calculator()->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    return id;
  }

  loopback::ObjectList objects_;
  ATL::CComPtr<IUnknown> object_;
  std::optional<loopback::Proxy<ICalculator>> proxy_;
};

TEST_F(DualThroughProxy, DirectMethodsComeAfterTheFourOfIDispatch) {
  const InterfaceTable& table = RemoteCalculatorTable();
  EXPECT_EQ(table.slotCount, 14u);
  LONG sum = 0;
  ASSERT_EQ(Calculator()->Add(40, 2, &sum), S_OK);
  EXPECT_EQ(sum, 42);
  // Slots 0 to 2 are IUnknown's and 3 to 6 are IDispatch's, so the first direct method is 7.
  EXPECT_EQ(proxy_->context.lastSlot, 7u);
  LONG a = 1;
  LONG b = 2;
  ASSERT_EQ(Calculator()->Swap(&a, &b), S_OK);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 1);
  // Fail answers with the HRESULT it is given, and that result crosses unchanged.
  EXPECT_EQ(Calculator()->Fail(E_ACCESSDENIED), E_ACCESSDENIED);
}

TEST_F(DualThroughProxy, LateBoundCallsCarryArgumentsNamesResultsAndExceptions) {
  UINT count = 0;
  ASSERT_EQ(Calculator()->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  ITypeInfo* info = reinterpret_cast<ITypeInfo*>(8);
  EXPECT_EQ(Calculator()->GetTypeInfo(0, 0, &info), E_NOTIMPL);  // type information stays where it is
  EXPECT_EQ(info, nullptr);

  LPOLESTR names[] = {const_cast<LPOLESTR>(u"Add"), const_cast<LPOLESTR>(u"b"), const_cast<LPOLESTR>(u"c")};
  DISPID ids[3] = {};
  // The first name is the member and the rest are names for its parameters: "b" resolves to 1 and
  // "c" to DISPID_UNKNOWN. One unknown name fails the whole call, while the known ids are still
  // filled in.
  EXPECT_EQ(Calculator()->GetIDsOfNames(IID_NULL, names, 3, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], 1);
  EXPECT_EQ(ids[2], DISPID_UNKNOWN);

  // Describe(42, "n=") with the arguments last first.
  VARIANT args[2];
  args[0].vt = VT_BSTR;
  ATL::CComBSTR prefix(u"n=");
  args[0].bstrVal = prefix;
  args[1].vt = VT_I4;
  args[1].lVal = 42;
  DISPPARAMS params{args, nullptr, 2, 0};
  ATL::CComVariant result;
  ASSERT_EQ(Calculator()->Invoke(IdOf(u"Describe"), IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr),
            S_OK);
  ASSERT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(ATL::CComBSTR(result.bstrVal), u"n=42");

  // A property put names its argument.
  ATL::CComBSTR name(u"remote");
  VARIANT value;
  value.vt = VT_BSTR;
  value.bstrVal = name;
  DISPID put = DISPID_PROPERTYPUT;
  // A property put passes its value as one named argument with the id DISPID_PROPERTYPUT, as
  // IDispatch requires.
  DISPPARAMS putParams{&value, &put, 1, 1};
  ASSERT_EQ(Calculator()->Invoke(IdOf(u"Name"), IID_NULL, 0, DISPATCH_PROPERTYPUT, &putParams, nullptr, nullptr,
                                 nullptr),
            S_OK);
  ATL::CComBSTR got;
  // Read back through the early-bound method, so the late-bound put and the direct get are seen to
  // reach the same object.
  ASSERT_EQ(Calculator()->get_Name(&got), S_OK);
  EXPECT_EQ(got, u"remote");

  // The argument error and the exception come back.
  ATL::CComBSTR word(u"two");
  // params still holds 42 in args[1]. Putting text in args[0] sends Add a BSTR where it takes a
  // VT_I4, and argError 0 indexes rgvarg, so it points at the last argument.
  args[0].bstrVal = word;
  UINT argError = 99;
  result.Clear();
  EXPECT_EQ(Calculator()->Invoke(IdOf(u"Add"), IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, &argError),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argError, 0u);
  VARIANT code;
  code.vt = VT_I4;
  code.lVal = E_ACCESSDENIED;
  DISPPARAMS failParams{&code, nullptr, 1, 0};
  // Zeroed so the BSTRs that come back with DISP_E_EXCEPTION can be freed below; they become the
  // caller's.
  EXCEPINFO exception{};
  EXPECT_EQ(Calculator()->Invoke(IdOf(u"Fail"), IID_NULL, 0, DISPATCH_METHOD, &failParams, nullptr, &exception,
                                 nullptr),
            DISP_E_EXCEPTION);
  EXPECT_EQ(exception.scode, E_ACCESSDENIED);
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
}

TEST_F(DualThroughProxy, DispatchParametersThatCannotCrossAreRefused) {
  LONG target = 1;
  VARIANT byRef;
  byRef.vt = VT_BYREF | VT_I4;
  byRef.plVal = &target;
  DISPPARAMS params{&byRef, nullptr, 1, 0};
  ATL::CComVariant result;
  EXPECT_EQ(Calculator()->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr),
            DISP_E_BADVARTYPE);
  DISPID named = 0;
  VARIANT plain{};
  DISPPARAMS moreNamesThanArgs{&plain, &named, 0, 1};
  EXPECT_EQ(Calculator()->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &moreNamesThanArgs, &result, nullptr, nullptr),
            E_INVALIDARG);
  EXPECT_EQ(Calculator()->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, nullptr, &result, nullptr, nullptr), E_POINTER);
  // All three refusals happened in the proxy, and nothing reached the stub.
  EXPECT_EQ(proxy_->context.calls, 0);
}

}  // namespace
