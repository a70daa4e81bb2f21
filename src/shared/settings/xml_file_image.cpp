#include "shared/settings/xml_file_image.h"

#include "shared/crypto/md5_digest.h"

#include <win32/base/bytes.h>

#include <algorithm>
#include <span>

namespace {

constexpr std::size_t kImageDigestOffset = 16;

}  // namespace

DWORD CheckXmlFileImage(const BYTE* image, DWORD size) {
  if (image == nullptr || size < kXmlFileHeaderSize) return ERROR_INVALID_PARAMETER;
  const DWORD n = size - kXmlFileHeaderSize;
  plat::ByteReader header(std::span<const BYTE>(image, kXmlFileHeaderSize));
  const DWORD magic = header.U32();
  header.U32();  // version
  const DWORD length = header.U32();
  if (n > kXmlFileMaxBody || length != n || magic != kXmlFileMagic ||
      VerifyMd5Digest(image + kXmlFileHeaderSize, n, image + kImageDigestOffset, Fennrock::kMd5DigestLength) != 0)
    return ERROR_INVALID_DATA;
  return ERROR_SUCCESS;
}

bool MakeXmlFileHeader(const BYTE* body, DWORD n, std::array<BYTE, kXmlFileHeaderSize>& header) {
  Fennrock::Md5Digest digest;
  if (!Fennrock::ComputeMd5(body, n, digest)) return false;
  plat::ByteWriter writer;
  writer.U32(kXmlFileMagic);
  writer.U32(kXmlFileVersion);
  writer.U32(n);
  writer.U32(1);
  writer.Bytes(digest);
  std::copy(writer.Data().begin(), writer.Data().end(), header.begin());
  return true;
}
