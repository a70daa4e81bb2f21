// Dates and times of day in the locale's forms and in pictures.
#include "threads/calendar_time.h"

#include <ptxtest/machine_test.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using plattest::CalendarTime;

std::u16string DateText(const SYSTEMTIME* time, DWORD flags, LPCWSTR picture = nullptr) {
  WCHAR buffer[80] = {};
  const int written = GetDateFormatW(LOCALE_USER_DEFAULT, flags, time, picture, buffer, 80);
  EXPECT_EQ(written, written == 0 ? 0 : static_cast<int>(std::u16string(buffer).size()) + 1);
  return buffer;
}

std::u16string TimeText(const SYSTEMTIME* time, DWORD flags, LPCWSTR picture = nullptr) {
  WCHAR buffer[80] = {};
  const int written = GetTimeFormatW(LOCALE_USER_DEFAULT, flags, time, picture, buffer, 80);
  EXPECT_EQ(written, written == 0 ? 0 : static_cast<int>(std::u16string(buffer).size()) + 1);
  return buffer;
}

TEST(DateFormat, TheLocaleFormsAndPictures) {
  const SYSTEMTIME morning = CalendarTime(2026, 3, 5, 9, 7, 4);  // a Thursday
  const SYSTEMTIME night = CalendarTime(1999, 12, 31, 23, 59, 0);
  const SYSTEMTIME midnight = CalendarTime(2000, 1, 1, 0, 5, 0);
  EXPECT_EQ(DateText(&morning, DATE_SHORTDATE), u"3/5/2026");
  EXPECT_EQ(DateText(&morning, 0), u"3/5/2026");
  EXPECT_EQ(DateText(&night, DATE_LONGDATE), u"Friday, December 31, 1999");
  EXPECT_EQ(DateText(&morning, 0, u"ddd dd MMM yy 'the' d'' M"), u"Thu 05 Mar 26 the 5' 3");
  EXPECT_EQ(TimeText(&morning, TIME_NOSECONDS), u"9:07 AM");
  EXPECT_EQ(TimeText(&night, 0), u"11:59:00 PM");
  EXPECT_EQ(TimeText(&midnight, TIME_NOSECONDS), u"12:05 AM");
  EXPECT_EQ(TimeText(&night, TIME_NOMINUTESORSECONDS), u"11 PM");
  EXPECT_EQ(TimeText(&night, TIME_FORCE24HOURFORMAT | TIME_NOSECONDS), u"23:59");
  EXPECT_EQ(TimeText(&morning, 0, u"HH'h'mm t"), u"09h07 A");
}

TEST(DateFormat, SizesAndRefusals) {
  const SYSTEMTIME day = CalendarTime(2026, 3, 5, 9, 7, 4);
  EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &day, nullptr, nullptr, 0), 9);
  WCHAR small[8];
  EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &day, nullptr, small, 8), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  WCHAR buffer[40];
  EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &day, u"d", buffer, 40), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS)) << "flags beside a picture";
  EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE | DATE_LONGDATE, &day, nullptr, buffer, 40), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
  const SYSTEMTIME notADay = CalendarTime(2026, 2, 30, 0, 0, 0);
  EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, 0, &notADay, nullptr, buffer, 40), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  const SYSTEMTIME notAnHour = CalendarTime(2026, 2, 3, 24, 0, 0);
  EXPECT_EQ(GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &notAnHour, nullptr, buffer, 40), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

class DateFormatNow : public ptxtest::MachineTest {};

TEST_F(DateFormatNow, NoDateIsTheLocalTimeNow) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  EXPECT_EQ(DateText(nullptr, DATE_SHORTDATE), DateText(&now, DATE_SHORTDATE));
  EXPECT_EQ(TimeText(nullptr, TIME_NOSECONDS), TimeText(&now, TIME_NOSECONDS));
}

}  // namespace
