// The process's Global Interface Table, for one use.
#pragma once

#include <atlbase.h>
#include <objbase.h>

// Null (with `hr` set) when it cannot be had.
inline ATL::CComPtr<IGlobalInterfaceTable> GetGlobalTable(HRESULT* hr = nullptr) {
  ATL::CComPtr<IGlobalInterfaceTable> table;
  const HRESULT made = CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&table));
  if (hr != nullptr) *hr = made;
  return table;
}
