// A registry key whose values are stored scrambled: every value, whatever its type, is a
// binary registry value blob enciphered with the registry value key, and the typed
// accessors of the key wrapper work on it unchanged. Texts are kept in UTF-8 (a REG_SZ
// with its terminator, a REG_MULTI_SZ text by text); value names go through the ANSI
// code page, so a name with characters outside it cannot be addressed faithfully.
#pragma once

#include "shared/registry/reg_key.h"

namespace Fennrock {

class CObfuscatedRegKeyImpl : public internal::CRegKeyImpl {
 public:
  // The plaintext of a scrambled value: its own type, and its size in bytes as handed to
  // the caller (UTF-16 for REG_SZ and REG_MULTI_SZ; 234 with the size needed when the
  // buffer is too small). A value that is not a sound blob is 13; with a type pointer
  // the stored registry type is reported then (0 when the value could not be read).
  LONG QueryValue(LPCWSTR name, DWORD* type, void* data, ULONG* bytes) override;
  // Stores the value scrambled: 87 for no data or a size of 0, 6000 when enciphering
  // fails. A REG_SZ ends at its terminator or at `bytes`, whichever comes first.
  LONG SetValue(LPCWSTR name, DWORD type, const void* data, ULONG bytes) override;
};

class CObfuscatedRegKey : public CRegKey {
 public:
  CObfuscatedRegKey();
};

}  // namespace Fennrock
