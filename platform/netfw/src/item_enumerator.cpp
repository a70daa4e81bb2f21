/*
 * Walks a shared, unchanging list of item objects with one position, guarded by the object's lock.
 * Next hands out AddRef'd VT_DISPATCH entries and advances, Skip moves ahead without handing
 * anything out, Reset goes back to 0, and Clone makes a new enumerator over the same list at the
 * current position.
 */
#include "item_enumerator.h"

#include "stand_in.h"

namespace plat::netfw {

STDMETHODIMP ItemEnumerator::Next(ULONG count, VARIANT* items, ULONG* fetched) {
  if (fetched != nullptr) *fetched = 0;
  if (items == nullptr && count != 0) return E_POINTER;
  // A null fetched is allowed only when one item or none is asked for. Example: with 5 items at
  // position 3, Next(4) fills 2 slots and returns S_FALSE.
  if (fetched == nullptr && count > 1) return E_INVALIDARG;
  ObjectLock lock(m_critsec);
  ULONG given = 0;
  for (; given < count && position_ < items_->size(); ++given, ++position_) {
    VariantInit(&items[given]);
    items[given].vt = VT_DISPATCH;
    items[given].pdispVal = (*items_)[position_];
    items[given].pdispVal->AddRef();
  }
  if (fetched != nullptr) *fetched = given;
  return given == count ? S_OK : S_FALSE;
}

STDMETHODIMP ItemEnumerator::Skip(ULONG count) {
  ObjectLock lock(m_critsec);
  // position_ never passes size, so left cannot underflow. Example: Skip(3) with 2 left moves to
  // the end and returns S_FALSE.
  const std::size_t left = items_->size() - position_;
  position_ += std::min<std::size_t>(count, left);
  return count <= left ? S_OK : S_FALSE;
}

STDMETHODIMP ItemEnumerator::Reset() {
  ObjectLock lock(m_critsec);
  position_ = 0;
  return S_OK;
}

STDMETHODIMP ItemEnumerator::Clone(IEnumVARIANT** clone) {
  ObjectLock lock(m_critsec);
  return NewObject<ItemEnumerator>(clone, items_, position_);
}

}  // namespace plat::netfw
