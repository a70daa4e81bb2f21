// Dates and times of day in the locale's forms and in pictures.
#include "threads/calendar_time.h"

#include <ptxtest/machine_test.h>
#include <win32/files/machine.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace {

using plattest::CalendarTime;

// On success the return counts the terminator, so "3/5/2026" gives 9. On failure the zero-filled
// buffer comes back empty and the check compares 0 with 0.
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
  // CalendarTime takes year, month, day, hour, minute, second in that order, as the printed
  // results show.
  const SYSTEMTIME morning = CalendarTime(2026, 3, 5, 9, 7, 4);  // a Thursday
  const SYSTEMTIME night = CalendarTime(1999, 12, 31, 23, 59, 0);
  const SYSTEMTIME midnight = CalendarTime(2000, 1, 1, 0, 5, 0);
  EXPECT_EQ(DateText(&morning, DATE_SHORTDATE), u"3/5/2026");
  // Flags of 0 with no picture fall back to the short date.
  EXPECT_EQ(DateText(&morning, 0), u"3/5/2026");
  EXPECT_EQ(DateText(&night, DATE_LONGDATE), u"Friday, December 31, 1999");
  // Quoted text is copied literally and two quotes give one quote; "d" prints the day with no
  // leading zero and "dd" pads it to two digits.
  EXPECT_EQ(DateText(&morning, 0, u"ddd dd MMM yy 'the' d'' M"), u"Thu 05 Mar 26 the 5' 3");
  EXPECT_EQ(TimeText(&morning, TIME_NOSECONDS), u"9:07 AM");
  EXPECT_EQ(TimeText(&night, 0), u"11:59:00 PM");
  // Hour 0 prints as 12 in the 12-hour form.
  EXPECT_EQ(TimeText(&midnight, TIME_NOSECONDS), u"12:05 AM");
  EXPECT_EQ(TimeText(&night, TIME_NOMINUTESORSECONDS), u"11 PM");
  EXPECT_EQ(TimeText(&night, TIME_FORCE24HOURFORMAT | TIME_NOSECONDS), u"23:59");
  // "HH" is the two-digit 24-hour hour and "t" is the one-letter marker.
  EXPECT_EQ(TimeText(&morning, 0, u"HH'h'mm t"), u"09h07 A");
}

TEST(DateFormat, SizesAndRefusals) {
  const SYSTEMTIME day = CalendarTime(2026, 3, 5, 9, 7, 4);
  // A size query with no buffer returns 8 characters plus the terminator.
  EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &day, nullptr, nullptr, 0), 9);
  WCHAR small[8];
  // A buffer of 8 is one unit short of the 9 needed.
  EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &day, nullptr, small, 8), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  WCHAR buffer[40];
  // Format flags together with a picture are refused as a flag error.
  EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &day, u"d", buffer, 40), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS)) << "flags beside a picture";
  EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE | DATE_LONGDATE, &day, nullptr, buffer, 40), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
  // A day that does not exist in its month is a parameter error, as is hour 24 below.
  const SYSTEMTIME notADay = CalendarTime(2026, 2, 30, 0, 0, 0);
  EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, 0, &notADay, nullptr, buffer, 40), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  const SYSTEMTIME notAnHour = CalendarTime(2026, 2, 3, 24, 0, 0);
  EXPECT_EQ(GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &notAnHour, nullptr, buffer, 40), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

class DateFormatNow : public ptxtest::MachineTest {};

class DateFormatLocales : public ptxtest::MachineTest {};

// "<failed>" makes a failed call visible in the mismatch message instead of showing an empty
// string.
std::u16string DateIn(LCID locale, const SYSTEMTIME& time, DWORD flags) {
  WCHAR buffer[80] = {};
  return GetDateFormatW(locale, flags, &time, nullptr, buffer, 80) != 0 ? buffer : u"<failed>";
}

std::u16string TimeIn(LCID locale, const SYSTEMTIME& time, DWORD flags) {
  WCHAR buffer[80] = {};
  return GetTimeFormatW(locale, flags, &time, nullptr, buffer, 80) != 0 ? buffer : u"<failed>";
}

