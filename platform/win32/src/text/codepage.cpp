/*
 * Converts between byte text and UTF-16 for the few code pages Resolve knows: Windows-1252 (also
 * reached through the ANSI aliases), 7-bit ASCII and UTF-8. Both Win32 entry points follow the
 * same order. They check arguments and flags, work out the input length, run Decode or Encode into
 * a Sink, and let Finish turn the Sink's count into the return value or a last error. The plat
 * helpers run the same engines twice: first into a zero-capacity Sink to measure, then into a
 * string of exactly that size.
 */
#include <win32/text/codepage.h>

#include <win32/kernel/lasterror.h>
#include <win32/text/utf.h>
#include <winerror.h>

#include "text/cp1252.h"

namespace {

enum class Page { Ansi, Ascii, Utf8, Unsupported };

// Any code page not listed here gets Unsupported, so every caller rejects it. This includes the
// OEM page that GetOEMCP reports.
Page Resolve(UINT codePage) {
  switch (codePage) {
    case CP_ACP:
    case CP_THREAD_ACP:
    case 1252:
      return Page::Ansi;
    case 20127:
      return Page::Ascii;
    case CP_UTF8:
      return Page::Utf8;
    default:
      return Page::Unsupported;
  }
}

// Collects converted units: counts them all and stores those that fit. Capacity 0
// only measures.
template <typename T>
class Sink {
 public:
  Sink(T* out, std::size_t capacity) : out_(out), capacity_(capacity) {}
  // Counting goes on past capacity so that a short buffer still learns the full length, but writes
  // stop at capacity so nothing lands past the end.
  void Put(T unit) {
    if (count_ < capacity_) out_[count_] = unit;
    ++count_;
  }
  std::size_t count() const { return count_; }
  // A capacity of 0 only measures, so any count is fine. Otherwise, with capacity 4 and 5 units
  // put, count 5 > 4 marks the caller's buffer as too small.
  bool overflowed() const { return capacity_ != 0 && count_ > capacity_; }

 private:
  T* out_;
  std::size_t capacity_;
  std::size_t count_ = 0;
};

constexpr char16_t kReplacementUnit = 0xFFFD;

// Length of the well-formed UTF-8 sequence at text[i], or of its maximal ill-formed
// prefix (at least 1) with `valid` false.
std::size_t ScanUtf8(const unsigned char* text, std::size_t size, std::size_t i, bool& valid, char32_t& cp) {
  const unsigned char lead = text[i];
  valid = false;
  if (lead < 0x80) {
    valid = true;
    cp = lead;
    return 1;
  }
  int extra = 0;
  // The tighter bounds for E0, ED, F0 and F4 apply only to the first continuation byte. They
  // reject overlong forms, encoded surrogates and values above U+10FFFF; the loop then widens the
  // range back to 80..BF.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no encoded surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // Bytes 80..C1 and F5..FF never start a sequence, so each one is a single ill-formed byte.
    return 1;
  }
  // Keeps the payload bits of the lead byte. For example, lead E2 with two extra bytes keeps E2 &
  // 0x0F = 2.
  cp = lead & (0x3F >> extra);
  std::size_t n = 1;
  for (int k = 0; k < extra; ++k, ++n) {
    // A sequence cut short by the end of input or by a bad byte reports only the bytes accepted so
    // far. A trailing E2 82 therefore becomes one replacement, and after a bad byte the next scan
    // starts at that byte.
    if (i + n >= size) return n;
    const unsigned char b = text[i + n];
    if (b < low || b > high) return n;
    low = 0x80, high = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
  }
  valid = true;
  return n;
}

