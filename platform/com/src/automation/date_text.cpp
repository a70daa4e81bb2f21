/*
 * Converts automation dates to and from text. FormatDate goes through VariantTimeToSystemTime and
 * writes a fixed month/day/year form. ParseDate splits the text into digit runs, letter runs and
 * one-character separators, walks them with a Reader, fills a SYSTEMTIME through ReadDate and
 * ReadTime, and hands it to SystemTimeToVariantTime, which decides whether the day and month are
 * valid. ShortDateOrder supplies the order that ParseDate uses for dates that do not start with a
 * four-digit year.
 */
#include "automation/date_text.h"

#include <win32/text/casefold.h>
#include <win32/text/locale.h>

#include <cmath>
#include <vector>

namespace plat::com {
namespace {

// Writes the decimal digits of a non-negative value, padded with leading zeros to width: Number(5,
// 2) gives "05" and Number(123, 2) gives "123".
std::u16string Number(int value, int width) {
  std::u16string text;
  do {
    text.insert(text.begin(), static_cast<char16_t>(u'0' + value % 10));
    value /= 10;
  } while (value != 0);
  while (static_cast<int>(text.size()) < width) text.insert(text.begin(), u'0');
  return text;
}

// Splits a text into runs of digits and runs of letters; every other character is a
// separator, kept as its own token.
struct DateToken {
  enum Kind { kDigits, kWord, kSeparator } kind;
  std::u16string text;
};

// Blanks and tabs only end runs and make no token; letters are ASCII only, so any other letter
// becomes a separator.
std::vector<DateToken> Tokenize(std::u16string_view text) {
  std::vector<DateToken> tokens;
  for (std::size_t i = 0; i < text.size();) {
    const char16_t c = text[i];
    auto run = [&](auto belongs, DateToken::Kind kind) {
      std::size_t j = i;
      while (j < text.size() && belongs(text[j])) ++j;
      tokens.push_back({kind, std::u16string(text.substr(i, j - i))});
      i = j;
    };
    if (c >= u'0' && c <= u'9') run([](char16_t x) { return x >= u'0' && x <= u'9'; }, DateToken::kDigits);
    else if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))
      run([](char16_t x) { return (x >= u'a' && x <= u'z') || (x >= u'A' && x <= u'Z'); }, DateToken::kWord);
    else if (c == u' ' || c == u'\t') ++i;
    else tokens.push_back({DateToken::kSeparator, std::u16string(1, c)}), ++i;
  }
  return tokens;
}

int ValueOf(const DateToken& token) {
  int value = 0;
  // Capping at 100000 keeps long digit runs from overflowing; such a value then fails the range
  // checks or the conversion.
  for (char16_t c : token.text) value = std::min(value * 10 + (c - u'0'), 100000);
  return value;
}

class Reader {
 public:
  explicit Reader(std::vector<DateToken> tokens) : tokens_(std::move(tokens)) {}
  bool AtEnd() const { return pos_ == tokens_.size(); }
  bool IsDigits() const { return !AtEnd() && tokens_[pos_].kind == DateToken::kDigits; }
  bool IsSeparator(char16_t c) const {
    return !AtEnd() && tokens_[pos_].kind == DateToken::kSeparator && tokens_[pos_].text[0] == c;
  }
  bool IsWord(std::u16string_view word) const {
    return !AtEnd() && tokens_[pos_].kind == DateToken::kWord && EqualsNoCase(tokens_[pos_].text, word);
  }
  // Does not test for the end, so it must follow a check such as IsDigits.
  const DateToken& Take() { return tokens_[pos_++]; }
  // Looks ahead without moving; an ahead of 0 means the current token.
  bool Peek(std::size_t ahead, DateToken::Kind kind) const {
    return pos_ + ahead < tokens_.size() && tokens_[pos_ + ahead].kind == kind;
  }

 private:
  std::vector<DateToken> tokens_;
  std::size_t pos_ = 0;
};

bool ReadTime(Reader& r, SYSTEMTIME& t) {
  if (!r.IsDigits()) return false;
  int hour = ValueOf(r.Take());
  if (!r.IsSeparator(u':')) return false;
  r.Take();
  if (!r.IsDigits()) return false;
  const int minute = ValueOf(r.Take());
  int second = 0;
  if (r.IsSeparator(u':')) {
    r.Take();
    if (!r.IsDigits()) return false;
    second = ValueOf(r.Take());
  }
  if (r.IsWord(u"AM") || r.IsWord(u"PM")) {
    const bool pm = r.IsWord(u"PM");
    r.Take();
    if (hour < 1 || hour > 12) return false;
    // 12 AM becomes 0 and 12 PM stays 12 (12 % 12 + 0 = 0, 12 % 12 + 12 = 12); 3 PM gives 15.
    hour = hour % 12 + (pm ? 12 : 0);
  }
  // Without AM or PM the hour is read as 24-hour.
  if (hour > 23 || minute > 59 || second > 59) return false;
  t.wHour = static_cast<WORD>(hour);
  t.wMinute = static_cast<WORD>(minute);
  t.wSecond = static_cast<WORD>(second);
  return true;
}

