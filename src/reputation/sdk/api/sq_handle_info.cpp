// Facts about a handle by info type: the SDK's version, its rating statistics, the loaded
// database's header and expiry, and the one setting, the database's expiry in days.
#include <cstring>

#include "reputation/sdk/base/drel_string.h"
#include "reputation/sdk/base/drel_time.h"
#include "reputation/sdk/database/sq_database.h"
#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/api/sq_handle_registry.h"
#include "reputation/sdk/api/sq_trace.h"

using namespace sqsdk;

namespace {

constexpr int kInfoExpired = 1;
constexpr int kInfoExpiryTime = 2;
constexpr int kInfoSerial = 3;
constexpr int kInfoMaxCategorySet = 4;
constexpr int kInfoVersionText = 7;
constexpr int kInfoVersionShort = 8;
// Types 15 to 18 are averages and return doubles; 21 ends the first range of known types.
constexpr int kInfoFirstAverage = 15;
constexpr int kInfoLastAverage = 18;
constexpr int kInfoLastPlain = 21;
constexpr int kInfoCreationTime = 10000;
constexpr int kInfoChecksum = 10001;
constexpr int kInfoFlags = 10002;
constexpr int kInfoSetExpirationDays = 10003;

constexpr char kVersionText[] = "Solvique SDK 2.5.1.00 (Build 100)";
// Room needed for type 7; the version text is copied with this limit.
constexpr std::uint32_t kVersionTextSize = 80;
constexpr std::uint32_t kVersionShortSize = 20;
constexpr int kMinExpirationDays = 1;
constexpr int kMaxExpirationDays = 999;
// Used for expiry: 30 days is 30 × 86400 = 2,592,000 seconds.
constexpr std::uint64_t kSecondsPerDay = 86400;

// The statistics, copied before the database lock is taken.
struct HandleStatistics {
  // Filled before the database lock is taken, so the statistics calls never run under it.
  std::uint32_t hits[kHitCounters] = {};
  sq_lookup_time times[kLookupTimeRecords] = {};
};

// A value of one info type: a number, a double or a text with the limit it is written with.
struct InfoValue {
  // The kind selects which field WriteValue copies out.
  enum class Kind { kU32, kDouble, kText } kind = Kind::kU32;
  std::uint32_t u32 = 0;
  double real = 0;
  const char* text = nullptr;
  std::uint32_t limit = 0;
};

InfoValue U32(std::uint32_t value) { return {InfoValue::Kind::kU32, value, 0, nullptr, 0}; }
InfoValue Real(double value) { return {InfoValue::Kind::kDouble, 0, value, nullptr, 0}; }
InfoValue Text(const char* text, std::uint32_t limit) { return {InfoValue::Kind::kText, 0, 0, text, limit}; }

// The room each info type needs: texts their limit, averages a double, the rest 4 bytes.
std::uint32_t NeededSize(int type) {
  // For example, type 16 needs 8 bytes, type 7 needs 80, and type 10003 needs 4 because it reads
  // an int.
  if (type == kInfoVersionText) return kVersionTextSize;
  if (type == kInfoVersionShort) return kVersionShortSize;
  if (type >= kInfoFirstAverage && type <= kInfoLastAverage) return sizeof(double);
  return 4;
}

bool NeedsDatabase(int type) {
  // Types 1 to 4 and 10000 to 10002. 10003 is excluded because SetExpirationDays reports a null
  // database itself.
  return (type >= kInfoExpired && type <= kInfoMaxCategorySet) ||
         (type >= kInfoCreationTime && type <= kInfoFlags);
}

const char* MissingDatabaseText(int type) {
  switch (type) {
    case 1: return "Attempted to retrieve if database is expired but no database is loaded";
    case 2: return "Attempted to retrieve database expiration date but no database is loaded";
    case 3: return "Attempted to retrieve database serial number but no database is loaded";
    case 4: return "Attempted to retrieve database max category set but no database is loaded";
    case 10000: return "Attempted to retrieve database creation date but no database is loaded";
    case 10001: return "Attempted to retrieve database checksum but no database is loaded";
    // Only type 10002, flags, reaches the default among the types NeedsDatabase accepts.
    default: return "Attempted to retrieve database flags but no database is loaded";
  }
}

// Whether the loaded database has expired; the first finding sets its mark (write lock held).
bool DatabaseExpired(sq_database& database) {
  Drel_TimeVal now{};
  Drel_GetTimeOfDay(&now, nullptr);
  // This only sets the mark and never clears it, so once found expired the database reads expired
  // here even if expiryTime is later moved forward.
  if ((database.expiredFlags & kExpiredMark) == 0 && now.seconds >= database.expiryTime)
    database.expiredFlags |= kExpiredMark;
  return (database.expiredFlags & kExpiredMark) != 0;
}

InfoValue ValueOf(int type, sq_database* database, const HandleStatistics& statistics) {
  // Database fields are dereferenced only for types that NeedsDatabase has already required a
  // loaded database for.
  const unsigned char* header = database != nullptr ? database->header : nullptr;
  switch (type) {
    case kInfoExpired: return U32(DatabaseExpired(*database) ? 1 : 0);
    case kInfoExpiryTime: return U32(static_cast<std::uint32_t>(database->expiryTime));
    case kInfoSerial: return U32(DatabaseHeaderField(header, kHeaderSerialOffset));
    case kInfoMaxCategorySet: return U32(database->maxCategorySet);
    // Types 5, 6 and 19 return fixed numbers whatever the handle holds.
    case 5: return U32(2);
    case 6: return U32(5);
    case kInfoVersionText: return Text(kVersionText, kVersionTextSize);
    case kInfoVersionShort: return Text(kSdkVersion, kVersionShortSize);
    case 9: return U32(statistics.hits[6]);
    case 10: return U32(statistics.hits[2]);
    case 11: return U32(statistics.hits[0]);
    case 12: return U32(statistics.hits[3]);
    case 13: return U32(statistics.hits[1]);
    case 14: return U32(statistics.hits[4]);
    case 15: return Real(sq_lookup_time_average(statistics.times[2]));
    case 16: return Real(sq_lookup_time_average(statistics.times[3]));
    case 17: return Real(sq_lookup_time_average(statistics.times[0]));
    case 18: return Real(sq_lookup_time_average(statistics.times[1]));
    case 19: return U32(1);
    case 20: return U32(statistics.hits[7]);
    case 21: return U32(statistics.hits[8]);
    case kInfoCreationTime: return U32(DatabaseHeaderField(header, kHeaderCreationTimeOffset));
    case kInfoChecksum: return U32(DatabaseHeaderField(header, kHeaderChecksumOffset));
    // Only type 10002 arrives here: unknown types and 10003 return before ValueOf is called.
    default: return U32(DatabaseHeaderField(header, kHeaderFlagsOffset));
  }
}

void WriteValue(const InfoValue& value, void* buffer) {
  switch (value.kind) {
    // The buffer was checked against NeededSize, so 4 or 8 bytes fit.
    case InfoValue::Kind::kU32: std::memcpy(buffer, &value.u32, sizeof value.u32); break;
    case InfoValue::Kind::kDouble: std::memcpy(buffer, &value.real, sizeof value.real); break;
    // Bounded by the text's limit, which equals the size already checked for that type.
    case InfoValue::Kind::kText: Drel_StrNCpy(static_cast<char*>(buffer), value.text, value.limit); break;
  }
}

int SetExpirationDays(sq_handle* handle, sq_database* database, int days) {
  // The range is checked before the null check, so an out-of-range value is reported even when no
  // database is loaded.
  if (days < kMinExpirationDays || days > kMaxExpirationDays) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaHandle,
             "Attempted to set database expire days to %d, but the accepted range is [%d, %d]", days,
             kMinExpirationDays, kMaxExpirationDays);
    return SQ_ERROR;
  }
  if (database == nullptr) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaHandle,
             "Attempted to set database expiration days, but the database pointer is NULL");
    return SQ_ERROR;
  }
  database->expirationDays = static_cast<std::uint32_t>(days);
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaHandle, "Set database expiration to %d days", days);
  // The expiry is recomputed from the header's creation time: a creation time of 1,000,000 with 30
  // days gives 3,592,000. Without a header, only the day count is stored.
  if (database->header != nullptr)
    database->expiryTime = DatabaseHeaderField(database->header, kHeaderCreationTimeOffset) +
                           static_cast<std::uint64_t>(days) * kSecondsPerDay;
  return SQ_OK;
}

