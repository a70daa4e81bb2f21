// HvDynamicInterface: the property bag the module hands the settings facade as its
// callback argument. The facade puts named values into it through IDispatch (property
// put and get only, by the DISPIDs of the bag's fixed table of 30 names) and the module
// reads them back by name. A bag belongs to the thread that made it (its reference count
// is not atomic).
#pragma once

#include <atlbase.h>
#include <atlcom.h>

#include <map>
#include <string>
#include <string_view>

namespace Tavin {

// The names the bag knows, DISPID 1 to 30; empty for any other DISPID.
std::u16string_view DynamicPropertyName(DISPID id);
inline constexpr DISPID kFirstDynamicDispid = 1;
inline constexpr DISPID kLastDynamicDispid = 30;

class HvDynamicInterface : public ATL::CComObjectRootEx<ATL::CComSingleThreadModel>, public IDispatch {
 public:
  BEGIN_COM_MAP(HvDynamicInterface)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  virtual ~HvDynamicInterface();

  STDMETHODIMP GetTypeInfoCount(UINT* count) override;
  STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  // The first name only; E_INVALIDARG without a name or a place for its DISPID.
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  // Property get and put of a known DISPID; a put without an argument changes nothing
  // and answers DISP_E_BADPARAMCOUNT.
  STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* exception, UINT* argumentError) override;

  // A copy of the stored value (VT_EMPTY, now stored, for a name never put).
  virtual HRESULT GetValue(const std::u16string& name, VARIANT* out);
  // Replaces the stored value with a copy of `value`.
  virtual HRESULT SetValue(const std::u16string& name, const VARIANT* value);

 private:
  std::map<std::u16string, VARIANT> m_properties;
};

}  // namespace Tavin
