// The printf engine: parses a format and writes each conversion into a counting output.
#include <win32/text/format.h>

#include <win32/text/codepage.h>

#include "text/format_number.h"

#include <algorithm>
#include <climits>
#include <optional>

namespace plat {
namespace {

using Kind = FormatArg::Kind;

// Stores what fits of the result and counts all of it.
template <typename C>
class Output {
 public:
  // A null output forces capacity 0, so every Put only counts. This is how the engine measures.
  Output(C* out, std::size_t capacity) : out_(out), capacity_(out == nullptr ? 0 : capacity) {}

  void Put(C c) {
    if (count_ < capacity_) out_[count_] = c;
    ++count_;
  }
  void Repeat(C c, std::ptrdiff_t times) {
    if (times <= 0) return;
    const auto n = static_cast<std::size_t>(times);
    // Repeat writes just the part that fits but counts the whole run, matching Put.
    const std::size_t room = count_ < capacity_ ? capacity_ - count_ : 0;
    if (room > 0) std::fill_n(out_ + count_, std::min(n, room), c);
    count_ += n;
  }
  void PutAscii(std::string_view text) {
    for (char c : text) Put(static_cast<C>(static_cast<unsigned char>(c)));
  }
  std::size_t count() const { return count_; }

 private:
  C* out_;
  std::size_t capacity_;
  std::size_t count_ = 0;
};

// One unit of text in the output's character type (through the ANSI code page).
template <typename C>
C Convert(char16_t c) {
  if constexpr (std::is_same_v<C, char>) {
    // Narrow output goes through the ANSI page, so a UTF-16 unit with no 1252 byte and no best fit
    // becomes '?'.
    return WideToAnsiChar(c);
  } else {
    return c;
  }
}
template <typename C>
C Convert(char c) {
  if constexpr (std::is_same_v<C, char16_t>) {
    return AnsiToWideChar(c);
  } else {
    return c;
  }
}

enum class Size { None, Char, Short, Long, LongLong, LongDouble, Wide, Pointer, Int32, Int64, Max, SizeT, PtrDiff };

// A precision of -1 means none was given. After parsing, width is never negative.
struct Directive {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  bool zero = false;
  std::ptrdiff_t width = 0;
  int precision = -1;
  Size size = Size::None;
  char type = 0;
};

// Bits an integer conversion reads; nothing for a size that integers do not take.
std::optional<int> IntegerBits(Size size) {
  switch (size) {
    case Size::Char:
      return 8;
    case Size::Short:
      return 16;
    case Size::None:
    case Size::Long:
    case Size::Int32:
      return 32;
    case Size::LongLong:
    case Size::Pointer:
    case Size::Int64:
    case Size::Max:
    case Size::SizeT:
    case Size::PtrDiff:
      return 64;
    default:
      return std::nullopt;
  }
}

// The bits an argument passes to an integer conversion.
std::optional<std::uint64_t> RawBits(const FormatArg& arg) {
  switch (arg.kind()) {
    case Kind::Signed:
    case Kind::NarrowChar:
      // Signed values are sign-extended to 64 bits here, and Integer masks them back to the
      // directive's width.
      return static_cast<std::uint64_t>(arg.AsSigned());
    case Kind::Unsigned:
    case Kind::WideChar:
      return arg.AsUnsigned();
    case Kind::Pointer:
    case Kind::WideText:
    case Kind::NarrowText:
      // An integer conversion applied to a pointer or to text prints its address.
      return reinterpret_cast<std::uintptr_t>(arg.AsPointer());
    default:
      return std::nullopt;
  }
}

bool IsNumber(const FormatArg& arg) {
  const Kind k = arg.kind();
  return k == Kind::Signed || k == Kind::Unsigned || k == Kind::WideChar || k == Kind::NarrowChar;
}

constexpr std::string_view kNull = "(null)";

template <typename C>
class Formatter {
 public:
  Formatter(Output<C>& out, FormatArgs args) : out_(out), args_(args) {}

  bool Run(const C* p) {
    while (*p != 0) {
      if (*p != C('%')) {
        out_.Put(*p++);
        continue;
      }
      ++p;
      if (*p == C('%')) {
        out_.Put(*p++);
        continue;
      }
      Directive directive;
      if (!ParseDirective(p, directive) || !Conversion(directive)) return false;
    }
    return true;
  }

