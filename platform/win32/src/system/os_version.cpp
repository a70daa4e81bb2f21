/*
 * Answers the version queries from machine settings, with a default for each value. CurrentOsFacts
 * gathers the settings into one OsFacts, which GetVersionExW copies into the caller's structure
 * and VerifyVersionInfoW compares against. VerSetConditionMask packs a three-bit condition for
 * each type bit into a 64-bit mask, and ConditionOf reads those bits back, so both rely on the
 * same three-bits-per-bit-index layout. VerifyVersionInfoW first rejects malformed conditions,
 * then tests the version tuple as one ordered comparison and the remaining members one by one.
 */
#include <win32/kernel/lasterror.h>
#include <win32/files/machine.h>
#include <win32/system/osversion.h>
#include <win32/text/utf.h>
#include <winerror.h>

#include <algorithm>
#include <bit>

namespace plat {
namespace {

constexpr DWORD kDefaultMajor = 10;
constexpr DWORD kDefaultMinor = 0;
constexpr DWORD kDefaultBuild = 19045;
constexpr const char* kDefaultKernel32Version = "10.0.19041.1";

DWORD Number(std::string_view key, long long fallback) { return static_cast<DWORD>(MachineSettingNumber(key, fallback)); }

// The kernel32 version follows a configured system version unless it is set itself.
std::string Kernel32Version(DWORD major, DWORD minor, DWORD build) {
  // For example, with only os.build set to 22631 and defaults for the rest, the result is
  // 10.0.22631.0; an explicit os.kernel32_version wins over everything.
  if (auto configured = MachineSetting("os.kernel32_version")) return *configured;
  if (!MachineSetting("os.major") && !MachineSetting("os.minor") && !MachineSetting("os.build"))
    return kDefaultKernel32Version;
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build) + ".0";
}

// The three condition bits of the member `type` (one bit of a type mask).
BYTE ConditionOf(DWORDLONG conditionMask, DWORD type) {
  // The field starts at three times the index of the type's bit: VER_MINORVERSION (0x1) uses bits
  // 0 to 2, and VER_MAJORVERSION (0x2) uses bits 3 to 5.
  return static_cast<BYTE>((conditionMask >> (3 * std::countr_zero(type))) & 7);
}

bool IsComparison(BYTE condition) { return condition >= VER_EQUAL && condition <= VER_LESS_EQUAL; }

// Order is the sign of system minus wanted; a condition outside the five comparisons never holds.
bool Holds(BYTE condition, int order) {
  switch (condition) {
    case VER_EQUAL: return order == 0;
    case VER_GREATER: return order > 0;
    case VER_GREATER_EQUAL: return order >= 0;
    case VER_LESS: return order < 0;
    case VER_LESS_EQUAL: return order <= 0;
    default: return false;
  }
}

// One member of a version test: the system's value and the value asked about.
struct Member {
  DWORD type;
  DWORD system;
  DWORD wanted;
};

int Order(DWORD system, DWORD wanted) { return system < wanted ? -1 : (system > wanted ? 1 : 0); }

}  // namespace

OsFacts CurrentOsFacts() {
  OsFacts facts{};
  facts.major = Number("os.major", kDefaultMajor);
  facts.minor = Number("os.minor", kDefaultMinor);
  facts.build = Number("os.build", kDefaultBuild);
  facts.platformId = Number("os.platform_id", VER_PLATFORM_WIN32_NT);
  facts.servicePackMajor = static_cast<WORD>(Number("os.service_pack", 0));
  facts.servicePackMinor = static_cast<WORD>(Number("os.service_pack_minor", 0));
  facts.suiteMask = static_cast<WORD>(Number("os.suite_mask", VER_SUITE_SINGLEUSERTS));
  facts.productType = static_cast<BYTE>(Number("os.product_type", VER_NT_WORKSTATION));
  // The service-pack text, "Service Pack N" unless the record names another.
  const std::string defaultCsd =
      facts.servicePackMajor > 0 ? "Service Pack " + std::to_string(facts.servicePackMajor) : std::string();
  facts.csd = Utf8ToUtf16(MachineSetting("os.csd", defaultCsd));
  facts.kernel32Version = Utf8ToUtf16(Kernel32Version(facts.major, facts.minor, facts.build));
  return facts;
}

}  // namespace plat

