// The settings of one DNS feedback run, from the registry over their defaults.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace dns_feedback {

inline constexpr DWORD kDefaultPort = 443;
inline constexpr DWORD kDefaultStoreSize = 1048576;
inline constexpr DWORD kDefaultTimeoutMs = 15000;

struct RunSettings {
  std::u16string installDirectory;  // ends in a backslash when not empty
  std::u16string certificateFile;
  std::u16string keyFile;
  std::u16string caFile;
  std::u16string server;
  std::string serial;  // ANSI
  DWORD port = kDefaultPort;
  DWORD storeSize = kDefaultStoreSize;
  DWORD timeoutMs = kDefaultTimeoutMs;
};

// Reads the DNSFeedback key (HKLM "Software\Halvex\PTX\DNSFeedback") and the install
// directory; a value of the wrong type or out of its range keeps its default.
RunSettings ReadRunSettings(const std::string& serial);

}  // namespace dns_feedback