 private:
  // Each conversion and each '*' consumes the next argument in order. Past the end this yields
  // null and the directive fails.
  const FormatArg* Next() { return next_ < args_.size() ? &args_[next_++] : nullptr; }

  // A '*' width or precision: the low 32 bits of an integer argument.
  std::optional<int> StarValue() {
    const FormatArg* arg = Next();
    if (arg == nullptr || !IsNumber(*arg)) return std::nullopt;
    // For example, 0x100000005 becomes 5 and 0xFFFFFFFF becomes -1.
    return static_cast<int>(static_cast<std::uint32_t>(*RawBits(*arg)));
  }

  static bool Digits(const C*& p, std::ptrdiff_t& value) {
    value = 0;
    for (; *p >= C('0') && *p <= C('9'); ++p) {
      value = value * 10 + (*p - C('0'));
      // A number beyond INT_MAX fails the whole format, so width and precision always fit an int.
      if (value > INT_MAX) return false;
    }
    return true;
  }

  static void ParseFlags(const C*& p, Directive& directive) {
    for (;; ++p) {
      switch (*p) {
        case C('-'):
          directive.left = true;
          break;
        case C('+'):
          directive.plus = true;
          break;
        case C(' '):
          directive.space = true;
          break;
        case C('#'):
          directive.alternate = true;
          break;
        case C('0'):
          directive.zero = true;
          break;
        default:
          return;
      }
    }
  }

  static Size ParseSize(const C*& p) {
    const auto at = [&](std::size_t i, char c) { return p[i] == C(c); };
    Size size = Size::None;
    std::size_t used = 1;
    if (at(0, 'h')) {
      size = at(1, 'h') ? Size::Char : Size::Short;
      used = at(1, 'h') ? 2 : 1;
    } else if (at(0, 'l')) {
      size = at(1, 'l') ? Size::LongLong : Size::Long;
      used = at(1, 'l') ? 2 : 1;
    } else if (at(0, 'I')) {
      size = at(1, '3') && at(2, '2') ? Size::Int32 : (at(1, '6') && at(2, '4') ? Size::Int64 : Size::Pointer);
      used = size == Size::Pointer ? 1 : 3;
    } else if (at(0, 'L')) {
      size = Size::LongDouble;
    } else if (at(0, 'w')) {
      size = Size::Wide;
    } else if (at(0, 'j')) {
      size = Size::Max;
    } else if (at(0, 'z')) {
      size = Size::SizeT;
    } else if (at(0, 't')) {
      size = Size::PtrDiff;
    } else {
      used = 0;
    }
    p += used;
    return size;
  }

  bool ParseDirective(const C*& p, Directive& directive) {
    ParseFlags(p, directive);
    if (*p == C('*')) {
      ++p;
      const std::optional<int> width = StarValue();
      if (!width) return false;
      // A negative star width means left alignment, so -5 becomes width 5 aligned left.
      directive.left = directive.left || *width < 0;
      directive.width = *width < 0 ? -static_cast<std::ptrdiff_t>(*width) : *width;
    } else if (!Digits(p, directive.width)) {
      return false;
    }
    if (*p == C('.')) {
      ++p;
      std::ptrdiff_t precision = 0;
      if (*p == C('*')) {
        ++p;
        const std::optional<int> star = StarValue();
        if (!star) return false;
        // A negative star precision counts as no precision at all.
        precision = *star < 0 ? -1 : *star;
      } else if (!Digits(p, precision)) {
        return false;
      }
      directive.precision = static_cast<int>(precision);
    }
    directive.size = ParseSize(p);
    // The type must be a unit up to 0x7E. A terminator or anything higher fails the format.
    if (*p == 0 || *p > C(0x7E)) return false;
    directive.type = static_cast<char>(*p++);
    return true;
  }

  bool Conversion(const Directive& directive) {
    switch (directive.type) {
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'X':
        return Integer(directive);
      case 'c':
      case 'C':
        return Character(directive);
      case 's':
      case 'S':
        return Text(directive);
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        return Float(directive);
      case 'p':
        return Pointer(directive);
      default:  // %n is refused like any unknown conversion
        return false;
    }
  }

