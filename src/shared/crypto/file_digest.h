// MD5 digests of files.
#pragma once

#include <windows.h>

#include <string>

// The MD5 of the file's content: at most `bufferSize` of its 16 bytes are copied into
// `buffer`. False, with nothing copied, when the file cannot be opened or read; every
// file is hashed whatever its size, 4 GiB and more included.
bool GetFileMd5(LPCWSTR path, BYTE* buffer, DWORD bufferSize);

// The MD5 of the file as 32 upper-case hexadecimal digits; empty when the file cannot be
// opened or read.
std::u16string GetFileMd5Hex(LPCWSTR path);
