// String registry values as they rest in the registry: narrow text in the thread's ANSI
// code page (Windows-1252), or in another code page given (the scrambled registry key
// keeps UTF-8). Sizes follow the registry's protocol: a buffer too small gets 234
// (ERROR_MORE_DATA) and the size needed; a null buffer only measures.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

// Converts `length` wide units into `ansi` of `*size` bytes; `*size` receives the bytes
// written or needed. 87 for a null text or size (no text is 0 bytes).
DWORD WideToAnsi(const WCHAR* wide, DWORD length, char* ansi, DWORD* size, UINT codePage = CP_ACP);
// Converts `length` bytes into `wide` of `*count` characters; `*count` receives the
// characters written or needed. 87 for a null text or count (no text is 0 characters).
DWORD AnsiToWide(const char* ansi, DWORD length, WCHAR* wide, DWORD* count, UINT codePage = CP_ACP);

// The narrow form of a text read up to its NUL, but never past `maxUnits` units, with a
// terminator; 87 for a null text, 14 when memory runs out.
DWORD WideStringToAnsi(const WCHAR* text, std::size_t maxUnits, std::string& ansi, UINT codePage = CP_ACP);
// The narrow form of a list of texts, each with its terminator, closed by one more; the
// list ends at its first empty text or after `maxUnits` units.
DWORD WideMultiStringToAnsi(const WCHAR* list, std::size_t maxUnits, std::string& ansi, UINT codePage = CP_ACP);
// A stored list of `length` bytes into `wide` of `*size` bytes, text by text, each with
// its terminator, closed by one more; `*size` receives the bytes written or needed.
DWORD AnsiMultiStringToWide(const char* list, DWORD length, WCHAR* wide, DWORD* size, UINT codePage = CP_ACP);

// Delivers a stored REG_SZ (converted whole) or REG_MULTI_SZ value of `length` narrow
// bytes as wide text into `data` of `*size` bytes (null: measure only). A buffer too
// small is left all zero.
DWORD DeliverWideText(DWORD type, const char* text, DWORD length, BYTE* data, DWORD* size, UINT codePage = CP_ACP);

// A key or value name in ANSI for the registry's ANSI calls; a null or empty name stays
// null.
DWORD AnsiRegistryName(LPCWSTR name, std::optional<std::string>& ansi);
