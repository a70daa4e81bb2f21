// Dates and times of day as the machine's locales write them, from the home system's
// pictures.
#include <win32/kernel/lasterror.h>
#include <win32/text/locale.h>
#include <winerror.h>

#include "text/locale_forms.h"
#include "threads/calendar.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using plat::locales::LocaleForms;

// Produces the decimal digits, zero-padded on the left to at least `digits` and never cut. For
// example, Number(7, 2) is "07" and Number(2024, 2) is "2024".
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
    // Quoted text is copied without its quotes, and an unterminated quote runs to the end of the
    // picture.
    if (c == u'\'') {
      const auto end = picture.find(u'\'', k + 1);
      const auto stop = end == std::u16string_view::npos ? picture.size() : end;
      if (stop == k + 1 && end != std::u16string_view::npos) out.push_back(u'\'');  // '' is a quote
      out.append(picture.substr(k + 1, stop - k - 1));
      k = stop == picture.size() ? stop : stop + 1;
      continue;
    }
    // A run of one repeated letter reaches `field` as a single call, so "dddd" is one field of
    // length 4 rather than four fields of length 1.
    std::size_t run = 1;
    while (k + run < picture.size() && picture[k + run] == c) ++run;
    if (!field(out, c, run)) out.append(picture.substr(k, run));
    k += run;
  }
  return out;
}

std::u16string DatePicture(std::u16string_view picture, const SYSTEMTIME& date, const LocaleForms& forms) {
  return Expand(picture, [&](std::u16string& out, char16_t c, std::size_t run) {
    switch (c) {
      case u'd':
        // d and dd print the day number, ddd the short weekday name, and four or more the full
        // name. M follows the same scheme with month names.
        if (run <= 2) out += Number(date.wDay, run);
        else out += run == 3 ? forms.shortDays[date.wDayOfWeek] : forms.days[date.wDayOfWeek];
        return true;
      case u'M':
        if (run <= 2) out += Number(date.wMonth, run);
        else out += run == 3 ? forms.shortMonths[date.wMonth - 1] : forms.months[date.wMonth - 1];
        return true;
      case u'y':
        // For 2005, "yy" gives "05", "y" gives "5", and "yyy" or longer gives "2005".
        out += run <= 2 ? Number(date.wYear % 100, run) : Number(date.wYear, 1);
        return true;
      case u'g': return true;  // no era in this calendar
      default: return false;
    }
  });
}

std::u16string TimePicture(std::u16string_view picture, const SYSTEMTIME& time, DWORD flags,
                           const LocaleForms& forms) {
  const bool force24 = (flags & TIME_FORCE24HOURFORMAT) != 0;
  return Expand(picture, [&](std::u16string& out, char16_t c, std::size_t run) {
    // Runs longer than two still pad to only two digits, so "hhh" prints like "hh".
    const std::size_t digits = std::min<std::size_t>(run, 2);
    switch (c) {
      // On the 12-hour clock, hour 0 becomes 12 and 13 becomes 1. TIME_FORCE24HOURFORMAT makes h
      // print the 24-hour value, like H.
      case u'h': out += Number(force24 ? time.wHour : (time.wHour + 11) % 12 + 1, digits); return true;
      case u'H': out += Number(time.wHour, digits); return true;
      case u'm': out += Number(time.wMinute, digits); return true;
      case u's': out += Number(time.wSecond, digits); return true;
      case u't':
        if ((flags & TIME_NOTIMEMARKER) == 0 && !force24)
          out += (time.wHour < 12 ? forms.am : forms.pm).substr(0, run == 1 ? 1 : std::u16string_view::npos);
        return true;
      default: return false;
    }
  });
}

// A picture cut into runs of one field letter and the literal text between them.
struct PictureRun {
  std::u16string text;
  bool field;
};

std::vector<PictureRun> Runs(std::u16string_view picture) {
  std::vector<PictureRun> runs;
  for (std::size_t k = 0; k < picture.size();) {
    // Any unit outside "hHmst" is literal, so a literal run gathers everything between two fields.
    const bool field = std::u16string_view(u"hHmst").find(picture[k]) != std::u16string_view::npos;
    std::size_t end = k + 1;
    if (field) {
      while (end < picture.size() && picture[end] == picture[k]) ++end;
    } else {
      while (end < picture.size() && std::u16string_view(u"hHmst").find(picture[end]) == std::u16string_view::npos)
        ++end;
    }
    runs.push_back({std::u16string(picture.substr(k, end - k)), field});
    k = end;
  }
  return runs;
}

