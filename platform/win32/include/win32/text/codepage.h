// Conversions between UTF-16 and the multi-byte code pages.
//
// The thread's ANSI code page is Windows-1252 (CP_ACP and CP_THREAD_ACP). Also supported:
// 1252 by number, UTF-8 and US-ASCII (20127). The OEM and Macintosh code pages are not
// provided: asking for them is ERROR_INVALID_PARAMETER, as for any unknown code page.
#pragma once

#include <win32/base/types.h>

#include <string>
#include <string_view>

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_MACCP 2
#define CP_THREAD_ACP 3
#define CP_SYMBOL 42
#define CP_UTF7 65000
#define CP_UTF8 65001

#define MB_PRECOMPOSED 0x00000001
#define MB_COMPOSITE 0x00000002
#define MB_USEGLYPHCHARS 0x00000004
#define MB_ERR_INVALID_CHARS 0x00000008

#define WC_COMPOSITECHECK 0x00000200
#define WC_DISCARDNS 0x00000010
#define WC_SEPCHARS 0x00000020
#define WC_DEFAULTCHAR 0x00000040
#define WC_ERR_INVALID_CHARS 0x00000080
#define WC_NO_BEST_FIT_CHARS 0x00000400

UINT GetACP();
UINT GetOEMCP();

// Converts `cbMultiByte` bytes (-1: up to and including the terminator) to UTF-16. With
// `cchWideChar` 0 returns the size needed; otherwise the units written, or 0 with the
// last error (122 too small, 1113 invalid input under MB_ERR_INVALID_CHARS, 1004 bad
// flags, 87 bad arguments or code page).
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByteStr, int cbMultiByte, LPWSTR wideCharStr,
                        int cchWideChar);

// The reverse. Characters the code page lacks are replaced by a best-fit character or
// the default character ('?' unless `defaultChar` gives one); `usedDefaultChar` tells
// whether the default character was used. Both must be null for UTF-8.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wideCharStr, int cchWideChar, LPSTR multiByteStr,
                        int cbMultiByte, LPCSTR defaultChar, LPBOOL usedDefaultChar);

namespace plat {

// Whole-string forms of the same conversions (flags 0: never fail; unsupported code pages
// give an empty result).
std::u16string MultiByteToWide(std::string_view text, UINT codePage = CP_ACP);
std::string WideToMultiByte(std::u16string_view text, UINT codePage = CP_ACP);

// One Windows-1252 byte as UTF-16, and one UTF-16 unit as Windows-1252 with best fit
// ('?' when there is no fit).
char16_t AnsiToWideChar(char c);
char WideToAnsiChar(char16_t c);

}  // namespace plat
