/*
 * Moves enciphered blobs between the registry's ANSI calls and plaintext. A write enciphers into a
 * buffer one header larger than the plaintext and stores it as REG_BINARY. A read fetches the
 * blob, checks its header and deciphers it on request, and DeliverPlainValue passes the result on
 * under the registry's size protocol. WideValueToNarrow prepares wide texts before a write.
 */
#include "shared/registry/enciphered_value.h"

#include "shared/registry/registry_text.h"
#include "shared/registry/registry_value_blob.h"

#include <cstring>
#include <new>

DWORD WideValueToNarrow(DWORD type, LPCVOID data, DWORD size, std::string& narrow, UINT codePage) {
  try {
    // A trailing odd byte is dropped: a size of 7 bytes gives 3 characters. The memcpy works
    // whether or not the source is aligned.
    std::u16string wide(size / sizeof(WCHAR), u'\0');
    std::memcpy(wide.data(), data, wide.size() * sizeof(WCHAR));
    return type == REG_MULTI_SZ ? WideMultiStringToAnsi(wide.data(), wide.size(), narrow, codePage)
                                : WideStringToAnsi(wide.data(), wide.size(), narrow, codePage);
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
}

DWORD WriteEncipheredValue(HKEY key, LPCSTR valueName, DWORD type, const BYTE* plain, DWORD n) {
  try {
    // Widened to size_t before the header is added, so an `n` near the top of DWORD cannot wrap
    // the size.
    std::vector<BYTE> blob(std::size_t{n} + kRegistryBlobHeaderSize);
    const DWORD error = EncipherRegistryValue(plain, n, type, blob.data(), static_cast<DWORD>(blob.size()));
    if (error != ERROR_SUCCESS) return error;
    return RegSetValueExA(key, valueName, 0, REG_BINARY, blob.data(), static_cast<DWORD>(blob.size()));
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

DWORD ReadEncipheredValue(HKEY key, LPCSTR valueName, DWORD firstRead, bool decipher, EncipheredValue& value) {
  value = EncipheredValue{};
  try {
    std::vector<BYTE> blob(firstRead);
    DWORD size = firstRead;
    DWORD error = RegQueryValueExA(key, valueName, nullptr, &value.rawType, blob.data(), &size);
    // The registry puts the needed size in `size`. If the value grows again before the second
    // read, that read's error is returned.
    if (error == ERROR_MORE_DATA) {
      blob.resize(size);
      error = RegQueryValueExA(key, valueName, nullptr, &value.rawType, blob.data(), &size);
    }
    if (error != ERROR_SUCCESS) {
      value.rawType = REG_NONE;
      return error;
    }
    if (value.rawType != REG_BINARY) return ERROR_INVALID_DATA;
    // Without an output buffer this only checks the header and reports the plaintext's type and
    // length.
    error = DecipherRegistryValue(blob.data(), size, &value.type, nullptr, &value.length);
    value.valid = error == ERROR_SUCCESS;
    // Without `decipher`, or with an empty plaintext, the checked header is the whole result.
    if (!value.valid || !decipher || value.length == 0) return error;
    value.plain.resize(value.length);
    return DecipherRegistryValue(blob.data(), size, nullptr, value.plain.data(), &value.length);
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
}

DWORD DeliverPlainValue(const EncipheredValue& value, LPVOID data, LPDWORD size, bool convert, UINT codePage) {
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  if (convert && (value.type == REG_SZ || value.type == REG_MULTI_SZ)) {
    return DeliverWideText(value.type, reinterpret_cast<const char*>(value.plain.data()), value.length,
                           static_cast<BYTE*>(data), size, codePage);
  }
  const DWORD capacity = *size;
  *size = value.length;
  if (data == nullptr || value.length == 0) return ERROR_SUCCESS;
  if (capacity < value.length) return ERROR_MORE_DATA;
  std::memcpy(data, value.plain.data(), value.length);
  return ERROR_SUCCESS;
}
