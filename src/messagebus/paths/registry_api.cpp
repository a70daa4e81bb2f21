/*
 * Reads one string or number value from a key under HKEY_LOCAL_MACHINE, opening the key afresh for
 * each read and answering 0 or kUnsuccessful.
 */
#include "messagebus/paths/registry_api.h"

#include "shared/registry/reg_key.h"

namespace Tavin {
namespace {

constexpr REGSAM kReadKey = 0x20019;
constexpr DWORD kUnsuccessful = 0x80000002;
constexpr ULONG kStringCharacters = 260;

}  // namespace

RegistryAPI::~RegistryAPI() = default;

DWORD RegistryAPI::readString(const std::u16string& keyPath, const std::u16string& valueName, std::u16string& value) {
  Fennrock::CRegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, keyPath.c_str(), kReadKey) != ERROR_SUCCESS) return kUnsuccessful;
  // The buffer starts zeroed, and characters carries its size in and the amount read out.
  WCHAR buffer[kStringCharacters] = {};
  ULONG characters = kStringCharacters;
  if (key.QueryStringValue(valueName.c_str(), buffer, &characters) != ERROR_SUCCESS) return kUnsuccessful;
  // Forces a terminator into the last slot, so the copy into value stops inside the buffer even if
  // the stored text filled it.
  buffer[kStringCharacters - 1] = 0;
  value = buffer;
  return 0;
}

DWORD RegistryAPI::readNumber(const std::u16string& keyPath, const std::u16string& valueName, DWORD& value) {
  Fennrock::CRegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, keyPath.c_str(), kReadKey) != ERROR_SUCCESS) return kUnsuccessful;
  DWORD number = 0;
  if (key.QueryDWORDValue(valueName.c_str(), number) != ERROR_SUCCESS) return kUnsuccessful;
  value = number;
  return 0;
}

}  // namespace Tavin