  // Padding, prefix (sign, "0x") and body, as the runtime lays them out: spaces before
  // the prefix, zeros after it, or spaces after the body when left-aligned.
  template <typename Body>
  void Emit(const Directive& directive, std::string_view prefix, std::size_t length, Body body) {
    // Example: width 8, prefix "-" and body "42" give pad 5. That prints "     -42", or "-0000042"
    // with the 0 flag, or "-42     " left-aligned; left alignment overrides zero padding.
    const std::ptrdiff_t pad = directive.width - static_cast<std::ptrdiff_t>(prefix.size() + length);
    if (!directive.left && !directive.zero) out_.Repeat(C(' '), pad);
    out_.PutAscii(prefix);
    if (directive.zero && !directive.left) out_.Repeat(C('0'), pad);
    body();
    if (directive.left) out_.Repeat(C(' '), pad);
  }

  void EmitAscii(const Directive& directive, std::string_view prefix, std::string_view body) {
    Emit(directive, prefix, body.size(), [&] { out_.PutAscii(body); });
  }

  // Wide or narrow, as %c and %s read an integer or expect their text.
  bool WantsWide(const Directive& directive) const {
    // h forces narrow and l or w force wide. Otherwise %c and %s use the output's own width and %C
    // and %S use the other one.
    if (directive.size == Size::Short) return false;
    if (directive.size == Size::Long || directive.size == Size::Wide) return true;
    const bool natural = std::is_same_v<C, char16_t>;
    return (directive.type == 'C' || directive.type == 'S') ? !natural : natural;
  }

  static bool TextSize(Size size) {
    return size == Size::None || size == Size::Short || size == Size::Long || size == Size::Wide;
  }

  bool Integer(const Directive& given) {
    const FormatArg* arg = Next();
    const std::optional<int> bits = IntegerBits(given.size);
    if (arg == nullptr || !bits || !RawBits(*arg)) return false;
    std::uint64_t value = *RawBits(*arg);
    // Example: %hhd of -1 arrives as all ones. Masking keeps 0xFF, the sign bit is set, and
    // negating within 8 bits gives 1, so it prints "-1". By the same masking, %hhu of 300 prints
    // 44.
    if (*bits < 64) value &= (std::uint64_t{1} << *bits) - 1;
    const bool isSigned = given.type == 'd' || given.type == 'i';
    const bool negative = isSigned && ((value >> (*bits - 1)) & 1) != 0;
    if (negative) value = (~value + 1) & (*bits < 64 ? (std::uint64_t{1} << *bits) - 1 : ~std::uint64_t{0});
    Directive directive = given;
    // An explicit precision turns off zero padding and becomes the minimum digit count passed to
    // IntegerDigits.
    if (directive.precision >= 0) directive.zero = false;
    const unsigned base = directive.type == 'o' ? 8 : ((directive.type == 'x' || directive.type == 'X') ? 16 : 10);
    std::string digits = fmt::IntegerDigits(value, base, directive.type == 'X', directive.precision < 0 ? 1 : directive.precision);
    // # with octal ensures exactly one leading zero without doubling an existing one.
    if (directive.alternate && base == 8 && (digits.empty() || digits[0] != '0')) digits.insert(0, 1, '0');
    std::string_view prefix;
    if (isSigned) {
      prefix = negative ? "-" : (directive.plus ? "+" : (directive.space ? " " : ""));
    } else if (directive.alternate && base == 16 && value != 0) {
      prefix = directive.type == 'X' ? "0X" : "0x";
    }
    EmitAscii(directive, prefix, digits);
    return true;
  }

  bool Character(const Directive& directive) {
    const FormatArg* arg = Next();
    if (arg == nullptr || !TextSize(directive.size) || !IsNumber(*arg)) return false;
    C unit;
    // Character arguments keep their own width; only plain integer arguments follow the
    // directive's width.
    if (arg->kind() == Kind::WideChar || (arg->kind() != Kind::NarrowChar && WantsWide(directive))) {
      unit = Convert<C>(static_cast<char16_t>(*RawBits(*arg)));
    } else {
      unit = Convert<C>(static_cast<char>(*RawBits(*arg)));
    }
    Emit(directive, {}, 1, [&] { out_.Put(unit); });
    return true;
  }

  template <typename T>
  void EmitText(const Directive& directive, const T* text, std::size_t known) {
    // Precision caps the units taken. When the length is not known, the scan stops at the first
    // zero or at the cap and reads no further.
    const auto limit = directive.precision < 0 ? std::size_t(-1) : static_cast<std::size_t>(directive.precision);
    std::size_t length = 0;
    if (known != std::u16string_view::npos) {
      length = std::min(known, limit);
    } else {
      while (length < limit && text[length] != 0) ++length;
    }
    Emit(directive, {}, length, [&] {
      for (std::size_t i = 0; i < length; ++i) out_.Put(Convert<C>(text[i]));
    });
  }

