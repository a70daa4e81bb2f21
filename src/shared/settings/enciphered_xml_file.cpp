#include "shared/settings/enciphered_xml_file.h"

#include "shared/os/file_replace.h"
#include "shared/base/scoped_handle.h"
#include "shared/crypto/settings_cipher.h"
#include "shared/settings/xml_file_image.h"

#include <array>
#include <new>

namespace {

bool WriteAll(HANDLE file, const BYTE* data, DWORD n) {
  DWORD written = 0;
  if (!WriteFile(file, data, n, &written, nullptr)) return false;
  if (written == n) return true;
  SetLastError(LastErrorOr(ERROR_WRITE_FAULT));
  return false;
}

}  // namespace

DWORD ReadXmlFileImage(const WCHAR* path, std::vector<BYTE>& image) {
  image.clear();
  if (path == nullptr) return ERROR_INVALID_PARAMETER;
  const Fennrock::CScopedHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return GetLastError();
  LARGE_INTEGER fullSize{};
  if (!GetFileSizeEx(file.Get(), &fullSize)) return LastErrorOr(ERROR_INVALID_DATA);
  // Too small to hold a document, or larger than any file that is written (sizes of 4 GiB
  // and more included: their low 32 bits alone could pass).
  if (fullSize.QuadPart <= static_cast<LONGLONG>(kXmlFileHeaderSize) ||
      fullSize.QuadPart - kXmlFileHeaderSize > static_cast<LONGLONG>(kXmlFileMaxBody))
    return ERROR_INVALID_DATA;
  const auto size = static_cast<DWORD>(fullSize.QuadPart);
  try {
    image.resize(size);
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
  DWORD read = 0;
  SetLastError(ERROR_SUCCESS);
  if (!ReadFile(file.Get(), image.data(), size, &read, nullptr) || read != size) {
    image.clear();
    return LastErrorOr(ERROR_HANDLE_EOF);
  }
  return ERROR_SUCCESS;
}

DWORD DecipherXmlFileImage(const BYTE* image, DWORD size, std::string& body) {
  body.clear();
  if (const DWORD error = CheckXmlFileImage(image, size); error != ERROR_SUCCESS) return error;
  const DWORD n = size - kXmlFileHeaderSize;
  try {
    body.resize(n);
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
  CSettingsCipher cipher(kXmlFileKey, kXmlFileKeyLength, 1);
  if (!cipher.Decipher(image + kXmlFileHeaderSize, reinterpret_cast<BYTE*>(body.data()), n)) {
    body.clear();
    return ERROR_DECRYPTION_FAILED;
  }
  return ERROR_SUCCESS;
}

DWORD WriteEncipheredXmlFile(const WCHAR* path, std::string_view body) {
  if (path == nullptr) return ERROR_INVALID_PARAMETER;
  if (body.empty()) return static_cast<DWORD>(E_FAIL);
  if (body.size() > kXmlFileMaxBody) return ERROR_FILE_TOO_LARGE;
  const auto n = static_cast<DWORD>(body.size());
  std::vector<BYTE> enciphered;
  try {
    enciphered.resize(n);
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
  CSettingsCipher cipher(kXmlFileKey, kXmlFileKeyLength, 1);
  std::array<BYTE, kXmlFileHeaderSize> header;
  if (!cipher.Encipher(reinterpret_cast<const BYTE*>(body.data()), enciphered.data(), n) ||
      !MakeXmlFileHeader(enciphered.data(), n, header))
    return static_cast<DWORD>(E_FAIL);
  return ReplaceFileThroughTemporary(path, [&](LPCWSTR temporary) -> DWORD {
    const Fennrock::CScopedHandle file(
        CreateFileW(temporary, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid() || !WriteAll(file.Get(), header.data(), kXmlFileHeaderSize) ||
        !WriteAll(file.Get(), enciphered.data(), n) || !FlushFileBuffers(file.Get()))
      return LastErrorOr(ERROR_WRITE_FAULT);
    return ERROR_SUCCESS;
  });
}
