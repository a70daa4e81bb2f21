// Interlocked operations: atomic read-modify-write on plain variables, each a full
// barrier, returning what the home calls return (the new value for Increment and
// Decrement, the old value for the others).
#pragma once

#include <win32/base/types.h>

namespace plat::detail {

// Sequentially consistent, so no read or write moves across it. The LONG, LONG64 and pointer
// exchanges below all share this one template.
template <class T>
inline T AtomicExchange(T volatile* target, T value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

// The arguments come in the Interlocked order (exchange before comparand). A strong compare (weak
// = false) never fails spuriously. On a mismatch the builtin writes the value it found into
// `comparand`; on a match `comparand` already equals it. Either way the return is the prior value:
// with target 5, comparand 5 and exchange 9, the target becomes 9 and 5 comes back; with comparand
// 3, the target stays 5 and 5 comes back.
template <class T>
inline T AtomicCompareExchange(T volatile* target, T exchange, T comparand) {
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;  // the value found
}

}  // namespace plat::detail

// With a target of 4, the target becomes 5 and 5 comes back. Decrement from 1 gives 0, which a
// reference count can test for the last release.
inline LONG InterlockedIncrement(LONG volatile* target) { return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(LONG volatile* target) { return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(LONG volatile* target, LONG value) {
  return plat::detail::AtomicExchange(target, value);
}
// With a target of 10 and a value of 3, the target becomes 13 and 10 comes back.
inline LONG InterlockedExchangeAdd(LONG volatile* target, LONG value) {
  return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) {
  return plat::detail::AtomicCompareExchange(target, exchange, comparand);
}
// The old value shows which bits were set before the mask was applied.
inline LONG InterlockedAnd(LONG volatile* target, LONG value) {
  return __atomic_fetch_and(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedOr(LONG volatile* target, LONG value) {
  return __atomic_fetch_or(target, value, __ATOMIC_SEQ_CST);
}

inline LONG64 InterlockedIncrement64(LONG64 volatile* target) {
  return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST);
}
inline LONG64 InterlockedDecrement64(LONG64 volatile* target) {
  return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST);
}
inline LONG64 InterlockedExchange64(LONG64 volatile* target, LONG64 value) {
  return plat::detail::AtomicExchange(target, value);
}
inline LONG64 InterlockedExchangeAdd64(LONG64 volatile* target, LONG64 value) {
  return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}
inline LONG64 InterlockedCompareExchange64(LONG64 volatile* target, LONG64 exchange, LONG64 comparand) {
  return plat::detail::AtomicCompareExchange(target, exchange, comparand);
}
inline LONG64 InterlockedAnd64(LONG64 volatile* target, LONG64 value) {
  return __atomic_fetch_and(target, value, __ATOMIC_SEQ_CST);
}
inline LONG64 InterlockedOr64(LONG64 volatile* target, LONG64 value) {
  return __atomic_fetch_or(target, value, __ATOMIC_SEQ_CST);
}

inline PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value) {
  return plat::detail::AtomicExchange(target, value);
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* target, PVOID exchange, PVOID comparand) {
  return plat::detail::AtomicCompareExchange(target, exchange, comparand);
}