  bool Text(const Directive& directive) {
    const FormatArg* arg = Next();
    if (arg == nullptr || !TextSize(directive.size)) return false;
    const Kind kind = arg->kind();
    if (kind != Kind::WideText && kind != Kind::NarrowText && kind != Kind::Pointer) return false;
    // A null pointer of any accepted kind prints "(null)", cut by precision like other text.
    if (arg->AsPointer() == nullptr) {
      EmitText(directive, kNull.data(), kNull.size());
    } else if (kind == Kind::WideText) {
      EmitText(directive, static_cast<const char16_t*>(arg->AsPointer()), arg->length());
    } else if (kind == Kind::NarrowText) {
      EmitText(directive, static_cast<const char*>(arg->AsPointer()), arg->length());
    } else {
      return false;  // an address is not text
    }
    return true;
  }

  bool Float(const Directive& directive) {
    const FormatArg* arg = Next();
    const bool sizeOk = directive.size == Size::None || directive.size == Size::Long || directive.size == Size::LongDouble;
    if (arg == nullptr || !sizeOk || arg->kind() != Kind::Double) return false;
    bool negative = false;
    const std::string body = fmt::FloatBody(arg->AsDouble(), directive.type, directive.precision, directive.alternate, negative);
    std::string prefix = negative ? "-" : (directive.plus ? "+" : (directive.space ? " " : ""));
    const bool hex = directive.type == 'a' || directive.type == 'A';
    // The 0x prefix is added only when the body starts with a digit, and it follows the sign.
    if (hex && body[0] >= '0' && body[0] <= '9') prefix += directive.type == 'A' ? "0X" : "0x";
    EmitAscii(directive, prefix, body);
    return true;
  }

  bool Pointer(const Directive& given) {
    const FormatArg* arg = Next();
    if (arg == nullptr || !RawBits(*arg)) return false;
    const std::uint64_t value = *RawBits(*arg);
    Directive directive = given;
    directive.zero = false;
    // %p always prints 16 uppercase hex digits, so 0x1234 prints as 0000000000001234. # adds "0X"
    // only for nonzero values, and the zero flag is ignored.
    EmitAscii(directive, directive.alternate && value != 0 ? "0X" : "", fmt::IntegerDigits(value, 16, true, 16));
    return true;
  }

  // out_ is held by reference, so the Output must outlive the Formatter.
  Output<C>& out_;
  FormatArgs args_;
  std::size_t next_ = 0;
};

template <typename C>
std::ptrdiff_t Run(C* out, std::size_t capacity, const C* format, FormatArgs args) {
  // Returns -1 for a null format, a failed directive, or a count over INT_MAX. Otherwise the count
  // includes units that did not fit, and no terminating zero is written.
  if (format == nullptr) return -1;
  Output<C> output(out, capacity);
  Formatter<C> formatter(output, args);
  if (!formatter.Run(format) || output.count() > static_cast<std::size_t>(INT_MAX)) return -1;
  return static_cast<std::ptrdiff_t>(output.count());
}

// Measures, sizes and prints; a small result needs one pass.
template <typename C>
std::basic_string<C> RunToString(const C* format, FormatArgs args) {
  // The first pass writes into 64 units. A 40-unit result is just trimmed. A 100-unit result
  // returns 100, so the string grows to 100 and the format runs a second time.
  std::basic_string<C> text(64, C(0));
  const std::ptrdiff_t n = Run(text.data(), text.size(), format, args);
  if (n < 0) return {};
  const bool fitted = static_cast<std::size_t>(n) <= text.size();
  text.resize(static_cast<std::size_t>(n));
  if (!fitted) Run(text.data(), text.size(), format, args);
  return text;
}

}  // namespace

std::ptrdiff_t FormatTo(char16_t* out, std::size_t capacity, const char16_t* format, FormatArgs args) {
  return Run(out, capacity, format, args);
}
std::ptrdiff_t FormatTo(char* out, std::size_t capacity, const char* format, FormatArgs args) {
  return Run(out, capacity, format, args);
}
// An empty string stands both for a failed format and for empty output.
std::u16string FormatWV(const char16_t* format, FormatArgs args) { return RunToString(format, args); }
std::string FormatAV(const char* format, FormatArgs args) { return RunToString(format, args); }

}  // namespace plat