int InfoUnderLock(sq_handle* handle, sq_database* database, int type, void* buffer, std::uint32_t size,
                  const HandleStatistics& statistics) {
  // Known types are 1 to 21 and 10000 to 10003.
  const bool known = (type >= kInfoExpired && type <= kInfoLastPlain) ||
                     (type >= kInfoCreationTime && type <= kInfoSetExpirationDays);
  if (!known) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaHandle, "Invalid info_type parameter (%#x)\n", static_cast<unsigned>(type));
    return SQ_ERROR;
  }
  if (buffer == nullptr) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaHandle, "NULL info parameter");
    return SQ_ERROR;
  }
  // Checked before the size, so a missing database yields SQ_NO_DATABASE even when the buffer is
  // also too small.
  if (NeedsDatabase(type) && (database == nullptr || database->header == nullptr)) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaHandle, "%s", MissingDatabaseText(type));
    return SQ_NO_DATABASE;
  }
  if (size < NeededSize(type)) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaHandle, "Desired information size greater than info_size");
    return SQ_ERROR;
  }
  if (type == kInfoSetExpirationDays) {
    int days = 0;
    // For the setting, the buffer is input: the day count is read from it as an int, copied to
    // avoid alignment needs.
    std::memcpy(&days, buffer, sizeof days);
    return SetExpirationDays(handle, database, days);
  }
  WriteValue(ValueOf(type, database, statistics), buffer);
  return SQ_OK;
}

}  // namespace

extern "C" {

int SQ_HandleInfoGet(sq_handle* handle, int info_type, void* buffer, uint32_t size) noexcept {
  if (!IsLiveHandle(handle)) return SQ_ERROR;
  SQ_TRACE_ENTER(handle, kAreaHandle, "args(%p, %d, %p, %u)", static_cast<void*>(handle), info_type, buffer, size);
  HandleStatistics statistics;
  // The statistics are fetched for every type; a failure makes any request fail, database queries
  // included.
  if (sq_statistics_get_hit_stats(handle, statistics.hits) != 0 ||
      sq_statistics_get_lookup_times(handle, statistics.times) != 0)
    return TraceExit(handle, kAreaHandle, __func__, SQ_ERROR);
  // With no database loaded, only the types that need none can succeed.
  sq_database* database = handle->database;
  int result;
  if (database == nullptr) {
    result = InfoUnderLock(handle, nullptr, info_type, buffer, size, statistics);
  } else if (info_type == kInfoExpired || info_type == kInfoSetExpirationDays) {
    drel::WriteLockGuard guard(database->lock.get());
    result = InfoUnderLock(handle, database, info_type, buffer, size, statistics);
  } else {
    // Every other type only reads, so readers can run together.
    drel::ReadLockGuard guard(database->lock.get());
    result = InfoUnderLock(handle, database, info_type, buffer, size, statistics);
  }
  return TraceExit(handle, kAreaHandle, __func__, result);
}

}  // extern "C"
