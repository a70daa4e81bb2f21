// Character classes of UTF-16 units.
//
// Letters are the units with a case mapping plus the main caseless scripts (CJK, kana,
// Hangul, Hebrew, Arabic, Thai); digits are the ASCII ones; white space is Unicode's
// White_Space set.
#include <win32/text/wstring.h>

#include <win32/text/casefold.h>

namespace {

bool InRange(char16_t c, char16_t low, char16_t high) { return c >= low && c <= high; }

// Along with the script ranges, three single units (0xAA, 0xBA, 0xDF) count as letters even though
// they have no case mapping.
bool IsCaselessLetter(char16_t c) {
  return c == 0xAA || c == 0xBA || c == 0xDF || InRange(c, 0x05D0, 0x05EA) || InRange(c, 0x0620, 0x064A) ||
         InRange(c, 0x0E01, 0x0E30) || InRange(c, 0x3041, 0x30FF) || InRange(c, 0x3400, 0x4DBF) ||
         InRange(c, 0x4E00, 0x9FFF) || InRange(c, 0xAC00, 0xD7A3) || InRange(c, 0xF900, 0xFAFF);
}

bool IsSurrogateOrNonCharacter(char16_t c) { return InRange(c, 0xD800, 0xDFFF) || c == 0xFFFE || c == 0xFFFF; }

}  // namespace

char16_t towupper(char16_t c) { return plat::ToUpper(c); }
char16_t towlower(char16_t c) { return plat::ToLower(c); }

// A unit is upper case when lowering changes it, so caseless units are neither upper nor lower
// case.
int iswupper(char16_t c) { return plat::ToLower(c) != c ? 1 : 0; }
// 0xDF is counted as lower case by hand; for every other unit, lower case means that upper-casing
// changes it.
int iswlower(char16_t c) { return plat::ToUpper(c) != c || c == 0xDF ? 1 : 0; }
int iswalpha(char16_t c) { return iswupper(c) || iswlower(c) || IsCaselessLetter(c) ? 1 : 0; }
int iswdigit(char16_t c) { return InRange(c, u'0', u'9') ? 1 : 0; }
int iswxdigit(char16_t c) { return iswdigit(c) || InRange(c, u'a', u'f') || InRange(c, u'A', u'F') ? 1 : 0; }
int iswalnum(char16_t c) { return iswalpha(c) || iswdigit(c) ? 1 : 0; }
int iswblank(char16_t c) { return c == u' ' || c == u'\t' ? 1 : 0; }

int iswspace(char16_t c) {
  return InRange(c, 0x09, 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || InRange(c, 0x2000, 0x200A) ||
                 c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000
             ? 1
             : 0;
}

int iswcntrl(char16_t c) { return c < 0x20 || InRange(c, 0x7F, 0x9F) ? 1 : 0; }
// Surrogates and the two noncharacters are excluded, so a lone half of a surrogate pair is not
// graphic.
int iswgraph(char16_t c) { return !iswcntrl(c) && !iswspace(c) && !IsSurrogateOrNonCharacter(c) ? 1 : 0; }
// Printable adds the spaces that are not controls, such as 0x20 and 0x3000, but not tab or
// newline, which are controls.
int iswprint(char16_t c) { return iswgraph(c) || (iswspace(c) && !iswcntrl(c)) ? 1 : 0; }
// Punctuation is any graphic unit that is neither a letter nor a digit, so symbols and units from
// scripts not listed as letters count too.
int iswpunct(char16_t c) { return iswgraph(c) && !iswalnum(c) ? 1 : 0; }
