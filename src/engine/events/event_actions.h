// The action objects a raiser passes with an application or a new-network event, through
// which the handler hands back its decision. They live on the heap with a real reference
// count, so a handler that keeps a reference after the call returns keeps a live object.
#pragma once

#include "idl/hvfw_events.h"

#include <atlbase.h>

#include <atomic>

// QueryInterface answers IUnknown and I; Release destroys the object at 0.
template <class I>
class CPTXComImpl : public I {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** result) override {
    if (result == nullptr) return E_POINTER;
    if (riid != IID_IUnknown && riid != __uuidof(I)) return *result = nullptr, E_NOINTERFACE;
    *result = static_cast<I*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_references; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --m_references;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~CPTXComImpl() = default;

 private:
  std::atomic<ULONG> m_references{0};
};

class CHvFWNetworkApplicationEventAction final : public CPTXComImpl<IHvFWNetworkApplicationEventAction> {
 public:
  static ATL::CComPtr<CHvFWNetworkApplicationEventAction> Create();
  // Stores the permission unchecked; `result` is not written.
  STDMETHODIMP SetApplicationPermission(ULONG permission, LONG* result) override;
  ULONG GetPermission() const { return m_permission; }

 private:
  CHvFWNetworkApplicationEventAction() = default;
  std::atomic<ULONG> m_permission{HVFW_APPLICATION_PERMISSION_ALLOWONCE};
};

class CHvFWNewNetworkEventAction final : public CPTXComImpl<IHvFWNewNetworkEventAction> {
 public:
  static ATL::CComPtr<CHvFWNewNetworkEventAction> Create();
  // 0 stores access level 2 (Public), other values below 10 store 0 (Home), 10 and
  // above store the value less 10; `result` is not written.
  STDMETHODIMP SetTrusted(LONG trusted, LONG* result) override;
  DWORD GetTrusted() const { return m_trusted; }

 private:
  CHvFWNewNetworkEventAction() = default;
  std::atomic<DWORD> m_trusted{0};
};
