/*
 * Builds and checks the 32-byte header of an enciphered settings file. The header check compares
 * the magic and the length field with the image size, the image check adds the MD5 of the stored
 * body, and XmlFileHeader writes the fields in the order the reader takes them.
 */
#include "shared/settings/xml_file_image.h"

#include "shared/crypto/md5_digest.h"

#include <win32/base/bytes.h>

#include <algorithm>
#include <span>

namespace {

constexpr std::size_t kImageDigestOffset = 16;

}  // namespace

DWORD CheckXmlFileHeader(const BYTE* image, DWORD size) {
  if (image == nullptr || size < kXmlFileHeaderSize) return ERROR_INVALID_PARAMETER;
  // n is the body length the image implies: 1032 bytes give n = 1000, which the length field must
  // equal.
  const DWORD n = size - kXmlFileHeaderSize;
  plat::ByteReader header(std::span<const BYTE>(image, kXmlFileHeaderSize));
  const DWORD magic = header.U32();
  header.U32();  // version
  const DWORD length = header.U32();
  if (n > kXmlFileMaxBody || length != n || magic != kXmlFileMagic) return ERROR_INVALID_DATA;
  return ERROR_SUCCESS;
}

DWORD CheckXmlFileImage(const BYTE* image, DWORD size) {
  if (const DWORD error = CheckXmlFileHeader(image, size); error != ERROR_SUCCESS) return error;
  // The header check has already passed, so the image holds the 16 digest bytes at offset 16. A
  // nonzero result from VerifyMd5Digest means a mismatch.
  if (VerifyMd5Digest(image + kXmlFileHeaderSize, size - kXmlFileHeaderSize, StoredXmlFileDigest(image),
                      Fennrock::kMd5DigestLength) != 0)
    return ERROR_INVALID_DATA;
  return ERROR_SUCCESS;
}

const BYTE* StoredXmlFileDigest(const BYTE* image) { return image + kImageDigestOffset; }

std::array<BYTE, kXmlFileHeaderSize> XmlFileHeader(DWORD n, const Fennrock::Md5Digest& digest) {
  plat::ByteWriter writer;
  writer.U32(kXmlFileMagic);
  writer.U32(kXmlFileVersion);
  writer.U32(n);
  writer.U32(1);
  writer.Bytes(digest);
  std::array<BYTE, kXmlFileHeaderSize> header;
  std::copy(writer.Data().begin(), writer.Data().end(), header.begin());
  return header;
}
