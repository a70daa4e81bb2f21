// Enciphered registry values on an open key, read and written through the registry's
// ANSI calls: the value helper and the scrambled registry key store the same blob and
// differ only in the code page of their texts.
#pragma once

#include <windows.h>
#include <winreg.h>

#include <string>
#include <vector>

// The narrow plaintext of a value given as wide text of `size` bytes (not necessarily
// aligned for wide characters): a REG_SZ up to its terminator, a REG_MULTI_SZ text by
// text; each with its terminator, a list closed by one more.
DWORD WideValueToNarrow(DWORD type, LPCVOID data, DWORD size, std::string& narrow, UINT codePage);

// Stores `n` plaintext bytes of type `type` as a binary registry value blob.
DWORD WriteEncipheredValue(HKEY key, LPCSTR valueName, DWORD type, const BYTE* plain, DWORD n);

struct EncipheredValue {
  DWORD rawType = REG_NONE;  // the registry's type of the stored value; 0 when it could not be read
  bool valid = false;        // the stored value is a sound blob: its header's fields count
  DWORD type = REG_NONE;     // the plaintext's type from the blob's header
  DWORD length = 0;          // the plaintext's length
  std::vector<BYTE> plain;   // the plaintext, when asked for
};

// Reads and checks a stored blob (first into `firstRead` bytes, again with the size the
// registry asks for) and, with `decipher`, its plaintext. A stored value that is not a
// valid blob is 13; the registry's errors pass through.
DWORD ReadEncipheredValue(HKEY key, LPCSTR valueName, DWORD firstRead, bool decipher, EncipheredValue& value);

// Hands a plaintext to a caller with the registry's size protocol: with `convert`,
// REG_SZ and REG_MULTI_SZ as wide text from the code page; anything else as it is (234
// without copying when it does not fit).
DWORD DeliverPlainValue(const EncipheredValue& value, LPVOID data, LPDWORD size, bool convert, UINT codePage);
