// Bounded string copy, append, length and printf calls that report an HRESULT.
//
// Sizes are in characters (Cch) or bytes (Cb). A result that does not fit is truncated,
// always terminated, and reported as STRSAFE_E_INSUFFICIENT_BUFFER; a zero or oversized
// destination, a null argument, a destination that is not terminated within its size
// (append) or an invalid format is STRSAFE_E_INVALID_PARAMETER.
#pragma once

#include <win32/text/format.h>
#include <win32/base/types.h>
#include <winerror.h>

#define STRSAFE_MAX_CCH 2147483647
#define STRSAFE_MAX_LENGTH (STRSAFE_MAX_CCH - 1)
#define STRSAFE_E_INSUFFICIENT_BUFFER _HRESULT_TYPEDEF_(0x8007007AL)
#define STRSAFE_E_INVALID_PARAMETER _HRESULT_TYPEDEF_(0x80070057L)
#define STRSAFE_E_END_OF_FILE _HRESULT_TYPEDEF_(0x80070026L)

HRESULT StringCchCopyW(LPWSTR dest, std::size_t cchDest, LPCWSTR src);
HRESULT StringCchCopyNW(LPWSTR dest, std::size_t cchDest, LPCWSTR src, std::size_t cchToCopy);
HRESULT StringCchCatW(LPWSTR dest, std::size_t cchDest, LPCWSTR src);
HRESULT StringCchCatNW(LPWSTR dest, std::size_t cchDest, LPCWSTR src, std::size_t cchToAppend);
HRESULT StringCchLengthW(LPCWSTR s, std::size_t cchMax, std::size_t* cchLength);
HRESULT StringCchVPrintfW(LPWSTR dest, std::size_t cchDest, LPCWSTR format, plat::FormatArgs args);

HRESULT StringCbCopyW(LPWSTR dest, std::size_t cbDest, LPCWSTR src);
HRESULT StringCbCatW(LPWSTR dest, std::size_t cbDest, LPCWSTR src);
HRESULT StringCbLengthW(LPCWSTR s, std::size_t cbMax, std::size_t* cbLength);
HRESULT StringCbVPrintfW(LPWSTR dest, std::size_t cbDest, LPCWSTR format, plat::FormatArgs args);

HRESULT StringCchCopyA(LPSTR dest, std::size_t cchDest, LPCSTR src);
HRESULT StringCchCatA(LPSTR dest, std::size_t cchDest, LPCSTR src);
HRESULT StringCchLengthA(LPCSTR s, std::size_t cchMax, std::size_t* cchLength);
HRESULT StringCchVPrintfA(LPSTR dest, std::size_t cchDest, LPCSTR format, plat::FormatArgs args);

template <typename... Args>
HRESULT StringCchPrintfW(LPWSTR dest, std::size_t cchDest, LPCWSTR format, const Args&... args) {
  return StringCchVPrintfW(dest, cchDest, format, plat::MakeFormatArgs(args...));
}
template <typename... Args>
HRESULT StringCbPrintfW(LPWSTR dest, std::size_t cbDest, LPCWSTR format, const Args&... args) {
  return StringCbVPrintfW(dest, cbDest, format, plat::MakeFormatArgs(args...));
}
template <typename... Args>
HRESULT StringCchPrintfA(LPSTR dest, std::size_t cchDest, LPCSTR format, const Args&... args) {
  return StringCchVPrintfA(dest, cchDest, format, plat::MakeFormatArgs(args...));
}
