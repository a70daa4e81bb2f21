/*
 * Maps the facts that QueryOsVersion reports to a display name. Win32s is named directly, the 9x
 * family by its minor version and a service-pack letter, and the NT family by major and minor
 * version with the service-pack text appended. Any unmatched case gives "Windows Unknown".
 * Drel_GetOSVersionName is the C entry point that writes the name into a caller's buffer.
 */
#include "reputation/sdk/base/drel_string.h"
#include "reputation/sdk/base/drel_system.h"
#include "reputation/sdk/api/os_version.h"

namespace drel {
namespace {

constexpr const char* kUnknown = kUnknownOsName;

// The letter is the service-pack text's second character. For " C" it is 'C'; a text shorter than
// two characters gives '\0', which matches no case.
char ServicePackLetter(const OsVersionFacts& facts) { return facts.servicePack.size() > 1 ? facts.servicePack[1] : '\0'; }

std::string Windows9xName(const OsVersionFacts& facts) {
  if (facts.major != 4) return kUnknown;
  const char letter = ServicePackLetter(facts);
  switch (facts.minor) {
    // Example: major 4, minor 0, letter 'B' gives "Windows 95 OSR2"; letter 'A' gives plain
    // "Windows 95".
    case 0: return std::string("Windows 95") + (letter == 'B' || letter == 'C' ? " OSR2" : "");
    case 10: return std::string("Windows 98") + (letter == 'A' || letter == 'B' ? " SE" : "");
    case 90: return "Windows Millenium";
    default: return kUnknown;
  }
}

// The NT family's base name, or null for a version without a name.
const char* NtBaseName(const OsVersionFacts& facts) {
  switch (facts.major) {
    case 3: return "Windows NT 3.51";
    case 4: return "Windows NT 4.0";
    case 5:
      if (facts.minor == 0) return "Windows 2000";
      if (facts.minor == 1) return "Windows XP";
      if (facts.minor == 2) return "Windows Server 2003";
      return nullptr;
    case 6:
      // Without the extended record, every 6.x version is unnamed here, since 6.0's name depends
      // on the product type.
      if (!facts.extended) return nullptr;
      if (facts.minor == 0) return facts.productType == kProductWorkstation ? "Windows Vista" : "Windows Server \"Longhorn\"";
      if (facts.minor == 1) return "Windows 7";
      if (facts.minor == 2) return "Windows 8";
      return nullptr;
    default: return nullptr;
  }
}

}  // namespace

std::string OsVersionName(const std::optional<OsVersionFacts>& facts) {
  if (!facts) return kUnknown;
  switch (facts->platform) {
    case kPlatformWin32s: return "Windows 3.x";
    case kPlatformWindows9x: return Windows9xName(*facts);
    case kPlatformNt: {
      const char* base = NtBaseName(*facts);
      if (base == nullptr) return kUnknown;
      // Example: major 5, minor 1, pack "Service Pack 3" gives "Windows XP Service Pack 3"; an
      // empty pack adds no space.
      return std::string(base) + (facts->servicePack.empty() ? "" : " ") + facts->servicePack;
    }
    default: return kUnknown;
  }
}

}  // namespace drel

extern "C" int Drel_GetOSVersionName(char* text, size_t size) noexcept {
  if (text == nullptr || size == 0) return 1;
  // The buffer is filled with the unknown name first, so a throw from the query or the naming
  // still leaves that name in place.
  Drel_StrNCpy(text, drel::kUnknownOsName, size);
  try {
    Drel_StrNCpy(text, drel::OsVersionName(drel::QueryOsVersion()).c_str(), size);
  } catch (...) {
    // Keeps "Windows Unknown".
  }
  return 1;
}