void PutUtf16(Sink<char16_t>& sink, char32_t cp) {
  if (cp < 0x10000) {
    sink.Put(static_cast<char16_t>(cp));
  } else {
    // Example: U+1F600 minus 0x10000 is 0xF600. The high unit is D800 + 0x3D = D83D and the low
    // unit is DC00 + 0x200 = DE00.
    cp -= 0x10000;
    sink.Put(static_cast<char16_t>(0xD800 + (cp >> 10)));
    sink.Put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Decodes `size` bytes; false on invalid input when `strict`.
bool Decode(Page page, const char* input, std::size_t size, bool strict, Sink<char16_t>& sink) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(input);
  for (std::size_t i = 0; i < size;) {
    if (page == Page::Ansi) {
      sink.Put(plat::Cp1252ToWide(bytes[i++]));
    } else if (page == Page::Ascii) {
      sink.Put(static_cast<char16_t>(bytes[i++] & 0x7F));  // the high bit is dropped, as at home
    } else {
      bool valid;
      char32_t cp = 0;
      i += ScanUtf8(bytes, size, i, valid, cp);
      // Non-strict decoding turns each ill-formed span into one U+FFFD. Strict decoding stops at
      // the first one, and units already put stay in the caller's buffer.
      if (!valid && strict) return false;
      PutUtf16(sink, valid ? cp : kReplacementUnit);
    }
  }
  return true;
}

bool HasLoneSurrogate(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // A high surrogate followed by a low one is a pair, and both are skipped. Any other unit in
    // D800..DFFF is lone.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

// Encode reads the first three fields and sets usedDefault, which WideCharToMultiByte hands back
// through usedDefaultChar.
struct EncodeOptions {
  bool strict = false;      // WC_ERR_INVALID_CHARS
  bool bestFit = true;      // not WC_NO_BEST_FIT_CHARS
  char defaultChar = '?';
  bool usedDefault = false;  // out
};

// The single-byte form of one unit, or -1.
int EncodeSingle(Page page, char16_t c, bool bestFit) {
  // ANSI uses the 1252 table and ASCII keeps only units below 0x80. Best fit is tried only when
  // the direct form is missing and allowed; for an ASCII target it also folds U+00C0..U+00FF.
  const int direct = page == Page::Ansi ? plat::WideToCp1252(c) : (c < 0x80 ? c : -1);
  if (direct >= 0 || !bestFit) return direct;
  return plat::BestFitLetter(c, page == Page::Ascii);
}

bool Encode(Page page, const char16_t* input, std::size_t size, EncodeOptions& options, Sink<char>& sink) {
  const std::u16string_view text(input, size);
  if (page == Page::Utf8) {
    // Lone surrogates become U+FFFD unless the caller asks for an error.
    if (options.strict && HasLoneSurrogate(text)) return false;
    for (const char byte : plat::Utf16ToUtf8(text)) sink.Put(byte);
    return true;
  }
  for (const char16_t c : text) {
    const int byte = EncodeSingle(page, c, options.bestFit);
    // Every unit with no byte, including one refused because best fit is off, becomes defaultChar
    // and marks usedDefault.
    if (byte < 0) options.usedDefault = true;
    sink.Put(byte < 0 ? options.defaultChar : static_cast<char>(byte));
  }
  return true;
}

// Common end of both calls: the count, or 0 with the last error.
template <typename T>
int Finish(bool converted, const Sink<T>& sink) {
  // Translation failure is checked before size. Strict input with a bad sequence therefore reports
  // ERROR_NO_UNICODE_TRANSLATION even when the buffer is also short.
  if (!converted) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (sink.overflowed()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return static_cast<int>(sink.count());
}

// The argument rules both directions share: some input (-1: terminated), an output
// count that is 0 (measure) or has a buffer, and no overlap.
template <typename In, typename Out>
bool ValidBuffers(const In* input, int inputCount, const Out* output, int outputCount) {
  // A count of 0 is refused for the input but means "measure" for the output. Identical input and
  // output pointers are refused.
  return input != nullptr && inputCount != 0 && inputCount >= -1 && outputCount >= 0 &&
         (outputCount == 0 || output != nullptr) &&
         static_cast<const void*>(input) != static_cast<const void*>(output);
}

template <typename In>
std::size_t InputLength(const In* input, int count) {
  // With -1 the terminating zero is part of the input, so it is converted and counted too. For
  // example, "ab" yields 3 units.
  if (count != -1) return static_cast<std::size_t>(count);
  std::size_t n = 0;
  while (input[n] != 0) ++n;
  return n + 1;
}

}  // namespace

UINT GetACP() { return 1252; }
UINT GetOEMCP() { return 437; }

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByteStr, int cbMultiByte, LPWSTR wideCharStr,
                        int cchWideChar) {
  const Page page = Resolve(codePage);
  if (!ValidBuffers(multiByteStr, cbMultiByte, wideCharStr, cchWideChar) || page == Page::Unsupported) {
    return plat::FailWith<int>(ERROR_INVALID_PARAMETER);
  }
  // UTF-8 accepts only MB_ERR_INVALID_CHARS. The single-byte pages also accept the composition and
  // glyph flags, although Decode ignores them. Asking for both precomposed and composite is an
  // error.
  const DWORD allowed =
      page == Page::Utf8 ? MB_ERR_INVALID_CHARS : MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS;
  if ((flags & ~allowed) != 0 || (flags & (MB_PRECOMPOSED | MB_COMPOSITE)) == (MB_PRECOMPOSED | MB_COMPOSITE)) {
    return plat::FailWith<int>(ERROR_INVALID_FLAGS);
  }
  const std::size_t size = InputLength(multiByteStr, cbMultiByte);
  Sink<char16_t> sink(wideCharStr, static_cast<std::size_t>(cchWideChar));
  const bool converted = Decode(page, multiByteStr, size, (flags & MB_ERR_INVALID_CHARS) != 0, sink);
  return Finish(converted, sink);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wideCharStr, int cchWideChar, LPSTR multiByteStr,
                        int cbMultiByte, LPCSTR defaultChar, LPBOOL usedDefaultChar) {
  const Page page = Resolve(codePage);
  if (!ValidBuffers(wideCharStr, cchWideChar, multiByteStr, cbMultiByte) || page == Page::Unsupported) {
    return plat::FailWith<int>(ERROR_INVALID_PARAMETER);
  }
  if (page == Page::Utf8) {
    // For UTF-8 only WC_ERR_INVALID_CHARS is allowed, and passing a default character or a
    // used-default pointer is a parameter error rather than a flag error.
    if ((flags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) != 0) return plat::FailWith<int>(ERROR_INVALID_FLAGS);
    if (defaultChar != nullptr || usedDefaultChar != nullptr) return plat::FailWith<int>(ERROR_INVALID_PARAMETER);
  } else if ((flags & ~static_cast<DWORD>(WC_COMPOSITECHECK | WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR |
                                          WC_NO_BEST_FIT_CHARS)) != 0) {
    return plat::FailWith<int>(ERROR_INVALID_FLAGS);
  }
  const std::size_t size = InputLength(wideCharStr, cchWideChar);
  EncodeOptions options;
  // The single-byte branch does not allow WC_ERR_INVALID_CHARS, so strict only takes effect for
  // UTF-8.
  options.strict = (flags & WC_ERR_INVALID_CHARS) != 0;
  options.bestFit = (flags & WC_NO_BEST_FIT_CHARS) == 0;
  if (defaultChar != nullptr) options.defaultChar = *defaultChar;
  Sink<char> sink(multiByteStr, static_cast<std::size_t>(cbMultiByte));
  const bool converted = Encode(page, wideCharStr, size, options, sink);
  // This is written before Finish, so it is set even when the call then fails for a short buffer.
  if (usedDefaultChar != nullptr) *usedDefaultChar = options.usedDefault ? TRUE : FALSE;
  return Finish(converted, sink);
}

namespace plat {

std::u16string MultiByteToWide(std::string_view text, UINT codePage) {
  const Page page = Resolve(codePage);
  if (page == Page::Unsupported) return {};
  // First pass counts, second fills a string of exactly that length. Decode's result can be
  // ignored because non-strict decoding never fails. Unsupported pages give an empty string with
  // no last error set.
  Sink<char16_t> measure(nullptr, 0);
  Decode(page, text.data(), text.size(), false, measure);
  std::u16string out(measure.count(), u'\0');
  Sink<char16_t> sink(out.data(), out.size());
  Decode(page, text.data(), text.size(), false, sink);
  return out;
}

std::string WideToMultiByte(std::u16string_view text, UINT codePage) {
  const Page page = Resolve(codePage);
  if (page == Page::Unsupported) return {};
  // Default options mean best fit on, '?' for unmappable units, and no strict check.
  EncodeOptions options;
  Sink<char> measure(nullptr, 0);
  Encode(page, text.data(), text.size(), options, measure);
  std::string out(measure.count(), '\0');
  Sink<char> sink(out.data(), out.size());
  Encode(page, text.data(), text.size(), options, sink);
  return out;
}

char16_t AnsiToWideChar(char c) { return Cp1252ToWide(static_cast<unsigned char>(c)); }

// Converts one unit the way WideCharToMultiByte does for 1252 with best fit on and '?' as the
// default.
char WideToAnsiChar(char16_t c) {
  const int byte = EncodeSingle(Page::Ansi, c, true);
  return byte < 0 ? '?' : static_cast<char>(byte);
}

}  // namespace plat
