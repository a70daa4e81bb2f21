/*
 * Implements the StringCch and StringCb copy, append, length and formatted-print calls for wide
 * and narrow text on top of four templates. The public calls forward to Copy, Cat, Length or
 * Print, which validate the destination first; Copy and Cat then share CopyWorker for the bounded
 * copy. The byte-count calls divide the byte size by the width of a WCHAR to get a character
 * count, and StringCbLengthW multiplies its result back into bytes. Results are
 * STRSAFE_E_INSUFFICIENT_BUFFER when text was cut, STRSAFE_E_INVALID_PARAMETER for rejected input,
 * and S_OK otherwise.
 */
#include <strsafe.h>

#include "text/cstring_impl.h"

namespace {

using plat::cstr::LengthWithin;

// A destination is usable only when it is non-null, has at least one unit for the terminator and
// is no larger than STRSAFE_MAX_CCH.
bool ValidDest(const void* dest, std::size_t cch) { return dest != nullptr && cch != 0 && cch <= STRSAFE_MAX_CCH; }

// Copies at most `max` units of src to dest (room `cch`), truncating and terminating.
template <typename C>
HRESULT CopyWorker(C* dest, std::size_t cch, const C* src, std::size_t max) {
  std::size_t i = 0;
  // The loop stops one unit short of cch so the terminator always fits; with cch 4 and src "hello"
  // it copies "hel" and ends with i at 3.
  for (; i + 1 < cch && i < max && src[i] != 0; ++i) dest[i] = src[i];
  dest[i] = 0;
  // Truncation is reported only when src still has a character within `max` that did not fit; in
  // the example i is 3, below max, and src[3] is 'l', so dest holds "hel" and the result is
  // insufficient buffer.
  const bool cut = i < max && src[i] != 0;
  return cut ? STRSAFE_E_INSUFFICIENT_BUFFER : S_OK;
}

template <typename C>
HRESULT Copy(C* dest, std::size_t cch, const C* src, std::size_t max) {
  if (!ValidDest(dest, cch) || max > STRSAFE_MAX_LENGTH) return STRSAFE_E_INVALID_PARAMETER;
  // The destination has already passed ValidDest, so even a null source leaves it as an empty,
  // terminated string.
  if (src == nullptr) {
    dest[0] = 0;
    return STRSAFE_E_INVALID_PARAMETER;
  }
  return CopyWorker(dest, cch, src, max);
}

template <typename C>
HRESULT Cat(C* dest, std::size_t cch, const C* src, std::size_t max) {
  if (!ValidDest(dest, cch) || src == nullptr || max > STRSAFE_MAX_LENGTH) return STRSAFE_E_INVALID_PARAMETER;
  const std::size_t used = LengthWithin(dest, cch);
  // A used length equal to cch is treated as a destination with no room for its own terminator,
  // which is rejected rather than reported as truncation.
  if (used == cch) return STRSAFE_E_INVALID_PARAMETER;
  // Appending is a bounded copy into the free tail, so the same truncation rule holds; cch 8
  // holding "abc" leaves 5 units, room for 4 more characters plus the terminator.
  return CopyWorker(dest + used, cch - used, src, max);
}

template <typename C>
HRESULT Length(const C* s, std::size_t cchMax, std::size_t* cchLength) {
  // LengthWithin runs only on valid input; on the invalid paths n is set to cchMax so that `ok`
  // comes out false.
  const std::size_t n = (s == nullptr || cchMax > STRSAFE_MAX_CCH) ? cchMax : LengthWithin(s, cchMax);
  // The string must end before cchMax; a length equal to cchMax means no terminator was found
  // within the limit, and the call fails.
  const bool ok = s != nullptr && cchMax <= STRSAFE_MAX_CCH && n < cchMax;
  if (cchLength != nullptr) *cchLength = ok ? n : 0;
  return ok ? S_OK : STRSAFE_E_INVALID_PARAMETER;
}

template <typename C>
HRESULT Print(C* dest, std::size_t cch, const C* format, plat::FormatArgs args) {
  if (!ValidDest(dest, cch)) return STRSAFE_E_INVALID_PARAMETER;
  // One unit is held back from FormatTo for the terminator, and a null format takes the same path
  // as a formatting error (negative n).
  const std::ptrdiff_t n = format == nullptr ? -1 : plat::FormatTo(dest, cch - 1, format, args);
  if (n < 0) {
    dest[0] = 0;
    return STRSAFE_E_INVALID_PARAMETER;
  }
  // n is read as the length of the whole formatted text, so with cch 5 and 7 characters of output
  // the text is cut, the terminator goes at index 4 and the call reports insufficient buffer.
  const bool cut = static_cast<std::size_t>(n) > cch - 1;
  dest[cut ? cch - 1 : static_cast<std::size_t>(n)] = 0;
  return cut ? STRSAFE_E_INSUFFICIENT_BUFFER : S_OK;
}

// The plain calls pass the largest count that Copy and Cat accept, so they copy until src ends or
// the destination is full.
constexpr std::size_t kUnbounded = STRSAFE_MAX_LENGTH;
constexpr std::size_t kWide = sizeof(WCHAR);

}  // namespace

