// Resources of loaded modules (the program, shared libraries, files loaded for their
// resources): finding them, their bytes, and strings of string tables.
//
// A module null is the program. Names and types are MAKEINTRESOURCEW ids, "#123" texts
// or names. A resource's bytes stay valid while its module is loaded.
#pragma once

#include <win32/modules/resource_types.h>
#include <win32/base/types.h>

// Language 0 (neutral) takes the neutral resource, else US English, else the first one
// stored; any other language only that language. Errors: ERROR_RESOURCE_DATA_NOT_FOUND
// (the module has no resources), ERROR_RESOURCE_TYPE_NOT_FOUND,
// ERROR_RESOURCE_NAME_NOT_FOUND, ERROR_RESOURCE_LANG_NOT_FOUND, ERROR_MOD_NOT_FOUND.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC resource);
// Resources need no freeing: FALSE, as at home.
BOOL FreeResource(HGLOBAL data);

// String `id` of the module's string tables (block id / 16 + 1 of RT_STRING, sixteen
// counted strings a block). Copies at most `bufferMax - 1` characters and a terminator
// and returns the characters copied; 0 for a missing or empty string. With `bufferMax`
// 0, `buffer` receives a read-only pointer to the text (not terminated) and the result
// is its length.
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax);
