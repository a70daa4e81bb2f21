/*
 * Parses one command-line statement into a Statement. Reader walks a string_view by position and
 * skips blanks and tabs before each token. ParseStatement drives it through the forms: "for item
 * in collection", an optional "object." prefix, then "= value", "(arguments)" or nothing. It also
 * requires that nothing is left at the end. Each error quotes the whole statement.
 */
#include "statements.h"

#include <cctype>
#include <charconv>
#include <limits>

namespace scripthost {
namespace {

// Holds only a view, so the parsed text must outlive the Reader.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  void SkipBlanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
  }
  // Skips blanks first, so trailing blanks still count as the end.
  bool AtEnd() {
    SkipBlanks();
    return at_ == text_.size();
  }
  // Consumes `c` only when it is the next character after blanks; otherwise the position stays
  // past the blanks.
  bool Take(char c) {
    SkipBlanks();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  // A name: a letter or '_', then letters, digits and '_'.
  std::optional<std::string> Name() {
    SkipBlanks();
    const std::size_t begin = at_;
    // A leading digit is rejected, so "1x" is not a name.
    if (at_ < text_.size() && (std::isalpha(static_cast<unsigned char>(text_[at_])) || text_[at_] == '_')) ++at_;
    else return std::nullopt;
    while (at_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '_')) ++at_;
    return std::string(text_.substr(begin, at_ - begin));
  }
  std::optional<Argument> ArgumentValue(std::string& error);
  std::size_t at() const { return at_; }

 private:
  std::optional<Argument> Number(std::string& error);
  std::optional<Argument> Text(std::string& error);

  std::string_view text_;
  std::size_t at_ = 0;
};

// Compares ASCII letters case-insensitively, so TRUE and Null are keywords too.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// ArgumentValue calls this only when the current character is a digit, sign or '.', so
// `text_[at_]` exists.
std::optional<Argument> Reader::Number(std::string& error) {
  const std::size_t begin = at_;
  bool negative = false;
  if (text_[at_] == '-' || text_[at_] == '+') negative = text_[at_++] == '-';
  // The token runs over letters as well, so "12ab" is taken whole and rejected, and "0x1F" stays
  // one token.
  std::size_t end = at_;
  while (end < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[end])) || text_[end] == '.')) ++end;
  const std::string_view digits = text_.substr(at_, end - at_);
  at_ = end;
  Argument argument;
  // A negative hex number is rejected. An exponent needs a '.', so "1.0e5" is real and "1e5" is no
  // number.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    std::uint64_t value = 0;
    const auto [stop, problem] = std::from_chars(digits.data() + 2, digits.data() + digits.size(), value, 16);
    if (problem == std::errc() && stop == digits.data() + digits.size() && !negative) {
      argument.kind = Argument::Kind::kInteger;
      // Eight digits or fewer are a 32-bit word, as a HRESULT or a result code is written.
      argument.integer = value <= 0xFFFFFFFFu ? static_cast<std::int32_t>(static_cast<std::uint32_t>(value))
                                              : static_cast<std::int64_t>(value);
      return argument;
    }
  } else if (digits.find('.') == std::string_view::npos) {
    std::int64_t value = 0;
    const auto [stop, problem] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (problem == std::errc() && stop == digits.data() + digits.size()) {
      argument.kind = Argument::Kind::kInteger;
      // The sign was consumed before from_chars, so only digits are parsed, and the sign is
      // applied here.
      argument.integer = negative ? -value : value;
      return argument;
    }
  } else {
    double value = 0;
    const auto [stop, problem] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (problem == std::errc() && stop == digits.data() + digits.size()) {
      argument.kind = Argument::Kind::kReal;
      argument.real = negative ? -value : value;
      return argument;
    }
  }
  // The error quotes the whole token, including any sign.
  error = "\"" + std::string(text_.substr(begin, end - begin)) + "\" is no number";
  return std::nullopt;
}

