// Base types with the widths they have on 64-bit Windows.
//
// DWORD, ULONG, LONG, UINT and INT are 32-bit (Linux `long` is 64-bit, so they are
// never spelt with `long` here). WCHAR is char16_t: wide text is UTF-16.
#pragma once

#include <cstddef>
#include <cstdint>

#define WINAPI
#define APIENTRY
#define CALLBACK
#define STDAPICALLTYPE
#define STDMETHODCALLTYPE
#define __stdcall
#define __cdecl
#define WINAPIV
#define NTAPI

#ifndef CONST
// Defined only when no earlier header has a definition, so an existing one is kept and not
// redefined.
#define CONST const
#endif
#ifndef VOID
#define VOID void
#endif

using BYTE = std::uint8_t;
using UCHAR = std::uint8_t;
using BOOLEAN = std::uint8_t;
using CHAR = char;
using CCHAR = char;
using WORD = std::uint16_t;
using USHORT = std::uint16_t;
using SHORT = std::int16_t;
using WCHAR = char16_t;
using INT = std::int32_t;
using UINT = std::uint32_t;
using BOOL = std::int32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using INT8 = std::int8_t;
using UINT8 = std::uint8_t;
using INT16 = std::int16_t;
using UINT16 = std::uint16_t;
using INT32 = std::int32_t;
using UINT32 = std::uint32_t;
using LONG32 = std::int32_t;
using ULONG32 = std::uint32_t;
using DWORD32 = std::uint32_t;
using INT64 = std::int64_t;
using UINT64 = std::uint64_t;
using LONG64 = std::int64_t;
using ULONG64 = std::uint64_t;
using DWORD64 = std::uint64_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using DWORDLONG = std::uint64_t;
using FLOAT = float;
using DOUBLE = double;

using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using SIZE_T = std::size_t;
using SSIZE_T = std::ptrdiff_t;
using PSIZE_T = SIZE_T*;

using HRESULT = std::int32_t;
using LCID = DWORD;
using LANGID = WORD;
using ATOM = WORD;
using COLORREF = DWORD;
using ACCESS_MASK = DWORD;
using REGSAM = ACCESS_MASK;

using PVOID = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using PBYTE = BYTE*;
using LPBYTE = BYTE*;
using PWORD = WORD*;
using LPWORD = WORD*;
using PDWORD = DWORD*;
using LPDWORD = DWORD*;
using PULONG = ULONG*;
using PLONG = LONG*;
using LPLONG = LONG*;
using PBOOL = BOOL*;
using LPBOOL = BOOL*;
using PUINT = UINT*;
using PULONGLONG = ULONGLONG*;
using PDWORD64 = DWORD64*;
using PDWORD_PTR = DWORD_PTR*;
using PULONG_PTR = ULONG_PTR*;

using PSTR = char*;
using LPSTR = char*;
using PCSTR = const char*;
using LPCSTR = const char*;
using PWSTR = WCHAR*;
using LPWSTR = WCHAR*;
using PCWSTR = const WCHAR*;
using LPCWSTR = const WCHAR*;
using PWCHAR = WCHAR*;
using PCHAR = CHAR*;
using LPCH = CHAR*;
using LPWCH = WCHAR*;
using PZZWSTR = WCHAR*;
using PCZZWSTR = const WCHAR*;
using LPTSTR = LPWSTR;
using LPCTSTR = LPCWSTR;
using TCHAR = WCHAR;

// BOOL is a 32-bit integer, so a test against TRUE matches only 1; any other nonzero value is true
// in a condition but not equal to TRUE.
#define TRUE 1
#define FALSE 0
#ifndef NULL
// Used only when the C library has not defined NULL already.
#define NULL nullptr
#endif

#define MAX_PATH 260
// The largest 32-bit value, 4294967295.
#define MAXDWORD 0xFFFFFFFFu

// Opaque handle types: distinct pointer types so they do not mix by accident.
#define DECLARE_HANDLE(name) \
  struct name##__ {          \
    int unused;              \
  };                         \
  using name = name##__*

