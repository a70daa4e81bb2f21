/*
 * Fills in a tracker's record and sends it. setDimension stores the caller's pairs, and track adds
 * the private dimensions and hands the record to a fresh connector. The helpers outside the
 * template carry CFluentTracker's widening and its refusal logs.
 */
#include "messagebus/analytics/tracker.h"

#include "messagebus/analytics/analytics_text.h"
#include "messagebus/analytics/connector.h"
#include "shared/logging/logging.h"

#include <win32/text/utf.h>

namespace Tavin::Analytics {
namespace {

constexpr char16_t kTrackerFile[] = u"..\\Analytics\\Tracker";
// Whole seconds of the performance counter: ticks divided by ticks per second, truncated, so
// 3,500,000 at 1,000,000 per second gives "3". It is "0" when either query fails or the frequency
// is not positive.
std::u16string MonotonicSeconds() {
  LARGE_INTEGER count{};
  LARGE_INTEGER frequency{};
  if (!QueryPerformanceCounter(&count) || !QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0)
    return u"0";
  return DecimalText(count.QuadPart / frequency.QuadPart);
}

}  // namespace

// name[1] is read only when name[0] is '_', so a one-character string stops at its terminator.
bool IsReservedKey(const char16_t* name) { return name != nullptr && name[0] == u'_' && name[1] == u'_'; }

namespace internal {

CTracker::CTracker(const char16_t* type) : m_impl(std::make_unique<_Impl>(type)) {}

CTracker::~CTracker() = default;

void CTracker::setDimension(const std::u16string& key, const std::u16string& value) {
  if (key.empty()) return;
  m_impl->dimensions[key] = value;
}

void CTracker::track() {
  auto& dimensions = m_impl->dimensions;
  dimensions[u"__track.api.version"] = u"1.2.0";
  dimensions[u"Tracker.Type"] = m_impl->type;
  const std::int64_t now = UtcSecondsNow();
  char16_t created[kUtcTimeBufferSize];
  // When the UTC time cannot be formatted, the raw seconds go under a different key, so a record
  // carries only one of the two.
  if (FormatUtcTime(created, u"%Y-%m-%d %TZ", now)) {
    dimensions[u"__record.created"] = created;
  } else {
    dimensions[u"__record.created.raw"] = DecimalText(now);
  }
  dimensions[u"__record.created.seconds"] = MonotonicSeconds();
  // Each track connects, sends and disconnects its own connector, and every result is ignored.
  CSDKConnector connector;
  connector.connect();
  connector.send(*m_impl);
  connector.disconnect();
}

std::u16string WidenAnalyticsText(const char* text) { return plat::Utf8ToUtf16(text); }

void LogReservedKeyRefused(const std::u16string& name, const std::u16string& value) {
  ETW_LOG(2, kTrackerFile, u"Tavin::Analytics::internal::CFluentTracker::Add",
          u"Illegal request to add private dimension ('%s ='%s') - Ignored", name.c_str(), value.c_str());
}

void LogNullNameRefused() {
  ETW_LOG(2, kTrackerFile, u"Tavin::Analytics::internal::CFluentTracker::Add",
          u"Adding dimension with a [null] name - ignored.");
}

}  // namespace internal
}  // namespace Tavin::Analytics
