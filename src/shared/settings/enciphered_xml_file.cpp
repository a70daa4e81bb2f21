/*
 * Reads, checks and writes the enciphered XML file as raw bytes. ReadXmlFileImage loads the whole
 * file once its size is within bounds. DecipherXmlFileImage checks the header, then digests and
 * deciphers the body in one pass. WriteEncipheredXmlFile enciphers and digests the body in one
 * pass, builds the header from the length and digest, and writes both into a temporary file that
 * ReplaceFileThroughTemporary puts in place. The digest covers the enciphered bytes, not the plain
 * text, so it can be checked on the same blocks as they are deciphered.
 */
#include "shared/settings/enciphered_xml_file.h"

#include "shared/os/file_replace.h"
#include "shared/base/scoped_handle.h"
#include "shared/crypto/settings_cipher.h"
#include "shared/settings/xml_file_image.h"

#include <algorithm>
#include <array>
#include <new>

namespace {

// The cipher and the body's digest in one walk over the bytes: block by block, each
// block digested while it is still in the cache.
constexpr DWORD kDigestBlock = 16u << 10;

bool EncipherAndDigest(const BYTE* plain, BYTE* enciphered, DWORD n, Fennrock::Md5Digest& digest) {
  CSettingsCipher cipher(kXmlFileKey, kXmlFileKeyLength, 1);
  Fennrock::CMd5 md5;
  // Blocks are 16 KiB: n = 40000 goes as 16384, 16384 and 7232. Because `at` stays below n, `n -
  // at` never wraps.
  for (DWORD at = 0; at < n; at += kDigestBlock) {
    const DWORD block = std::min(kDigestBlock, n - at);
    if (!cipher.Encipher(plain + at, enciphered + at, block) || !md5.Update(enciphered + at, block)) return false;
  }
  return md5.Final(digest);
}

// 0, ERROR_INVALID_DATA when the digest of the enciphered bytes differs from `stored`,
// ERROR_DECRYPTION_FAILED when they cannot be deciphered.
DWORD DigestAndDecipher(const BYTE* enciphered, BYTE* plain, DWORD n, const BYTE* stored) {
  CSettingsCipher cipher(kXmlFileKey, kXmlFileKeyLength, 1);
  Fennrock::CMd5 md5;
  for (DWORD at = 0; at < n; at += kDigestBlock) {
    const DWORD block = std::min(kDigestBlock, n - at);
    // Plain bytes are written block by block before the final digest comparison, so on any error
    // the caller must discard the output; DecipherXmlFileImage clears it.
    if (!md5.Update(enciphered + at, block)) return ERROR_INVALID_DATA;
    if (!cipher.Decipher(enciphered + at, plain + at, block)) return ERROR_DECRYPTION_FAILED;
  }
  Fennrock::Md5Digest digest;
  if (!md5.Final(digest) || !std::equal(digest.begin(), digest.end(), stored)) return ERROR_INVALID_DATA;
  return ERROR_SUCCESS;
}

bool WriteAll(HANDLE file, const BYTE* data, DWORD n) {
  DWORD written = 0;
  if (!WriteFile(file, data, n, &written, nullptr)) return false;
  // A short write counts as failure, with the error set from LastErrorOr(ERROR_WRITE_FAULT).
  if (written == n) return true;
  SetLastError(LastErrorOr(ERROR_WRITE_FAULT));
  return false;
}

}  // namespace

DWORD ReadXmlFileImage(const WCHAR* path, std::vector<BYTE>& image) {
  image.clear();
  if (path == nullptr) return ERROR_INVALID_PARAMETER;
  // Others may hold the file open for reading or writing, and it can still be read.
  const Fennrock::CScopedHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return GetLastError();
  LARGE_INTEGER fullSize{};
  if (!GetFileSizeEx(file.get(), &fullSize)) return LastErrorOr(ERROR_INVALID_DATA);
  // Too small to hold a document, or larger than any file that is written (sizes of 4 GiB
  // and more included: their low 32 bits alone could pass).
  if (fullSize.QuadPart <= static_cast<LONGLONG>(kXmlFileHeaderSize) ||
      fullSize.QuadPart - kXmlFileHeaderSize > static_cast<LONGLONG>(kXmlFileMaxBody))
    return ERROR_INVALID_DATA;
  // The bound check above limits the size to header plus kXmlFileMaxBody before it is narrowed.
  const auto size = static_cast<DWORD>(fullSize.QuadPart);
  try {
    image.resize(size);
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
  DWORD read = 0;
  // The last error is cleared first, so the value LastErrorOr sees comes from this read alone.
  SetLastError(ERROR_SUCCESS);
  if (!ReadFile(file.get(), image.data(), size, &read, nullptr) || read != size) {
    // On failure the image is cleared, so a caller never holds part of a file.
    image.clear();
    return LastErrorOr(ERROR_HANDLE_EOF);
  }
  return ERROR_SUCCESS;
}

DWORD DecipherXmlFileImage(const BYTE* image, DWORD size, std::string& body) {
  body.clear();
  if (const DWORD error = CheckXmlFileHeader(image, size); error != ERROR_SUCCESS) return error;
  const DWORD n = size - kXmlFileHeaderSize;
  try {
    body.resize(n);
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
  // A body whose digest is wrong gives nothing of what was deciphered.
  const DWORD code =
      DigestAndDecipher(image + kXmlFileHeaderSize, reinterpret_cast<BYTE*>(body.data()), n, StoredXmlFileDigest(image));
  if (code != ERROR_SUCCESS) body.clear();
  return code;
}

DWORD WriteEncipheredXmlFile(const WCHAR* path, std::string_view body) {
  if (path == nullptr) return ERROR_INVALID_PARAMETER;
  // An empty body gives the HRESULT E_FAIL as a DWORD, not a Win32 code.
  if (body.empty()) return static_cast<DWORD>(E_FAIL);
  if (body.size() > kXmlFileMaxBody) return ERROR_FILE_TOO_LARGE;
  const auto n = static_cast<DWORD>(body.size());
  std::vector<BYTE> enciphered;
  try {
    enciphered.resize(n);
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
  Fennrock::Md5Digest digest;
  if (!EncipherAndDigest(reinterpret_cast<const BYTE*>(body.data()), enciphered.data(), n, digest))
    return static_cast<DWORD>(E_FAIL);
  const std::array<BYTE, kXmlFileHeaderSize> header = XmlFileHeader(n, digest);
  return ReplaceFileThroughTemporary(path, [&](LPCWSTR temporary) -> DWORD {
    const Fennrock::CScopedHandle file(
        CreateFileW(temporary, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    // The header goes first, then the body, then a flush. The file is opened with no sharing, and
    // any failed step ends the callback with its error.
    if (!file.valid() || !WriteAll(file.get(), header.data(), kXmlFileHeaderSize) ||
        !WriteAll(file.get(), enciphered.data(), n) || !FlushFileBuffers(file.get()))
      return LastErrorOr(ERROR_WRITE_FAULT);
    return ERROR_SUCCESS;
  });
}