HRESULT StringCchCopyW(LPWSTR dest, std::size_t cchDest, LPCWSTR src) { return Copy(dest, cchDest, src, kUnbounded); }
HRESULT StringCchCopyNW(LPWSTR dest, std::size_t cchDest, LPCWSTR src, std::size_t cchToCopy) {
  return Copy(dest, cchDest, src, cchToCopy);
}
HRESULT StringCchCatW(LPWSTR dest, std::size_t cchDest, LPCWSTR src) { return Cat(dest, cchDest, src, kUnbounded); }
HRESULT StringCchCatNW(LPWSTR dest, std::size_t cchDest, LPCWSTR src, std::size_t cchToAppend) {
  return Cat(dest, cchDest, src, cchToAppend);
}
HRESULT StringCchLengthW(LPCWSTR s, std::size_t cchMax, std::size_t* cchLength) { return Length(s, cchMax, cchLength); }
HRESULT StringCchVPrintfW(LPWSTR dest, std::size_t cchDest, LPCWSTR format, plat::FormatArgs args) {
  return Print(dest, cchDest, format, args);
}

// Byte sizes round down to whole characters: a cbDest of 9 gives 4, and a cbDest of 1 gives 0,
// which ValidDest rejects.
HRESULT StringCbCopyW(LPWSTR dest, std::size_t cbDest, LPCWSTR src) { return Copy(dest, cbDest / kWide, src, kUnbounded); }
HRESULT StringCbCatW(LPWSTR dest, std::size_t cbDest, LPCWSTR src) { return Cat(dest, cbDest / kWide, src, kUnbounded); }
HRESULT StringCbLengthW(LPCWSTR s, std::size_t cbMax, std::size_t* cbLength) {
  const HRESULT hr = Length(s, cbMax / kWide, cbLength);
  // Length already wrote 0 on failure, so the product stays 0; on success a length of 5 characters
  // becomes 10 bytes.
  if (cbLength != nullptr) *cbLength *= kWide;
  return hr;
}
HRESULT StringCbVPrintfW(LPWSTR dest, std::size_t cbDest, LPCWSTR format, plat::FormatArgs args) {
  return Print(dest, cbDest / kWide, format, args);
}

HRESULT StringCchCopyA(LPSTR dest, std::size_t cchDest, LPCSTR src) { return Copy(dest, cchDest, src, kUnbounded); }
HRESULT StringCchCatA(LPSTR dest, std::size_t cchDest, LPCSTR src) { return Cat(dest, cchDest, src, kUnbounded); }
HRESULT StringCchLengthA(LPCSTR s, std::size_t cchMax, std::size_t* cchLength) { return Length(s, cchMax, cchLength); }
HRESULT StringCchVPrintfA(LPSTR dest, std::size_t cchDest, LPCSTR format, plat::FormatArgs args) {
  return Print(dest, cchDest, format, args);
}
