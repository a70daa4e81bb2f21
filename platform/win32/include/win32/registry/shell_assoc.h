// The shell's association queries: what the registry's classes say a file type or a
// protocol is opened with.
#pragma once

#include <win32/base/types.h>

using ASSOCF = DWORD;
#define ASSOCF_NONE 0x00000000
#define ASSOCF_NOTRUNCATE 0x00000020
#define ASSOCF_VERIFY 0x00000040

using ASSOCSTR = DWORD;
#define ASSOCSTR_COMMAND 1
#define ASSOCSTR_EXECUTABLE 2

// The command line (ASSOCSTR_COMMAND) or its program (ASSOCSTR_EXECUTABLE) of the verb
// `extra` (null: "open") of `assoc`, a protocol or class name ("http") or an extension
// (".html", whose class is its key's default value), read from HKEY_CLASSES_ROOT
// "<class>\shell\<verb>\command"; environment strings are expanded. The program is the
// quoted first part of the command, else the longest leading part up to a space that
// names an existing file, else the part before the first space. With ASSOCF_VERIFY the
// program must exist (HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) otherwise).
// `outSize` holds the buffer's capacity in characters and receives the length with the
// terminator. No association: HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION). A null buffer
// gives S_FALSE with the size; a short one E_POINTER with the size under
// ASSOCF_NOTRUNCATE, else the text cut to fit and S_FALSE. Other strings and missing
// arguments: E_INVALIDARG.
HRESULT AssocQueryStringW(ASSOCF flags, ASSOCSTR str, LPCWSTR assoc, LPCWSTR extra, LPWSTR out, DWORD* outSize);
