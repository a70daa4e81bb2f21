// The enciphered XML file: a 32-byte header and the enciphered document.
//
//   offset 0   magic 0x48564D4C (the bytes "LMVH")
//          4   version, 1 (not checked when reading)
//          8   body length n
//         12   1 (not checked when reading)
//         16   MD5 of the n body bytes as stored
//         32   the XML document enciphered with the XML file key, one round
#pragma once

#include "shared/crypto/md5_digest.h"

#include <windows.h>

#include <array>

inline constexpr DWORD kXmlFileMagic = 0x48564D4C;
inline constexpr DWORD kXmlFileVersion = 1;
inline constexpr DWORD kXmlFileHeaderSize = 32;
// The largest body read or written: a settings file is untrusted input. The settings of
// 100,000 program rules and 100,000 IP rules take about half of it.
inline constexpr DWORD kXmlFileMaxBody = 128u << 20;

// 0 when the header of the `size` bytes at `image` fits them: 87 when `image` is null or
// shorter than the header; 13 when the length field or the magic is wrong, or the body
// is larger than kXmlFileMaxBody. The body's digest is not checked.
DWORD CheckXmlFileHeader(const BYTE* image, DWORD size);
// The body's digest as an image's header stores it.
const BYTE* StoredXmlFileDigest(const BYTE* image);

// 0 when the `size` bytes at `image` are a well-formed file: 87 when `image` is null or
// shorter than the header; 13 when the body's digest, the length field or the magic is
// wrong, or the body is larger than kXmlFileMaxBody.
DWORD CheckXmlFileImage(const BYTE* image, DWORD size);

// The header of an enciphered body of n bytes whose MD5 is `digest`.
std::array<BYTE, kXmlFileHeaderSize> XmlFileHeader(DWORD n, const Fennrock::Md5Digest& digest);
