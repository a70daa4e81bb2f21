// Readers of single registry values of the product.
#pragma once

#include <windows.h>

#include <string>

// A string value of `subKey` below `root`, through ReadRegistryValue with its `flags`
// (so enciphered values can be read too). ERROR_UNSUPPORTED_TYPE for a value that is
// not a plain string (REG_SZ); Win32 error codes.
DWORD ReadRegistryString(HKEY root, LPCWSTR subKey, LPCWSTR valueName, std::u16string& value, DWORD flags);

// The enciphered DWORD "PTXSTATE" of HKLM "SOFTWARE\Halvex\PTX"; 9 means the product is
// being uninstalled. ERROR_UNSUPPORTED_TYPE for a value that is not a DWORD.
DWORD ReadPTXState(DWORD& state);

// Writes `state` as the enciphered DWORD "PTXSTATE" of HKLM "SOFTWARE\Halvex\PTX" (the
// key made when missing), the form ReadPTXState reads. Win32 error codes.
DWORD WritePTXState(DWORD state);
