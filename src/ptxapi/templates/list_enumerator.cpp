/*
 * Walks a fixed snapshot of configuration members handed in by a collection, giving each one out
 * as an IDispatch through IEnumVARIANT. Changes made to the collection after the snapshot was
 * taken are not seen.
 */
#include "ptxapi/templates/list_enumerator.h"

IEnumVARIANT* CConfigListEnumerator::Create(Snapshot snapshot) {
  // Counted like every COM object: the last Release deletes it.
  return new CConfigListEnumerator(std::move(snapshot));
}

STDMETHODIMP CConfigListEnumerator::QueryInterface(REFIID riid, void** result) {
  if (result == nullptr) return E_INVALIDARG;
  *result = nullptr;
  if (riid != IID_IUnknown && riid != IID_IEnumVARIANT) return E_NOINTERFACE;
  *result = static_cast<IEnumVARIANT*>(this);
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) CConfigListEnumerator::AddRef() { return static_cast<ULONG>(++refCount_); }

STDMETHODIMP_(ULONG) CConfigListEnumerator::Release() {
  const LONG left = --refCount_;
  if (left > 0) return static_cast<ULONG>(left);
  delete this;
  return 0;
}

STDMETHODIMP CConfigListEnumerator::Next(ULONG count, VARIANT* items, ULONG* fetched) {
  if (items == nullptr) return E_INVALIDARG;
  // Every slot starts as VT_EMPTY, so slots left unfilled hold nothing to free.
  for (ULONG k = 0; k < count; ++k) VariantInit(&items[k]);
  ULONG filled = 0;
  while (filled < count && cursor_ < snapshot_.size()) {
    IDispatch* dispatch = nullptr;
    // A member without IDispatch ends the call with the cursor still on it, and the call answers
    // S_FALSE with the slots filled so far.
    if (FAILED(snapshot_[cursor_]->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)))) break;
    items[filled].vt = VT_DISPATCH;
    items[filled].pdispVal = dispatch;
    ++filled;
    ++cursor_;
  }
  if (fetched != nullptr) *fetched = filled;
  return filled == count ? S_OK : S_FALSE;
}

STDMETHODIMP CConfigListEnumerator::Skip(ULONG count) {
  const std::size_t left = snapshot_.size() - cursor_;
  // Skip is clamped to what is left: with 5 members and the cursor at 3, Skip(4) moves 2 and
  // answers S_FALSE.
  const std::size_t skipped = count < left ? count : left;
  cursor_ += skipped;
  return skipped == count ? S_OK : S_FALSE;
}

STDMETHODIMP CConfigListEnumerator::Reset() {
  cursor_ = 0;
  return S_OK;
}

STDMETHODIMP CConfigListEnumerator::Clone(IEnumVARIANT** clone) {
  if (clone == nullptr) return E_INVALIDARG;
  return E_NOTIMPL;
}
