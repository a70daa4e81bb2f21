// CPTXUtil: helpers of the product's processes. The members here are the file digest,
// the app-container test and the address functions; reaching the firewall service joins
// them elsewhere.
#pragma once

#include "shared/address_record.h"

#include <windows.h>

#include <string>

class CPTXUtil {
 public:
  // As GetFileMd5 (shared/file_digest.h): a file of any size gets its real digest.
  static bool GetFileMd5(LPCWSTR path, BYTE* buffer, DWORD bufferSize);

  // Whether the process runs in an app container: always false before Windows 8 (6.2).
  // Every failure to ask gives false and is logged as a failed check.
  static bool IsAppContainerProcess(DWORD processId);

  // As FormatIpAddress and ResolveHostAddress (shared/net_address.h), with a start-up of
  // Windows Sockets of their own. FormatSockAddr formats a record by the low 16 bits of
  // its family.
  static std::u16string FormatIpAddress(const BYTE* address, USHORT family);
  static std::u16string FormatSockAddr(const AddressRecord& record);
  static bool ResolveHostAddress(LPCWSTR text, bool allowNames, AddressRecord* record);
};
