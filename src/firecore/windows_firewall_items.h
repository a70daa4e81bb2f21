// Reading the Windows Firewall's objects: interface getters, properties, and walking a
// collection (rules, applications, ports, services).
#pragma once

#include <atlbase.h>
#include <oaidl.h>

#include <new>
#include <string>
#include <vector>

namespace wfw {

// An interface getter's result; a success that hands out nothing counts as E_POINTER.
template <class T>
HRESULT Got(HRESULT hr, const ATL::CComPtr<T>& object) {
  return SUCCEEDED(hr) && object == nullptr ? E_POINTER : hr;
}

// Properties of the firewall's items. A text property; empty when it cannot be read.
template <class Object>
std::u16string Text(Object* object, HRESULT (STDMETHODCALLTYPE Object::*get)(BSTR*), bool* read = nullptr) {
  ATL::CComBSTR value;
  const HRESULT hr = (object->*get)(&value);
  if (read != nullptr) *read = SUCCEEDED(hr);
  if (FAILED(hr) || value.m_str == nullptr) return {};
  return std::u16string(value.m_str, value.Length());
}

// A number property; `fallback` when it cannot be read.
template <class Object, class Value>
LONG Number(Object* object, HRESULT (STDMETHODCALLTYPE Object::*get)(Value*), LONG fallback) {
  Value value{};
  return SUCCEEDED((object->*get)(&value)) ? static_cast<LONG>(value) : fallback;
}

// A Boolean property: true only when it reads as VARIANT_TRUE.
template <class Object>
bool Flag(Object* object, HRESULT (STDMETHODCALLTYPE Object::*get)(VARIANT_BOOL*)) {
  VARIANT_BOOL value = VARIANT_FALSE;
  return SUCCEEDED((object->*get)(&value)) && value == VARIANT_TRUE;
}

// Takes the collection's enumerator, reads its count and fetches every item with one
// call; visits each item that answers `Item` (items of another type are skipped) and
// releases it before the next. An empty collection visits nothing. The first failing
// step's HRESULT; E_OUTOFMEMORY when the items cannot be held.
template <class Item, class Collection, class Visit>
HRESULT ForEachItem(Collection* collection, Visit&& visit) {
  ATL::CComPtr<IUnknown> unknown;
  HRESULT hr = collection->get__NewEnum(&unknown);
  if (FAILED(hr)) return hr;
  if (unknown == nullptr) return E_POINTER;
  ATL::CComPtr<IEnumVARIANT> enumerator;
  hr = unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&enumerator));
  if (FAILED(hr)) return hr;
  LONG count = 0;
  hr = collection->get_Count(&count);
  if (FAILED(hr)) return hr;
  if (count <= 0) return S_OK;

  struct Items {
    std::vector<VARIANT> values;
    ~Items() {
      for (VARIANT& value : values) VariantClear(&value);
    }
  } items;
  try {
    items.values.resize(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  for (VARIANT& value : items.values) VariantInit(&value);
  ULONG fetched = 0;
  hr = enumerator->Next(static_cast<ULONG>(count), items.values.data(), &fetched);
  if (FAILED(hr)) return hr;
  for (ULONG i = 0; i < fetched && i < items.values.size(); ++i) {
    VARIANT& value = items.values[i];
    ATL::CComPtr<Item> item;
    if ((value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN) && value.punkVal != nullptr &&
        SUCCEEDED(value.punkVal->QueryInterface(__uuidof(Item), reinterpret_cast<void**>(&item))))
      visit(item.p);
    item.Release();
    VariantClear(&value);
  }
  return S_OK;
}

// The same for the collection that `get` hands out of `owner`, failing as getting it does.
template <class Item, class Owner, class Collection, class Visit>
HRESULT ForEachItemOf(Owner* owner, HRESULT (STDMETHODCALLTYPE Owner::*get)(Collection**), Visit&& visit) {
  ATL::CComPtr<Collection> collection;
  const HRESULT hr = Got((owner->*get)(&collection), collection);
  return FAILED(hr) ? hr : ForEachItem<Item>(collection.p, visit);
}

}  // namespace wfw