// Leaves out the fields of the given letters, each with the literal text that joins it to
// the field before it (or, for the first field, to the one after it).
std::u16string WithoutFields(std::u16string_view picture, std::u16string_view letters) {
  std::vector<PictureRun> runs = Runs(picture);
  for (std::size_t k = 0; k < runs.size();) {
    if (!runs[k].field || letters.find(runs[k].text[0]) == std::u16string_view::npos) {
      ++k;
      continue;
    }
    // Example: removing "ms" from "h:mm:ss tt" drops ":mm" and then ":ss", leaving "h tt".
    // Removing "t" from "tt h:mm" finds no literal before the first field, so "tt " goes and
    // "h:mm" remains.
    if (k > 0 && !runs[k - 1].field) {
      runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(k) - 1, runs.begin() + static_cast<std::ptrdiff_t>(k) + 1);
      // After the pair is erased, index k-1 holds the run that followed the field, so stepping
      // back makes it the next one checked.
      --k;
    } else {
      const bool joined = k + 1 < runs.size() && !runs[k + 1].field;
      runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(k),
                 runs.begin() + static_cast<std::ptrdiff_t>(k) + (joined ? 2 : 1));
    }
  }
  std::u16string out;
  for (const auto& run : runs) out += run.text;
  return out;
}

// The locale's own time form for the flags.
std::u16string TimeForm(const LocaleForms& forms, DWORD flags) {
  std::u16string form((flags & TIME_NOSECONDS) != 0 ? forms.shortTime : forms.time);
  // Dropping minutes starts again from the full time form, so it overrides TIME_NOSECONDS.
  if ((flags & TIME_NOMINUTESORSECONDS) != 0) form = WithoutFields(forms.time, u"ms");
  if ((flags & (TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT)) != 0) form = WithoutFields(form, u"t");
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
  // An empty ToTicks result or milliseconds above 999 invalidate the moment, and the callers
  // report that as ERROR_INVALID_PARAMETER.
  if (!ticks || given->wMilliseconds > 999) return std::nullopt;
  return plat::calendar::FromTicks(*ticks);
}

int Hand(const std::u16string& text, LPWSTR buffer, int size) {
  // The needed count includes the terminating zero, so "1/2/2024" needs 9. A size of 0 only
  // measures and never touches the buffer.
  const int needed = static_cast<int>(text.size()) + 1;
  if (size == 0) return needed;
  // A short buffer is left untouched and the call returns 0. A null buffer with a nonzero size is
  // a parameter error instead.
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

int GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR format, LPWSTR buffer, int size) {
  const LocaleForms* forms = plat::locales::FormsOf(locale);
  if (size < 0 || forms == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // Any unknown flag, both date lengths at once, or any flag combined with an explicit format is
  // refused.
  if ((flags & ~static_cast<DWORD>(DATE_SHORTDATE | DATE_LONGDATE)) != 0 ||
      (flags & (DATE_SHORTDATE | DATE_LONGDATE)) == (DATE_SHORTDATE | DATE_LONGDATE) ||
      (format != nullptr && flags != 0))
    return Fail(ERROR_INVALID_FLAGS);
  const auto moment = Moment(date);
  if (!moment) return Fail(ERROR_INVALID_PARAMETER);
  // An explicit format wins. Otherwise DATE_LONGDATE picks the long form and no flag picks the
  // short one.
  const std::u16string_view picture = format != nullptr              ? std::u16string_view(format)
                                      : (flags & DATE_LONGDATE) != 0 ? forms->longDate
                                                                     : forms->shortDate;
  return Hand(DatePicture(picture, *moment, *forms), buffer, size);
}

int GetTimeFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR format, LPWSTR buffer, int size) {
  const LocaleForms* forms = plat::locales::FormsOf(locale);
  if (size < 0 || forms == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  constexpr DWORD kKnown = TIME_NOMINUTESORSECONDS | TIME_NOSECONDS | TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT;
  if ((flags & ~kKnown) != 0) return Fail(ERROR_INVALID_FLAGS);
  const auto moment = Moment(time);
  if (!moment) return Fail(ERROR_INVALID_PARAMETER);
  // An explicit format keeps all its fields, but TimePicture still applies the marker and 24-hour
  // flags to it.
  const std::u16string form = format != nullptr ? std::u16string(format) : TimeForm(*forms, flags);
  return Hand(TimePicture(form, *moment, flags, *forms), buffer, size);
}
