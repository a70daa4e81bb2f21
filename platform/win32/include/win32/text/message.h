// The system's message texts: FormatMessageW/A for Win32 error codes and HRESULTs.
#pragma once

#include <win32/text/format.h>
#include <win32/base/types.h>

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FF

// The English text of a system message (FORMAT_MESSAGE_FROM_SYSTEM; an HRESULT of
// FACILITY_WIN32 gives its Win32 code's text), with its trailing "\r\n". Returns the
// length stored in `buffer` (or, with FORMAT_MESSAGE_ALLOCATE_BUFFER, in a LocalAlloc
// block whose address is stored at `buffer`), or 0 with the last error:
// ERROR_MR_MID_NOT_FOUND for an unknown number, ERROR_INSUFFICIENT_BUFFER, or
// ERROR_RESOURCE_LANG_NOT_FOUND for a language other than neutral or English.
// FORMAT_MESSAGE_MAX_WIDTH_MASK turns line breaks into spaces. Inserts ("%1" ... "%99",
// optionally "%1!d!") are filled from `arguments` unless FORMAT_MESSAGE_IGNORE_INSERTS
// keeps them as they are; a text with inserts and no arguments fails with
// ERROR_INVALID_PARAMETER.
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer, DWORD size,
                     const plat::FormatArgs* arguments);
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                     const plat::FormatArgs* arguments);
