// CConfigListEnumerator: IEnumVARIANT over a snapshot of a collection's members, each
// handed out as VT_DISPATCH. The snapshot holds its own references: later changes of the
// collection do not reach it.
#pragma once

#include "idl/ptx_api.h"

#include <atlbase.h>
#include <oaidl.h>

#include <atomic>
#include <vector>

class CConfigListEnumerator final : public IEnumVARIANT {
 public:
  using Snapshot = std::vector<ATL::CComPtr<IHvConfig>>;

  // A new enumerator with the caller's reference, the cursor on the first member.
  static IEnumVARIANT* Create(Snapshot snapshot);

  STDMETHODIMP QueryInterface(REFIID riid, void** result) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP Next(ULONG count, VARIANT* items, ULONG* fetched) override;
  STDMETHODIMP Skip(ULONG count) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumVARIANT** clone) override;

 private:
  explicit CConfigListEnumerator(Snapshot snapshot) : snapshot_(std::move(snapshot)) {}
  ~CConfigListEnumerator() = default;

  std::atomic<LONG> refCount_{1};
  Snapshot snapshot_;
  std::size_t cursor_ = 0;
};
