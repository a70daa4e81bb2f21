// The operating-system version as the system reports it, and the name the SDK gives it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace drel {

inline constexpr std::uint32_t kPlatformWin32s = 0;
inline constexpr std::uint32_t kPlatformWindows9x = 1;
inline constexpr std::uint32_t kPlatformNt = 2;
inline constexpr std::uint32_t kProductWorkstation = 1;
inline constexpr char kUnknownOsName[] = "Windows Unknown";

struct OsVersionFacts {
  std::uint32_t platform = kPlatformNt;
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::string servicePack;  // the service-pack text, empty without one
  // The extended version record (with the product type) could be read.
  bool extended = true;
  std::uint32_t productType = kProductWorkstation;
};

// The version the machine reports; nothing when the query fails.
std::optional<OsVersionFacts> QueryOsVersion();

// "Windows XP Service Pack 3", "Windows 95 OSR2", ... or "Windows Unknown".
std::string OsVersionName(const std::optional<OsVersionFacts>& facts);

}  // namespace drel
