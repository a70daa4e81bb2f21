// The machine's local time zone and the conversions to local time.
#include "threads/calendar.h"
#include "threads/local_zone.h"

#include <win32/threads/clock.h>
#include <win32/kernel/lasterror.h>
#include <win32/files/machine.h>
#include <win32/threads/time.h>
#include <win32/text/utf.h>
#include <winerror.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

namespace plat {
namespace {

using calendar::kTicksPerMinute;
constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kDaysTo1970 = static_cast<std::int64_t>(kUnixEpochTicks) / calendar::kTicksPerDay;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }

std::int64_t NowTicks() { return static_cast<std::int64_t>(GetClock().SystemTimeTicks()); }

// ---- The zone of the configuration record --------------------------------------------

struct ConfiguredZone {
  LONG bias;
  std::u16string name;
};

std::u16string DefaultZoneName(LONG bias) {
  if (bias == 0) return u"Coordinated Universal Time";
  const LONG east = -bias;
  const LONG minutes = east < 0 ? -east : east;
  std::string text = "UTC";
  text += east < 0 ? '-' : '+';
  text += std::to_string(minutes / 600) + std::to_string(minutes / 60 % 10) + ':' + std::to_string(minutes % 60 / 10) +
          std::to_string(minutes % 10);
  return Utf8ToUtf16(text);
}

std::optional<ConfiguredZone> Configured() {
  const auto text = MachineSetting("timezone_bias_minutes");
  if (!text || text->empty()) return std::nullopt;
  char* end = nullptr;
  const long long bias = std::strtoll(text->c_str(), &end, 10);
  if (end == nullptr || *end != '\0' || bias < -24 * 60 || bias > 24 * 60) return std::nullopt;
  const auto name = MachineSetting("timezone_name");
  return ConfiguredZone{static_cast<LONG>(bias), name ? Utf8ToUtf16(*name) : DefaultZoneName(static_cast<LONG>(bias))};
}

// ---- The host's zone ----------------------------------------------------------------

// Every read of the host's zone (tzset and localtime_r) goes through this lock. glibc orders
// them with a lock of its own, but the C library's first load of the zone copies and compares
// its TZ text with calls a thread checker sees, and not the library's lock: two threads asking
// the local time at once would look like a race.
std::mutex& HostZoneLock() {
  static std::mutex lock;
  return lock;
}

struct HostOffset {
  long eastSeconds;
  bool daylight;
  std::string name;
};

HostOffset HostAt(std::int64_t unixSeconds) {
  const auto t = static_cast<std::time_t>(unixSeconds);
  std::tm out{};
  if (localtime_r(&t, &out) == nullptr) return {0, false, "UTC"};
  return {out.tm_gmtoff, out.tm_isdst > 0, out.tm_zone != nullptr ? out.tm_zone : ""};
}

std::int64_t UnixSeconds(std::int64_t ticks) {
  return FloorDiv(ticks - static_cast<std::int64_t>(kUnixEpochTicks), calendar::kTicksPerSecond);
}

// The first second at which the daylight state differs from that at `low`.
std::int64_t FindSwitch(std::int64_t low, std::int64_t high, bool lowState) {
  while (high - low > 1) {
    const std::int64_t mid = low + (high - low) / 2;
    (HostAt(mid).daylight == lowState ? low : high) = mid;
  }
  return high;
}

// A yearly rule ("the n-th weekday of the month", 5 = the last) for a local time given
// as seconds since 1970.
SYSTEMTIME RuleOf(std::int64_t localSeconds) {
  const auto date = calendar::DateFromDays(FloorDiv(localSeconds, kSecondsPerDay) + kDaysTo1970);
  const std::int64_t second = localSeconds - FloorDiv(localSeconds, kSecondsPerDay) * kSecondsPerDay;
  SYSTEMTIME rule{};
  rule.wMonth = static_cast<WORD>(date.month);
  rule.wDayOfWeek = static_cast<WORD>(date.dayOfWeek);
  rule.wDay = static_cast<WORD>(date.day + 7 > calendar::DaysInMonth(date.year, date.month) ? 5 : (date.day - 1) / 7 + 1);
  rule.wHour = static_cast<WORD>(second / 3600);
  rule.wMinute = static_cast<WORD>(second / 60 % 60);
  rule.wSecond = static_cast<WORD>(second % 60);
  return rule;
}

void CopyName(WCHAR (&target)[32], std::u16string_view name) {
  const std::size_t count = std::min<std::size_t>(name.size(), 31);
  std::copy_n(name.begin(), count, target);
  target[count] = 0;
}

// Describes the host zone in this year's terms by walking the year day by day and
// pinning each daylight-saving switch to the second.
DWORD DescribeHostZone(TIME_ZONE_INFORMATION& zone) {
  std::unique_lock hostZone(HostZoneLock());
  tzset();
  const std::int64_t now = UnixSeconds(NowTicks());
  const HostOffset current = HostAt(now);
  const int year = calendar::DateFromDays(FloorDiv(now + current.eastSeconds, kSecondsPerDay) + kDaysTo1970).year;
  const std::int64_t yearStart = (calendar::DaysFromCivil(year, 1, 1) - kDaysTo1970) * kSecondsPerDay;
  const std::int64_t yearEnd = (calendar::DaysFromCivil(year + 1, 1, 1) - kDaysTo1970) * kSecondsPerDay;

  std::optional<HostOffset> standard;
  std::optional<HostOffset> daylight;
  std::optional<std::int64_t> toDaylight;
  std::optional<std::int64_t> toStandard;
  HostOffset previous = HostAt(yearStart);
  (previous.daylight ? daylight : standard) = previous;
  for (std::int64_t t = yearStart + kSecondsPerDay; t <= yearEnd; t += kSecondsPerDay) {
    HostOffset sample = HostAt(t);
    if (sample.daylight != previous.daylight)
      (sample.daylight ? toDaylight : toStandard) = FindSwitch(t - kSecondsPerDay, t, previous.daylight);
    (sample.daylight ? daylight : standard) = sample;
    previous = std::move(sample);
  }
  hostZone.unlock();
  if (!standard) standard = current;

  zone = TIME_ZONE_INFORMATION{};
  zone.Bias = static_cast<LONG>(-standard->eastSeconds / 60);
  CopyName(zone.StandardName, Utf8ToUtf16(standard->name));
  if (!daylight || !toDaylight || !toStandard) {
    CopyName(zone.DaylightName, Utf8ToUtf16(standard->name));
    return TIME_ZONE_ID_UNKNOWN;
  }
  CopyName(zone.DaylightName, Utf8ToUtf16(daylight->name));
  zone.DaylightBias = static_cast<LONG>(-(daylight->eastSeconds - standard->eastSeconds) / 60);
  // Daylight time starts at a time of the standard clock and ends at one of the
  // daylight clock.
  zone.DaylightDate = RuleOf(*toDaylight + standard->eastSeconds);
  zone.StandardDate = RuleOf(*toStandard + daylight->eastSeconds);
  return current.daylight ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

// ---- Biases ---------------------------------------------------------------------------

// The machine's bias in force at a UTC time.
LONG MachineBiasAt(std::int64_t utcTicks) { return MachineOffsetAt(utcTicks).bias; }

// Local ticks of a switch rule in `year`; nothing for a rule that names no month.
std::optional<std::int64_t> SwitchTicks(const SYSTEMTIME& rule, int year) {
  if (rule.wMonth < 1 || rule.wMonth > 12) return std::nullopt;
  const int length = calendar::DaysInMonth(year, rule.wMonth);
  int day;
  if (rule.wYear == 0) {
    const int firstDay = calendar::DateFromDays(calendar::DaysFromCivil(year, rule.wMonth, 1)).dayOfWeek;
    const int week = std::clamp<int>(rule.wDay, 1, 5);
    day = 1 + (rule.wDayOfWeek % 7 - firstDay + 7) % 7 + (week - 1) * 7;
    while (day > length) day -= 7;
  } else {
    day = std::clamp<int>(rule.wDay, 1, length);
  }
  return calendar::DaysFromCivil(year, rule.wMonth, day) * calendar::kTicksPerDay +
         (rule.wHour * 60 + rule.wMinute) * kTicksPerMinute + rule.wSecond * calendar::kTicksPerSecond +
         rule.wMilliseconds * calendar::kTicksPerMillisecond;
}

// The bias a zone description puts in force at a UTC time.
LONG ZoneBiasAt(const TIME_ZONE_INFORMATION& zone, std::int64_t utcTicks) {
  const std::int64_t standardTicks = std::max<std::int64_t>(0, utcTicks - zone.Bias * kTicksPerMinute);
  const int year = calendar::FromTicks(static_cast<std::uint64_t>(standardTicks)).wYear;
  const auto start = SwitchTicks(zone.DaylightDate, year);
  const auto end = SwitchTicks(zone.StandardDate, year);
  if (!start || !end) return zone.Bias + zone.StandardBias;
  const std::int64_t startUtc = *start + (zone.Bias + zone.StandardBias) * kTicksPerMinute;
  const std::int64_t endUtc = *end + (zone.Bias + zone.DaylightBias) * kTicksPerMinute;
  const bool daylight = startUtc < endUtc ? (utcTicks >= startUtc && utcTicks < endUtc)
                                          : (utcTicks >= startUtc || utcTicks < endUtc);
  return zone.Bias + (daylight ? zone.DaylightBias : zone.StandardBias);
}

// Shifts a FILETIME by minutes, failing when the result is not a valid time.
bool Shift(std::uint64_t ticks, LONG minutes, std::uint64_t& out) {
  if (ticks > calendar::kMaxFileTimeTicks) return false;
  const std::int64_t shifted = static_cast<std::int64_t>(ticks) + minutes * kTicksPerMinute;
  if (shifted < 0) return false;
  out = static_cast<std::uint64_t>(shifted);
  return true;
}

BOOL ShiftFileTime(const FILETIME* in, FILETIME* out, int sign) {
  std::uint64_t ticks = 0;
  if (in == nullptr || out == nullptr || !Shift(calendar::TicksOf(*in), sign * MachineBiasAt(NowTicks()), ticks)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *out = calendar::FileTimeOf(ticks);
  return TRUE;
}

}  // namespace

LocalOffset MachineOffsetAt(std::int64_t utcTicks) {
  if (const auto zone = Configured()) return {zone->bias, false};
  std::lock_guard hostZone(HostZoneLock());
  tzset();
  const HostOffset host = HostAt(UnixSeconds(utcTicks));
  return {static_cast<LONG>(-host.eastSeconds / 60), host.daylight};
}

}  // namespace plat

void GetLocalTime(LPSYSTEMTIME time) {
  const std::int64_t now = plat::NowTicks();
  const std::int64_t local = now - plat::MachineBiasAt(now) * plat::kTicksPerMinute;
  *time = plat::calendar::FromTicks(static_cast<std::uint64_t>(std::max<std::int64_t>(local, 0)));
}

BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime) {
  return plat::ShiftFileTime(fileTime, localFileTime, -1);
}

BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, LPFILETIME fileTime) {
  return plat::ShiftFileTime(localFileTime, fileTime, 1);
}

BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* universalTime,
                                     LPSYSTEMTIME localTime) {
  const auto ticks = universalTime != nullptr ? plat::calendar::ToTicks(*universalTime) : std::nullopt;
  std::uint64_t local = 0;
  if (!ticks || localTime == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto utc = static_cast<std::int64_t>(*ticks);
  const LONG bias = zone != nullptr ? plat::ZoneBiasAt(*zone, utc) : plat::MachineBiasAt(utc);
  if (!plat::Shift(*ticks, -bias, local)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *localTime = plat::calendar::FromTicks(local);
  return TRUE;
}

DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION zone) {
  if (zone == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return TIME_ZONE_ID_INVALID;
  }
  if (const auto configured = plat::Configured()) {
    *zone = TIME_ZONE_INFORMATION{};
    zone->Bias = configured->bias;
    plat::CopyName(zone->StandardName, configured->name);
    plat::CopyName(zone->DaylightName, configured->name);
    return TIME_ZONE_ID_UNKNOWN;
  }
  return plat::DescribeHostZone(*zone);
}
