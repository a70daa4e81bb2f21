// Dates and times of day as US English writes them, from the home system's pictures.
#include <win32/kernel/lasterror.h>
#include <win32/text/locale.h>
#include <winerror.h>

#include "threads/calendar.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr std::u16string_view kMonths[] = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                                           u"July",    u"August",   u"September", u"October", u"November", u"December"};
constexpr std::u16string_view kDays[] = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                         u"Thursday", u"Friday", u"Saturday"};

constexpr char16_t kShortDate[] = u"M/d/yyyy";
constexpr char16_t kLongDate[] = u"dddd, MMMM d, yyyy";

std::u16string Number(int value, std::size_t digits) {
  std::u16string text;
  for (const char c : std::to_string(value)) text.push_back(static_cast<char16_t>(c));
  if (text.size() < digits) text.insert(0, digits - text.size(), u'0');
  return text;
}

// Expands a picture: `field` writes a run of one picture letter (letter, count) and
// answers false for a letter that is no field, which is then copied as it stands.
template <class Field>
std::u16string Expand(std::u16string_view picture, Field field) {
  std::u16string out;
  for (std::size_t k = 0; k < picture.size();) {
    const char16_t c = picture[k];
    if (c == u'\'') {
      const auto end = picture.find(u'\'', k + 1);
      const auto stop = end == std::u16string_view::npos ? picture.size() : end;
      if (stop == k + 1 && end != std::u16string_view::npos) out.push_back(u'\'');  // '' is a quote
      out.append(picture.substr(k + 1, stop - k - 1));
      k = stop == picture.size() ? stop : stop + 1;
      continue;
    }
    std::size_t run = 1;
    while (k + run < picture.size() && picture[k + run] == c) ++run;
    if (!field(out, c, run)) out.append(picture.substr(k, run));
    k += run;
  }
  return out;
}

std::u16string DatePicture(std::u16string_view picture, const SYSTEMTIME& date) {
  return Expand(picture, [&](std::u16string& out, char16_t c, std::size_t run) {
    switch (c) {
      case u'd':
        if (run <= 2) out += Number(date.wDay, run);
        else out += run == 3 ? kDays[date.wDayOfWeek].substr(0, 3) : kDays[date.wDayOfWeek];
        return true;
      case u'M':
        if (run <= 2) out += Number(date.wMonth, run);
        else out += run == 3 ? kMonths[date.wMonth - 1].substr(0, 3) : kMonths[date.wMonth - 1];
        return true;
      case u'y':
        out += run <= 2 ? Number(date.wYear % 100, run) : Number(date.wYear, 1);
        return true;
      case u'g': return true;  // no era in this calendar
      default: return false;
    }
  });
}

std::u16string TimePicture(std::u16string_view picture, const SYSTEMTIME& time, DWORD flags) {
  const bool force24 = (flags & TIME_FORCE24HOURFORMAT) != 0;
  return Expand(picture, [&](std::u16string& out, char16_t c, std::size_t run) {
    const std::size_t digits = std::min<std::size_t>(run, 2);
    switch (c) {
      case u'h': out += Number(force24 ? time.wHour : (time.wHour + 11) % 12 + 1, digits); return true;
      case u'H': out += Number(time.wHour, digits); return true;
      case u'm': out += Number(time.wMinute, digits); return true;
      case u's': out += Number(time.wSecond, digits); return true;
      case u't':
        if ((flags & TIME_NOTIMEMARKER) == 0 && !force24)
          out += std::u16string_view(time.wHour < 12 ? u"AM" : u"PM").substr(0, run == 1 ? 1 : 2);
        return true;
      default: return false;
    }
  });
}

// The locale's own time form for the flags.
std::u16string TimeForm(DWORD flags) {
  std::u16string form = u"h:mm:ss tt";
  if ((flags & TIME_NOMINUTESORSECONDS) != 0) form = u"h tt";
  else if ((flags & TIME_NOSECONDS) != 0) form = u"h:mm tt";
  if ((flags & (TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT)) != 0) form.resize(form.size() - 3);
  return form;
}

// The given calendar fields with their weekday, or the local time now; nothing for
// fields that name no real date and time.
std::optional<SYSTEMTIME> Moment(const SYSTEMTIME* given) {
  SYSTEMTIME now{};
  if (given == nullptr) {
    GetLocalTime(&now);
    return now;
  }
  const auto ticks = plat::calendar::ToTicks(*given);
  if (!ticks || given->wMilliseconds > 999) return std::nullopt;
  return plat::calendar::FromTicks(*ticks);
}

int Hand(const std::u16string& text, LPWSTR buffer, int size) {
  const int needed = static_cast<int>(text.size()) + 1;
  if (size == 0) return needed;
  if (buffer == nullptr || size < needed) {
    SetLastError(buffer == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  return needed;
}

int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

}  // namespace

int GetDateFormatW(LCID, DWORD flags, const SYSTEMTIME* date, LPCWSTR format, LPWSTR buffer, int size) {
  if (size < 0) return Fail(ERROR_INVALID_PARAMETER);
  if ((flags & ~static_cast<DWORD>(DATE_SHORTDATE | DATE_LONGDATE)) != 0 ||
      (flags & (DATE_SHORTDATE | DATE_LONGDATE)) == (DATE_SHORTDATE | DATE_LONGDATE) ||
      (format != nullptr && flags != 0))
    return Fail(ERROR_INVALID_FLAGS);
  const auto moment = Moment(date);
  if (!moment) return Fail(ERROR_INVALID_PARAMETER);
  const std::u16string_view picture = format != nullptr ? std::u16string_view(format)
                                      : (flags & DATE_LONGDATE) != 0 ? std::u16string_view(kLongDate)
                                                                     : std::u16string_view(kShortDate);
  return Hand(DatePicture(picture, *moment), buffer, size);
}

int GetTimeFormatW(LCID, DWORD flags, const SYSTEMTIME* time, LPCWSTR format, LPWSTR buffer, int size) {
  if (size < 0) return Fail(ERROR_INVALID_PARAMETER);
  constexpr DWORD kKnown = TIME_NOMINUTESORSECONDS | TIME_NOSECONDS | TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT;
  if ((flags & ~kKnown) != 0) return Fail(ERROR_INVALID_FLAGS);
  const auto moment = Moment(time);
  if (!moment) return Fail(ERROR_INVALID_PARAMETER);
  const std::u16string form = format != nullptr ? std::u16string(format) : TimeForm(flags);
  return Hand(TimePicture(form, *moment, flags), buffer, size);
}