std::optional<Argument> Reader::Text(std::string& error) {
  Argument argument;
  argument.kind = Argument::Kind::kText;
  // Starts past the opening quote. A doubled quote stands for one quote, so "a""b" gives a"b.
  // Backslashes are kept as written.
  for (++at_; at_ < text_.size(); ++at_) {
    if (text_[at_] != '"') {
      argument.text.push_back(text_[at_]);
    } else if (at_ + 1 < text_.size() && text_[at_ + 1] == '"') {
      argument.text.push_back('"');
      ++at_;
    } else {
      ++at_;
      return argument;
    }
  }
  error = "a text without its closing quote";
  return std::nullopt;
}

std::optional<Argument> Reader::ArgumentValue(std::string& error) {
  SkipBlanks();
  if (at_ == text_.size()) {
    error = "an argument is missing";
    return std::nullopt;
  }
  const char c = text_[at_];
  if (c == '"') return Text(error);
  if (std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '.') return Number(error);
  // Only an empty pair is accepted, with blanks allowed between the braces.
  if (c == '{') {
    ++at_;
    if (Take('}')) return Argument{Argument::Kind::kNewObject, 0, 0, {}};
    error = "\"{\" without \"}\" (only {} is a script object)";
    return std::nullopt;
  }
  // Any other name is a keyword if it matches one in any case, and otherwise a variable. So no
  // variable can be called true or NULL.
  const auto name = Name();
  if (!name) {
    error = std::string("\"") + c + "\" begins no argument";
    return std::nullopt;
  }
  static constexpr std::pair<std::string_view, Argument::Kind> kWords[] = {
      {"true", Argument::Kind::kTrue},   {"false", Argument::Kind::kFalse},
      {"empty", Argument::Kind::kEmpty}, {"null", Argument::Kind::kNull},
      {"nothing", Argument::Kind::kNothing}};
  for (const auto& [word, kind] : kWords)
    if (EqualsIgnoringCase(*name, word)) return Argument{kind, 0, 0, {}};
  return Argument{Argument::Kind::kVariable, 0, 0, *name};
}

}  // namespace

std::optional<Statement> ParseStatement(std::string_view text, std::string& error) {
  Reader in(text);
  Statement statement;
  statement.source = std::string(text);
  // Returns nullopt, which converts to the empty optional<Statement> at each call site.
  const auto fail = [&](const std::string& what) {
    error = "\"" + statement.source + "\": " + what;
    return std::nullopt;
  };
  auto first = in.Name();
  if (!first) return fail("no name of a member, nor \"for\", at its start");
  // "for" and "in" must be lowercase, unlike the keywords. "For x in c" fails as a member called
  // For followed by leftover text.
  if (*first == "for") {
    const auto item = in.Name();
    const auto in_ = in.Name();
    const auto collection = in.Name();
    if (!item || !in_ || *in_ != "in" || !collection || !in.AtEnd()) return fail("write \"for item in collection\"");
    statement.kind = Statement::Kind::kForEach;
    statement.name = *item;
    statement.object = *collection;
    return statement;
  }
  // Without a dot, `object` keeps its default, "obj".
  if (in.Take('.')) {
    const auto member = in.Name();
    if (!member) return fail("no member's name after \"" + *first + ".\"");
    statement.object = *first;
    statement.name = *member;
  } else {
    statement.name = *first;
  }
  std::string problem;
  if (in.Take('=')) {
    auto value = in.ArgumentValue(problem);
    if (!value) return fail(problem);
    statement.kind = Statement::Kind::kPut;
    statement.arguments.push_back(std::move(*value));
  } else if (in.Take('(')) {
    if (!in.Take(')')) {
      do {
        auto argument = in.ArgumentValue(problem);
        if (!argument) return fail(problem);
        statement.arguments.push_back(std::move(*argument));
      } while (in.Take(','));
      // The character position is 1-based.
      if (!in.Take(')')) return fail("\",\" or \")\" expected at character " + std::to_string(in.at() + 1));
    }
  }
  // Rejects anything left over, as in "a b" or "a(1) c".
  if (!in.AtEnd()) return fail("more than one statement, or something left at character " + std::to_string(in.at() + 1));
  return statement;
}

}  // namespace scripthost
