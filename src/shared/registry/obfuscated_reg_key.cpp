#include "shared/registry/obfuscated_reg_key.h"

#include "shared/registry/enciphered_value.h"
#include "shared/registry/registry_text.h"

#include <memory>
#include <optional>
#include <string>

namespace Fennrock {
namespace {

// The first read of a scrambled value.
constexpr DWORD kObfuscatedFirstRead = 256;

// With no name this gives null, which the registry calls take as the key's unnamed value.
LPCSTR OrNull(const std::optional<std::string>& name) { return name ? name->c_str() : nullptr; }

}  // namespace

CObfuscatedRegKey::CObfuscatedRegKey() : CRegKey(std::make_shared<CObfuscatedRegKeyImpl>()) {}

LONG CObfuscatedRegKeyImpl::QueryValue(LPCWSTR name, DWORD* type, void* data, ULONG* bytes) {
  if (type == nullptr && bytes == nullptr) return ERROR_INVALID_PARAMETER;
  std::optional<std::string> ansiName;
  if (const DWORD error = AnsiRegistryName(name, ansiName); error != ERROR_SUCCESS) return static_cast<LONG>(error);
  EncipheredValue value;
  // Deciphered only when the caller passed `bytes`; a query for the type alone stops after the
  // header check.
  const DWORD error = ReadEncipheredValue(GetHandle(), OrNull(ansiName), kObfuscatedFirstRead, bytes != nullptr, value);
  // Set before any error return, so a broken blob still reports REG_BINARY and an unreadable value
  // REG_NONE.
  if (type != nullptr) *type = value.valid ? value.type : value.rawType;
  if (error != ERROR_SUCCESS || bytes == nullptr) return static_cast<LONG>(error);
  return static_cast<LONG>(DeliverPlainValue(value, data, bytes, true, CP_UTF8));
}

LONG CObfuscatedRegKeyImpl::SetValue(LPCWSTR name, DWORD type, const void* data, ULONG bytes) {
  if (data == nullptr || bytes == 0) return ERROR_INVALID_PARAMETER;
  std::optional<std::string> ansiName;
  if (const DWORD error = AnsiRegistryName(name, ansiName); error != ERROR_SUCCESS) return static_cast<LONG>(error);
  const BYTE* plain = static_cast<const BYTE*>(data);
  std::string text;
  if (type == REG_SZ || type == REG_MULTI_SZ) {
    if (const DWORD error = WideValueToNarrow(type, data, bytes, text, CP_UTF8); error != ERROR_SUCCESS) {
      return static_cast<LONG>(error);
    }
    plain = reinterpret_cast<const BYTE*>(text.data());
    // From here the plaintext is the UTF-8 text, stored under the original string type.
    bytes = static_cast<ULONG>(text.size());
  }
  const DWORD error = WriteEncipheredValue(GetHandle(), OrNull(ansiName), type, plain, bytes);
  // Both of these enciphering failures are reported as ERROR_ENCRYPTION_FAILED; other errors pass
  // through.
  return static_cast<LONG>(error == ERROR_INSUFFICIENT_BUFFER || error == ERROR_INVALID_PARAMETER
                               ? ERROR_ENCRYPTION_FAILED
                               : error);
}

}  // namespace Fennrock
