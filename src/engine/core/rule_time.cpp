/*
 * Supplies what the engine stamps on the IP rules it writes: an automation date from local time, a
 * C-library seconds value from the UTC calendar, and an IPv4 record.
 */
#include "engine/core/rule_time.h"

#include <ctime>

DATE LocalRuleDate() {
  SYSTEMTIME local{};
  GetLocalTime(&local);
  DATE date = 0;
  // If the conversion fails, `date` stays 0.
  SystemTimeToVariantTime(&local, &date);
  return date;
}

LONGLONG ReputationAccessTime() {
  SYSTEMTIME utc{};
  GetSystemTime(&utc);
  // The year check keeps `tm_year` from going negative.
  if (utc.wYear < 1900) return 0;
  std::tm calendar{};
  calendar.tm_year = utc.wYear - 1900;
  calendar.tm_mon = utc.wMonth - 1;
  calendar.tm_mday = utc.wDay;
  calendar.tm_hour = utc.wHour;
  calendar.tm_min = utc.wMinute;
  calendar.tm_sec = utc.wSecond;
  calendar.tm_isdst = -1;
  return static_cast<LONGLONG>(std::mktime(&calendar));
}

AddressRecord Ipv4Record(DWORD hostOrder) {
  AddressRecord record;
  record.family = kRuleFamilyIPv4;
  for (int word = 0; word < 4; ++word) {
    record.address[4 * word] = static_cast<BYTE>(hostOrder >> 24);
    record.address[4 * word + 1] = static_cast<BYTE>(hostOrder >> 16);
    record.address[4 * word + 2] = static_cast<BYTE>(hostOrder >> 8);
    record.address[4 * word + 3] = static_cast<BYTE>(hostOrder);
  }
  return record;
}
