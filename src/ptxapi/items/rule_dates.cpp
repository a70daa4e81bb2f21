/*
 * Converts between IP rule times and automation dates. Expirations are 100-ns file times passed
 * through the calendar unchanged, while reputation times are Unix seconds turned into file times
 * and then shifted to local time.
 */
#include "ptxapi/items/rule_dates.h"

#include "shared/settings/ptx_ip_rule.h"

namespace {

constexpr ULONGLONG kUnixEpochFileTime = 116444736000000000ull;
constexpr ULONGLONG kFileTimeTicksPerSecond = 10000000;

FILETIME ToFileTime(ULONGLONG value) {
  // Example: 0x0000000100000002 splits into a low part of 2 and a high part of 1.
  return {static_cast<DWORD>(value & 0xFFFFFFFFu), static_cast<DWORD>(value >> 32)};
}

DATE FileTimeToDate(const FILETIME& time) {
  SYSTEMTIME calendar{};
  DATE date = 0.0;
  // If either calendar step fails, the result is 0.0.
  if (!FileTimeToSystemTime(&time, &calendar) || !SystemTimeToVariantTime(&calendar, &date)) return 0.0;
  return date;
}

}  // namespace

DATE ExpirationToDate(ULONGLONG fileTime) {
  if (fileTime == kIpRuleNeverExpires) return -1.0;
  return FileTimeToDate(ToFileTime(fileTime));
}

std::optional<ULONGLONG> DateToExpiration(DATE date) {
  if (date == -1.0) return kIpRuleNeverExpires;
  SYSTEMTIME calendar{};
  FILETIME time{};
  if (!VariantTimeToSystemTime(date, &calendar) || !SystemTimeToFileTime(&calendar, &time)) return std::nullopt;
  return static_cast<ULONGLONG>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

DATE UnixSecondsToLocalDate(LONGLONG seconds) {
  // Unsigned: a number no calendar holds wraps, and the conversion then fails.
  const FILETIME universal = ToFileTime(static_cast<ULONGLONG>(seconds) * kFileTimeTicksPerSecond + kUnixEpochFileTime);
  FILETIME local{};
  if (!FileTimeToLocalFileTime(&universal, &local)) return 0.0;
  return FileTimeToDate(local);
}

DATE LocalNow() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  DATE date = 0.0;
  // A failed conversion leaves the date at 0.0.
  SystemTimeToVariantTime(&now, &date);
  return date;
}
