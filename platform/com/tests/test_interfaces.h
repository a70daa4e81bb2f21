// Interfaces and classes the COM tests share.
#pragma once

#include <atlcom.h>
#include <com/type_description.h>

#include <string>

// A dual interface with the kinds of members automation clients call.
struct ICalculator : IDispatch {
  STDMETHOD(Add)(LONG a, LONG b, LONG* sum) PURE;
  STDMETHOD(get_Name)(BSTR* name) PURE;
  STDMETHOD(put_Name)(BSTR name) PURE;
  // prefix followed by the value as text
  STDMETHOD(Describe)(VARIANT value, BSTR prefix, BSTR* text) PURE;
  STDMETHOD(Fail)(LONG code) PURE;
  STDMETHOD(Swap)(LONG* a, LONG* b) PURE;
  STDMETHOD(get_Enabled)(VARIANT_BOOL* enabled) PURE;
};
DECLARE_INTERFACE_IID(ICalculator, "50585450-0007-0000-0000-000000000001")

inline constexpr GUID LIBID_CalculatorLib = plat::com::GuidFromText("50585450-0007-0000-0000-0000000000AA");

const plat::com::InterfaceDescription& DescribeICalculator();
const plat::com::TypeLibraryDescription& DescribeCalculatorLibrary();

// The calculator's behaviour, shared by the test classes that implement it.
class CalculatorBehaviour : public ICalculator {
 public:
  STDMETHODIMP Add(LONG a, LONG b, LONG* sum) override {
    if (sum == nullptr) return E_POINTER;
    *sum = a + b;
    return S_OK;
  }
  STDMETHODIMP get_Name(BSTR* name) override { return name_.CopyTo(name); }
  STDMETHODIMP put_Name(BSTR name) override {
    name_ = name;
    return S_OK;
  }
  STDMETHODIMP Describe(VARIANT value, BSTR prefix, BSTR* text) override {
    ATL::CComVariant converted;
    const HRESULT hr = converted.ChangeType(VT_BSTR, &value);
    if (FAILED(hr)) return hr;
    ATL::CComBSTR result(prefix);
    result.Append(converted.bstrVal);
    *text = result.Detach();
    return S_OK;
  }
  STDMETHODIMP Fail(LONG code) override { return static_cast<HRESULT>(code); }
  STDMETHODIMP Swap(LONG* a, LONG* b) override {
    const LONG first = *a;
    *a = *b;
    *b = first;
    return S_OK;
  }
  STDMETHODIMP get_Enabled(VARIANT_BOOL* enabled) override {
    *enabled = VARIANT_TRUE;
    return S_OK;
  }

 private:
  ATL::CComBSTR name_{u"calc"};
};

// A calculator whose IDispatch goes straight to the table's type information.
class TableCalculator : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public CalculatorBehaviour {
 public:
  BEGIN_COM_MAP(TableCalculator)
  COM_INTERFACE_ENTRY(ICalculator)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  HRESULT FinalConstruct() { return plat::com::CreateTableTypeInfo(DescribeICalculator(), nullptr, &info_); }
  void FinalRelease() {
    if (info_ != nullptr) info_->Release();
  }

  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    *count = 1;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    info_->AddRef();
    *info = info_;
    return S_OK;
  }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    return info_->GetIDsOfNames(names, count, ids);
  }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                      UINT* argError) override {
    return info_->Invoke(static_cast<ICalculator*>(this), id, flags, params, result, exception, argError);
  }

 private:
  ITypeInfo* info_ = nullptr;
};

// A coclass of the test program's object map (test_module.cpp).
class ServerCalculator;
DECLARE_CLASS_CLSID(ServerCalculator, "50585450-0007-0000-0000-0000000000C1")

// The test program's ATL module, as a server library's would be.
class CComTestModule : public ATL::CAtlDllModuleT<CComTestModule> {
 public:
  DECLARE_LIBID(LIBID_CalculatorLib)
  DECLARE_REGISTRY_APPID_RESOURCEID(101, "{50585450-0007-0000-0000-0000000000A1}")
};
extern CComTestModule _AtlModule;

// The test program's server entry points.
HRESULT STDAPICALLTYPE TestDllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object);
HRESULT STDAPICALLTYPE TestDllCanUnloadNow();

// Joins an apartment for a scope.
class ComScope {
 public:
  explicit ComScope(DWORD mode = COINIT_MULTITHREADED) : result_(CoInitializeEx(nullptr, mode)) {}
  ~ComScope() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  HRESULT Result() const { return result_; }

 private:
  HRESULT result_;
};

// Writes a text value below HKCR (creating the key).
void SetClassesText(const std::u16string& key, const char16_t* name, const std::u16string& text);
