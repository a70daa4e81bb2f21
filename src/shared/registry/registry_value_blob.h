// The enciphered registry value: a 32-byte header and the enciphered body, stored as a
// binary value.
//
//   offset 0   magic 0x47525648 (the bytes "HVRG")
//          4   version, 1 (not checked when opening)
//          8   body length n
//         12   registry type of the plain value
//         16   MD5 of all n + 32 bytes, computed while these 16 bytes are zero
//         32   the plain value enciphered with the registry value key, one round
#pragma once

#include <windows.h>

inline constexpr DWORD kRegistryBlobMagic = 0x47525648;
inline constexpr DWORD kRegistryBlobVersion = 1;
inline constexpr DWORD kRegistryBlobHeaderSize = 32;

// Builds the blob of n plain bytes in `out`: 0, 122 when outSize is below n + 32, 87 for
// a null `out`, 6000 when there is nothing to encipher (null plain or n 0) or the digest
// fails.
DWORD EncipherRegistryValue(const BYTE* plain, DWORD n, DWORD type, BYTE* out, DWORD outSize);

// Checks and opens a blob of `size` bytes. 13 (before any deciphering) when it is shorter
// than its header, its digest, length or magic is wrong, or it is null. `outType`, when
// given, receives the plain value's type. `inoutCapacity`, when given, receives the body
// length; with `outData` too the body is deciphered into it: 234 when the capacity
// passed in is below the body length, 6001 when deciphering fails.
DWORD DecipherRegistryValue(const BYTE* blob, DWORD size, DWORD* outType, BYTE* outData, DWORD* inoutCapacity);