bool ReadDate(Reader& r, DateOrder order, SYSTEMTIME& t) {
  int parts[3];
  char16_t separator = 0;
  for (int i = 0; i < 3; ++i) {
    if (!r.IsDigits()) return false;
    const DateToken& token = r.Take();
    parts[i] = ValueOf(token);
    // A four-digit first part marks the year-first form, whatever the order; separator only holds
    // that mark. The three parts may mix "/", "-" and ".".
    if (i == 0 && token.text.size() == 4) separator = u'Y';  // year first
    if (i < 2) {
      if (!(r.IsSeparator(u'/') || r.IsSeparator(u'-') || r.IsSeparator(u'.'))) return false;
      r.Take();
    }
  }
  int year, month, day;
  if (separator == u'Y' || order == DateOrder::YearMonthDay) {
    year = parts[0], month = parts[1], day = parts[2];
  } else if (order == DateOrder::DayMonthYear) {
    day = parts[0], month = parts[1], year = parts[2];
  } else {
    month = parts[0], day = parts[1], year = parts[2];
  }
  // Two-digit years pivot at 30: 29 gives 2029 and 30 gives 1930. In the year-first form the year
  // is kept as written, and day and month are not checked here.
  if (separator != u'Y' && year < 100) year += year < 30 ? 2000 : 1900;
  t.wYear = static_cast<WORD>(year);
  t.wMonth = static_cast<WORD>(month);
  t.wDay = static_cast<WORD>(day);
  return true;
}

}  // namespace

std::optional<std::u16string> FormatDate(DATE value) {
  SYSTEMTIME t{};
  if (!VariantTimeToSystemTime(value, &t)) return std::nullopt;
  // Day 0 writes only the time and midnight only the date; a value that is both gets both parts.
  const bool dayZero = t.wYear == 1899 && t.wMonth == 12 && t.wDay == 30;
  const bool midnight = t.wHour == 0 && t.wMinute == 0 && t.wSecond == 0;
  std::u16string text;
  if (!dayZero || midnight)
    text = Number(t.wMonth, 1) + u"/" + Number(t.wDay, 1) + u"/" + Number(t.wYear, 1);
  if (!midnight || dayZero) {
    if (!text.empty()) text += u" ";
    // Hours 0 and 12 both print as 12: 0:05 gives "12:05:00 AM" and 13:05 gives "1:05:00 PM".
    const int hour12 = t.wHour % 12 == 0 ? 12 : t.wHour % 12;
    text += Number(hour12, 1) + u":" + Number(t.wMinute, 2) + u":" + Number(t.wSecond, 2) +
            (t.wHour < 12 ? u" AM" : u" PM");
  }
  return text;
}

DateOrder ShortDateOrder(LCID locale) {
  // A date whose day, month and year cannot be taken for one another.
  SYSTEMTIME probe{};
  // Finds where the two-digit year, month and day appear in the written probe: "22/11/2003" puts
  // 22 before 11 and gives DayMonthYear, and "2003-11-22" puts 03 before 11 and gives
  // YearMonthDay.
  probe.wYear = 2003, probe.wMonth = 11, probe.wDay = 22;
  WCHAR text[64] = {};
  // If formatting fails or a part cannot be found, month, day, year is assumed.
  if (GetDateFormatW(locale, DATE_SHORTDATE, &probe, nullptr, text, 64) == 0) return DateOrder::MonthDayYear;
  const std::u16string_view written(text);
  const std::size_t year = written.find(u"03");
  const std::size_t month = written.find(u"11");
  const std::size_t day = written.find(u"22");
  if (year == std::u16string_view::npos || month == std::u16string_view::npos || day == std::u16string_view::npos)
    return DateOrder::MonthDayYear;
  if (year < month) return DateOrder::YearMonthDay;
  return day < month ? DateOrder::DayMonthYear : DateOrder::MonthDayYear;
}

std::optional<DATE> ParseDate(std::u16string_view text, DateOrder order) {
  Reader r(Tokenize(text));
  SYSTEMTIME t{};
  // Starts on day 0, so a text holding only a time gives that time on 1899-12-30.
  t.wYear = 1899, t.wMonth = 12, t.wDay = 30;
  // A digit run followed by ":" means the text starts with a time. The lambda looks ahead on a
  // copy of the reader, so r does not move.
  const bool timeFirst = r.Peek(1, DateToken::kSeparator) && !r.AtEnd() && r.IsDigits() && [&] {
    Reader probe = r;
    probe.Take();
    return probe.IsSeparator(u':');
  }();
  if (timeFirst) {
    if (!ReadTime(r, t)) return std::nullopt;
  } else {
    if (!ReadDate(r, order, t)) return std::nullopt;
    // The date and the time may be separated by a blank, which makes no token, or by the word T.
    if (r.IsWord(u"T")) r.Take();
    if (!r.AtEnd() && !ReadTime(r, t)) return std::nullopt;
  }
  // Any token left over rejects the whole text.
  if (!r.AtEnd()) return std::nullopt;
  DATE value = 0;
  if (!SystemTimeToVariantTime(&t, &value)) return std::nullopt;
  return value;
}

}  // namespace plat::com
