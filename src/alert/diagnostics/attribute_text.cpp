#include "alert/diagnostics/attribute_text.h"

#include <objbase.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <string_view>

namespace diagnostics {
namespace {

// The short date and time of a file time, each in the user's locale, in local time;
// empty parts for a time that cannot be converted.
std::pair<std::u16string, std::u16string> ShortDateAndTime(const FILETIME& time) {
  FILETIME local{};
  SYSTEMTIME fields{};
  if (!FileTimeToLocalFileTime(&time, &local) || !FileTimeToSystemTime(&local, &fields)) return {};
  WCHAR date[80] = {};
  WCHAR clock[80] = {};
  if (GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &fields, nullptr, date, 80) == 0) date[0] = 0;
  if (GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &fields, nullptr, clock, 80) == 0) clock[0] = 0;
  return {date, clock};
}

std::u16string LifeTimeText(const LIFE_TIME& life) {
  const auto [startDate, startTime] = ShortDateAndTime(life.startTime);
  const auto [endDate, endTime] = ShortDateAndTime(life.endTime);
  return plat::FormatW(u"%s %s -- %s %s", startDate.c_str(), startTime.c_str(), endDate.c_str(), endTime.c_str());
}

// The address text of a socket address, with a start-up of Windows Sockets of its own.
std::u16string AddressText(const DIAG_SOCKADDR& address) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return {};
  WCHAR text[128] = {};
  DWORD length = 128;
  auto* record = reinterpret_cast<LPSOCKADDR>(const_cast<DIAG_SOCKADDR*>(&address));
  const bool made = WSAAddressToStringW(record, sizeof address, nullptr, text, &length) == 0;
  WSACleanup();
  return made ? std::u16string(text) : std::u16string();
}

std::u16string GuidText(const GUID& guid) {
  WCHAR text[40] = {};
  return StringFromGUID2(guid, text, 40) != 0 ? std::u16string(text) : std::u16string();
}

}  // namespace

std::u16string AttributeValueText(const HELPER_ATTRIBUTE& attribute) {
  switch (attribute.type) {
    case AT_BOOLEAN:
    case AT_INT8:
    case AT_UINT8:
    case AT_INT16:
    case AT_UINT16:
    case AT_INT32:
    case AT_UINT32:
    case AT_INT64:
    case AT_UINT64: return plat::FormatW(u"%I64u", attribute.UInt64);
    case AT_STRING: return attribute.PWStr != nullptr ? std::u16string(attribute.PWStr) : std::u16string();
    case AT_GUID: return GuidText(attribute.Guid);
    case AT_LIFE_TIME: return LifeTimeText(attribute.LifeTime);
    case AT_SOCKADDR: return AddressText(attribute.Address);
    default: return {};
  }
}

}  // namespace diagnostics