TEST_F(DateFormatLocales, EachLocaleWritesItsOwnForms) {
  const SYSTEMTIME evening = CalendarTime(2026, 3, 5, 21, 7, 4);  // a Thursday
  // 1033 writes month-first dates with a 12-hour clock, while 2057 and 1031 write day-first dates
  // with a 24-hour clock. 0x00010407 must print exactly as 1031 does, and LOCALE_INVARIANT has its
  // own zero-padded month-first short date.
  const struct {
    LCID locale;
    const char16_t* shortDate;
    const char16_t* longDate;
    const char16_t* time;
    const char16_t* noSeconds;
    const char16_t* hourOnly;
    const char16_t* forced24;
    const char16_t* picture;  // "ddd d MMM"
  } cases[] = {
      {1033, u"3/5/2026", u"Thursday, March 5, 2026", u"9:07:04 PM", u"9:07 PM", u"9 PM", u"21:07:04", u"Thu 5 Mar"},
      {2057, u"05/03/2026", u"05 March 2026", u"21:07:04", u"21:07", u"21", u"21:07:04", u"Thu 5 Mar"},
      {1031, u"05.03.2026", u"Donnerstag, 5. M\u00e4rz 2026", u"21:07:04", u"21:07", u"21", u"21:07:04",
       u"Do 5 M\u00e4r"},
      {0x00010407, u"05.03.2026", u"Donnerstag, 5. M\u00e4rz 2026", u"21:07:04", u"21:07", u"21", u"21:07:04",
       u"Do 5 M\u00e4r"},  // a sort id beside the language
      {LOCALE_INVARIANT, u"03/05/2026", u"Thursday, 05 March 2026", u"21:07:04", u"21:07", u"21", u"21:07:04",
       u"Thu 5 Mar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    EXPECT_EQ(DateIn(c.locale, evening, DATE_SHORTDATE), c.shortDate);
    EXPECT_EQ(DateIn(c.locale, evening, DATE_LONGDATE), c.longDate);
    EXPECT_EQ(TimeIn(c.locale, evening, 0), c.time);
    EXPECT_EQ(TimeIn(c.locale, evening, TIME_NOSECONDS), c.noSeconds);
    EXPECT_EQ(TimeIn(c.locale, evening, TIME_NOMINUTESORSECONDS), c.hourOnly);
    // Forcing the 24-hour clock gives 21:07:04 for every locale, including 1033.
    EXPECT_EQ(TimeIn(c.locale, evening, TIME_FORCE24HOURFORMAT), c.forced24);
    WCHAR buffer[40] = {};
    // ASSERT stops the case before the buffer is read if the call failed.
    ASSERT_NE(GetDateFormatW(c.locale, 0, &evening, u"ddd d MMM", buffer, 40), 0);
    EXPECT_EQ(std::u16string(buffer), c.picture);
  }
  // The morning marker of British English, and a locale whose dates are not known here.
  const SYSTEMTIME morning = CalendarTime(2026, 3, 5, 9, 7, 4);
  WCHAR buffer[40] = {};
  // In 2057 the "tt" marker is lowercase.
  ASSERT_NE(GetTimeFormatW(2057, 0, &morning, u"h:mm tt", buffer, 40), 0);
  EXPECT_EQ(std::u16string(buffer), u"9:07 am");
  // A locale without known date forms is refused with ERROR_INVALID_PARAMETER for dates and times
  // rather than falling back.
  EXPECT_EQ(GetDateFormatW(0x0411, DATE_SHORTDATE, &morning, nullptr, buffer, 40), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(GetTimeFormatW(0x0411, 0, &morning, nullptr, buffer, 40), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(DateFormatLocales, TheDefaultLocalesComeFromTheMachineRecord) {
  const SYSTEMTIME day = CalendarTime(2026, 3, 5, 21, 7, 4);
  // With neither setting written, both defaults are 1033.
  EXPECT_EQ(GetUserDefaultLCID(), 1033u) << "unset";
  EXPECT_EQ(GetSystemDefaultLCID(), 1033u);
  // Settings may be decimal or 0x hex: "0x407" is 1031 and "0x809" is 2057. A number whose dates
  // are not known, text such as "German", a negative value and the pseudo locales all resolve to
  // 1033.
  const struct {
    const char* user;    // null: unset
    const char* system;
    LCID userLocale;
    LCID systemLocale;
    const char16_t* userDate;
    const char16_t* systemDate;
  } cases[] = {
      {"2057", "1031", 2057, 1031, u"05/03/2026", u"05.03.2026"},
      {"0x407", nullptr, 1031, 1033, u"05.03.2026", u"3/5/2026"},
      {"1041", "0x809", 1033, 2057, u"3/5/2026", u"05/03/2026"},  // Japanese dates are not known: US English
      {"German", "-5", 1033, 1033, u"3/5/2026", u"3/5/2026"},
      {"1024", "2048", 1033, 1033, u"3/5/2026", u"3/5/2026"},  // a pseudo locale names no locale
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    // nullopt removes the setting, so that key reads as unset for this case.
    plat::SetMachineSetting("locale.user", c.user != nullptr ? std::optional<std::string_view>(c.user) : std::nullopt);
    plat::SetMachineSetting("locale.system",
                            c.system != nullptr ? std::optional<std::string_view>(c.system) : std::nullopt);
    EXPECT_EQ(GetUserDefaultLCID(), c.userLocale);
    EXPECT_EQ(GetSystemDefaultLCID(), c.systemLocale);
    EXPECT_EQ(DateIn(LOCALE_USER_DEFAULT, day, DATE_SHORTDATE), c.userDate);
    // LOCALE_NEUTRAL resolves the same way as LOCALE_USER_DEFAULT.
    EXPECT_EQ(DateIn(LOCALE_NEUTRAL, day, DATE_SHORTDATE), c.userDate);
    EXPECT_EQ(DateIn(LOCALE_SYSTEM_DEFAULT, day, DATE_SHORTDATE), c.systemDate);
    LCID started = 0;
    // The join completes before started is read, so the value seen is the one the new thread
    // reported.
    std::thread([&] { started = GetThreadLocale(); }).join();
    EXPECT_EQ(started, c.userLocale) << "a new thread starts with the user's locale";
  }
  // The user setting also drives the 24-hour time and the German long date.
  plat::SetMachineSetting("locale.user", "1031");
  EXPECT_EQ(TimeIn(LOCALE_USER_DEFAULT, day, TIME_FORCE24HOURFORMAT), u"21:07:04");
  EXPECT_EQ(DateIn(LOCALE_USER_DEFAULT, day, DATE_LONGDATE), u"Donnerstag, 5. M\u00e4rz 2026");
}

TEST_F(DateFormatNow, NoDateIsTheLocalTimeNow) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  // A null SYSTEMTIME formats the current local time, compared here with GetLocalTime read just
  // before.
  EXPECT_EQ(DateText(nullptr, DATE_SHORTDATE), DateText(&now, DATE_SHORTDATE));
  EXPECT_EQ(TimeText(nullptr, TIME_NOSECONDS), TimeText(&now, TIME_NOSECONDS));
}

}  // namespace