using HANDLE = void*;
using PHANDLE = HANDLE*;
using LPHANDLE = HANDLE*;
// HMODULE is an alias of HINSTANCE, so the two mix freely; every other declared handle is a type
// of its own, and each converts implicitly to HANDLE (void*) but not back.
DECLARE_HANDLE(HINSTANCE);
using HMODULE = HINSTANCE;
DECLARE_HANDLE(HKEY);
using PHKEY = HKEY*;
DECLARE_HANDLE(HWND);
DECLARE_HANDLE(HICON);
using HCURSOR = HICON;
DECLARE_HANDLE(HBITMAP);
DECLARE_HANDLE(HDC);
// Any drawing object (bitmap, brush, font, ...), as at home.
using HGDIOBJ = void*;
// Brushes, fonts, pens and bitmaps convert implicitly to HGDIOBJ, which is void*, but not to one
// another.
DECLARE_HANDLE(HBRUSH);
DECLARE_HANDLE(HFONT);
DECLARE_HANDLE(HPEN);
DECLARE_HANDLE(HRSRC);
DECLARE_HANDLE(HMENU);
DECLARE_HANDLE(HMONITOR);
DECLARE_HANDLE(SC_HANDLE);
DECLARE_HANDLE(SERVICE_STATUS_HANDLE);
using HGLOBAL = HANDLE;
using HLOCAL = HANDLE;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;

// All bits set, which is not null: a handle test must compare against whichever of the two a call
// gives on failure.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))

// The low byte is `a` and the high byte is `b`, and higher bits of each are dropped:
// MAKEWORD(0x34, 0x12) is 0x1234.
#define MAKEWORD(a, b) \
  (static_cast<WORD>((static_cast<BYTE>((a)&0xff)) | (static_cast<WORD>(static_cast<BYTE>((b)&0xff))) << 8))
// MAKELONG(0x5678, 0x1234) is 0x12345678; a high word of 0x8000 or more gives a negative LONG.
#define MAKELONG(a, b) \
  (static_cast<LONG>((static_cast<WORD>((a)&0xffff)) | (static_cast<DWORD>(static_cast<WORD>((b)&0xffff))) << 16))
// The value is widened to DWORD_PTR first, so a negative LPARAM works: LOWORD(-1) is 0xFFFF, and
// HIWORD(0x12345678) is 0x1234.
#define LOWORD(l) (static_cast<WORD>((static_cast<DWORD_PTR>(l)) & 0xffff))
#define HIWORD(l) (static_cast<WORD>(((static_cast<DWORD_PTR>(l)) >> 16) & 0xffff))
#define LOBYTE(w) (static_cast<BYTE>((static_cast<DWORD_PTR>(w)) & 0xff))
#define HIBYTE(w) (static_cast<BYTE>(((static_cast<DWORD_PTR>(w)) >> 8) & 0xff))
// The primary language is in the low 10 bits and the sublanguage above them:
// MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US) is (1 << 10) | 9 = 0x0409, which PRIMARYLANGID
// splits back into 9 and SUBLANGID into 1.
#define MAKELANGID(p, s) ((static_cast<WORD>(s) << 10) | static_cast<WORD>(p))
#define PRIMARYLANGID(lgid) (static_cast<WORD>(lgid) & 0x3ff)
#define SUBLANGID(lgid) (static_cast<WORD>(lgid) >> 10)
#define LANG_NEUTRAL 0x00
#define LANG_ENGLISH 0x09
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_ENGLISH_US 0x01

// Counts elements only for a real array; given a pointer, it compiles and divides the pointer's
// size by the element size.
#define ARRAYSIZE(a) (sizeof(a) / sizeof((a)[0]))
#define _countof(a) (sizeof(a) / sizeof((a)[0]))
#define UNREFERENCED_PARAMETER(p) static_cast<void>(p)

// The parts lie over the 64-bit value with LowPart first, matching the little-endian hosts: a
// QuadPart of 0x100000002 has LowPart 2 and HighPart 1.
union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;

union ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
};
using PULARGE_INTEGER = ULARGE_INTEGER*;

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using PSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// A build where any of these widths differs fails to compile.
static_assert(sizeof(DWORD) == 4 && sizeof(LONG) == 4 && sizeof(ULONG) == 4 && sizeof(WCHAR) == 2);
