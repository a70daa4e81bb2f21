// Writing initialisation files ("name.ini"): sections in brackets, "key=value" lines.
//
// Each call reads the whole file, changes it and writes it back with CR LF line ends,
// replacing the file in one step, so a reader never sees half a file. Calls of all
// processes on one folder take turns. Section and key names match without regard to
// case and to white space around them; a new key goes after the last entry of its
// section, a new section at the end of the file. A file that begins with the byte-order
// mark FF FE is UTF-16 and stays so; any other file, a new one included, is text in the
// ANSI code page (Windows-1252). A file name without a folder is taken in the Windows
// folder. A missing folder fails with ERROR_PATH_NOT_FOUND.
#pragma once

#include <win32/base/types.h>

// A null value deletes the key; a null key deletes the section with its keys. A null
// section or a null or empty file name fails with ERROR_INVALID_PARAMETER.
BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR fileName);

// Stores `size` bytes as upper-case hexadecimal text, two digits a byte, followed by the
// two digits of a checksum byte (the low byte of the sum of all bytes). Null data
// deletes the key.
BOOL WritePrivateProfileStructW(LPCWSTR section, LPCWSTR key, LPCVOID data, UINT size, LPCWSTR fileName);