BOOL GetVersionExW(LPOSVERSIONINFOW info) {
  if (info == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD size = info->dwOSVersionInfoSize;
  // Only the two exact structure sizes are accepted, and the extended fields are filled only for
  // the larger one.
  if (size != sizeof(OSVERSIONINFOW) && size != sizeof(OSVERSIONINFOEXW)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  const plat::OsFacts facts = plat::CurrentOsFacts();
  info->dwMajorVersion = facts.major;
  info->dwMinorVersion = facts.minor;
  info->dwBuildNumber = facts.build;
  info->dwPlatformId = facts.platformId;
  // The CSD text is cut to leave room for a terminator, and the whole array is zeroed first, so
  // the copied text always ends in a terminator.
  const std::size_t csd = std::min<std::size_t>(facts.csd.size(), std::size(info->szCSDVersion) - 1);
  std::fill(std::begin(info->szCSDVersion), std::end(info->szCSDVersion), 0);
  std::copy_n(facts.csd.begin(), csd, info->szCSDVersion);
  if (size == sizeof(OSVERSIONINFOEXW)) {
    auto* ex = static_cast<OSVERSIONINFOEXW*>(info);
    ex->wServicePackMajor = facts.servicePackMajor;
    ex->wServicePackMinor = facts.servicePackMinor;
    ex->wSuiteMask = facts.suiteMask;
    ex->wProductType = facts.productType;
    ex->wReserved = 0;
  }
  return TRUE;
}

ULONGLONG VerSetConditionMask(ULONGLONG conditionMask, DWORD typeMask, BYTE condition) {
  condition &= 7;
  // A condition that is zero after masking leaves the mask unchanged.
  if (condition == 0) return conditionMask;
  // Each type bit set in typeMask from VER_MINORVERSION to VER_PRODUCT_TYPE gets the condition
  // ORed into its field; bits above those eight are ignored.
  for (DWORD type = VER_MINORVERSION; type <= VER_PRODUCT_TYPE; type <<= 1)
    if ((typeMask & type) != 0) conditionMask |= static_cast<ULONGLONG>(condition) << (3 * std::countr_zero(type));
  return conditionMask;
}

BOOL VerifyVersionInfoW(LPOSVERSIONINFOEXW info, DWORD typeMask, DWORDLONG conditionMask) {
  // Only the low eight bits name types; a mask naming none of them, or a null info, is invalid.
  const DWORD known = typeMask & 0xFF;
  bool valid = info != nullptr && known != 0;
  for (DWORD type = VER_MINORVERSION; valid && type <= VER_PRODUCT_TYPE; type <<= 1) {
    if ((known & type) == 0) continue;
    const BYTE condition = plat::ConditionOf(conditionMask, type);
    // The suite test needs VER_AND or VER_OR; every other named type needs one of the five
    // comparisons.
    valid = type == VER_SUITENAME ? (condition == VER_AND || condition == VER_OR) : plat::IsComparison(condition);
  }
  if (!valid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }

  const plat::OsFacts facts = plat::CurrentOsFacts();
  bool matches = true;

  // The version proper: major, minor, service-pack major and minor, most significant first.
  const plat::Member version[] = {
      {VER_MAJORVERSION, facts.major, info->dwMajorVersion},
      {VER_MINORVERSION, facts.minor, info->dwMinorVersion},
      {VER_SERVICEPACKMAJOR, facts.servicePackMajor, info->wServicePackMajor},
      {VER_SERVICEPACKMINOR, facts.servicePackMinor, info->wServicePackMinor},
  };
  BYTE versionCondition = 0;
  int order = 0;
  // The parts are compared as one tuple. The condition is the one of the first named part in
  // major, minor, service-pack order, and the order comes from the first named part that differs.
  // For example, system 10.0 against wanted 6.3 with VER_GREATER_EQUAL gives order 1 at major, so
  // minor is never consulted and the test holds.
  for (const auto& part : version) {
    if ((known & part.type) == 0) continue;
    if (versionCondition == 0) versionCondition = plat::ConditionOf(conditionMask, part.type);
    if (order == 0) order = plat::Order(part.system, part.wanted);
  }
  // When no version part is named, this test is skipped.
  if (versionCondition != 0) matches = plat::Holds(versionCondition, order);

  const plat::Member single[] = {
      {VER_BUILDNUMBER, facts.build, info->dwBuildNumber},
      {VER_PLATFORMID, facts.platformId, info->dwPlatformId},
      {VER_PRODUCT_TYPE, facts.productType, info->wProductType},
  };
  // Build, platform and product type are each compared on their own, with their own condition.
  for (const auto& part : single)
    if ((known & part.type) != 0)
      matches = matches && plat::Holds(plat::ConditionOf(conditionMask, part.type), plat::Order(part.system, part.wanted));

  if ((known & VER_SUITENAME) != 0) {
    // VER_AND needs every wanted suite bit to be present in the system's mask, while VER_OR needs
    // at least one bit in common. A wanted mask of zero passes VER_AND and fails VER_OR.
    const WORD common = facts.suiteMask & info->wSuiteMask;
    matches = matches && (plat::ConditionOf(conditionMask, VER_SUITENAME) == VER_AND ? common == info->wSuiteMask
                                                                                     : common != 0);
  }

  // A well-formed test that fails reports ERROR_OLD_WIN_VERSION, unlike the
  // ERROR_INVALID_PARAMETER of a malformed one.
  if (!matches) {
    SetLastError(ERROR_OLD_WIN_VERSION);
    return FALSE;
  }
  return TRUE;
}
