#include "lexer.h"

#include <win32/text/utf.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

namespace plat::rc {
namespace {

// Bounds #include recursion, which also stops a file that includes itself.
constexpr int kMaxIncludeDepth = 32;

[[noreturn]] void Fail(const std::string& where, const std::string& message) { throw CompileError(where + ": " + message); }

std::string Trim(const std::string& text) {
  // Carriage returns are trimmed because files are read in binary mode, so CRLF lines keep their
  // "\r".
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The value of a digit in bases up to 16; 99 for anything else.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // 99 exceeds every base, so a check of digit >= base rejects it.
  return 99;
}

// Replaces comments by blanks, keeping line breaks (and so line numbers) and strings.
std::string StripComments(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (inString) {
      out += c;
      // An escaped character is copied along with its backslash, so \" does not end the string.
      if (c == '\\' && next != '\0' && next != '\n') out += text[++i];
      // A line break also ends string mode, so an unclosed quote cannot shield comments on later
      // lines.
      if (c == '"' || c == '\n') inString = false;
    } else if (c == '/' && next == '/') {
      while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
    } else if (c == '/' && next == '*') {
      i += 2;
      while (i < text.size() && !(text[i] == '*' && i + 1 < text.size() && text[i + 1] == '/')) {
        out += text[i] == '\n' ? '\n' : ' ';
        ++i;
      }
      ++i;
      out += ' ';
    } else {
      out += c;
      inString = c == '"';
    }
  }
  return out;
}

// Called with i just past the backslash; i is left just past the escape.
char16_t Escape(const std::string& line, std::size_t& i, const std::string& where) {
  const char c = line[i++];
  switch (c) {
    case 'n': return u'\n';
    case 't': return u'\t';
    case 'r': return u'\r';
    case 'a': return 7;
    case 'b': return 8;
    case 'f': return 12;
    case 'v': return 11;
    case '\\': return u'\\';
    case '"': return u'"';
    case '\'': return u'\'';
    case 'x': {
      unsigned value = 0;
      int digits = 0;
      // Takes one to four hex digits, so "\x41g" gives 0x41 followed by g.
      while (digits < 4 && i < line.size() && DigitValue(line[i]) < 16) {
        value = value * 16 + static_cast<unsigned>(DigitValue(line[i++]));
        ++digits;
      }
      if (digits == 0) Fail(where, "\\x without hexadecimal digits");
      return static_cast<char16_t>(value);
    }
    default:
      // Octal escapes take one to three digits: "\101" gives 65, and "\0" gives 0.
      if (c >= '0' && c <= '7') {
        unsigned value = static_cast<unsigned>(c - '0');
        for (int digits = 1; digits < 3 && i < line.size() && line[i] >= '0' && line[i] <= '7'; ++digits)
          value = value * 8 + static_cast<unsigned>(line[i++] - '0');
        return static_cast<char16_t>(value);
      }
      Fail(where, std::string("unknown escape \\") + c);
  }
}

Token LexString(const std::string& line, std::size_t& i, const std::string& where) {
  Token token{TokenKind::String, "\"", {}, 0, false, where};
  std::string pending;  // UTF-8 bytes not yet converted
  // Plain bytes are gathered and converted from UTF-8 in runs. An escape adds its code unit
  // directly, so escaped values are never UTF-8 decoded.
  const auto flush = [&] {
    token.value += Utf8ToUtf16(pending);
    pending.clear();
  };
  ++i;  // the opening quote
  for (;;) {
    if (i >= line.size()) Fail(where, "unterminated string");
    const char c = line[i];
    if (c == '"') {
      if (i + 1 < line.size() && line[i + 1] == '"') {  // "" stands for one quote
        pending += '"';
        i += 2;
        continue;
      }
      ++i;
      break;
    }
    if (c == '\\' && i + 1 < line.size()) {
      flush();
      ++i;
      token.value += Escape(line, i, where);
      continue;
    }
    pending += c;
    ++i;
  }
  flush();
  return token;
}

Token LexNumber(const std::string& line, std::size_t& i, const std::string& where) {
  const std::size_t start = i;
  while (i < line.size() && IsNameChar(line[i])) ++i;
  std::string text = line.substr(start, i - start);
  Token token{TokenKind::Number, text, {}, 0, false, where};
  std::size_t end = text.size();
  // Trailing u, U, l and L are stripped in any mix, and any l or L marks the number long: 10UL is
  // 10, long.
  while (end > 0 && std::strchr("uUlL", text[end - 1]) != nullptr) {
    if (text[end - 1] == 'l' || text[end - 1] == 'L') token.isLong = true;
    --end;
  }
  const std::string digits = text.substr(0, end);
  int base = 10;
  std::size_t skip = 0;
  // A lone 0 stays decimal, 010 is octal 8, and "0x" with no digit falls to octal and fails on the
  // x.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    skip = 2;
  } else if (digits.size() > 1 && digits[0] == '0') {
    base = 8;
    skip = 1;
  }
  std::uint64_t value = 0;
  for (std::size_t k = skip; k < digits.size(); ++k) {
    const int digit = DigitValue(digits[k]);
    if (digit >= base) Fail(where, "malformed number " + text);
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    // Checked after each digit, so the 64-bit accumulator never wraps and 0x100000000 fails.
    if (value > 0xFFFFFFFFULL) Fail(where, "number too large: " + text);
  }
  if (digits.size() == skip) Fail(where, "malformed number " + text);
  token.number = static_cast<std::uint32_t>(value);
  return token;
}

std::vector<Token> LexLine(const std::string& line, const std::string& where) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (std::isspace(static_cast<unsigned char>(c)) != 0) {
      ++i;
    } else if (c == '"' || (c == 'L' && i + 1 < line.size() && line[i + 1] == '"')) {
      if (c == 'L') ++i;
      tokens.push_back(LexString(line, i, where));
    } else if (std::isdigit(static_cast<unsigned char>(c)) != 0) {
      tokens.push_back(LexNumber(line, i, where));
    } else if (IsNameStart(c)) {
      const std::size_t start = i;
      while (i < line.size() && IsNameChar(line[i])) ++i;
      tokens.push_back(Token{TokenKind::Name, line.substr(start, i - start), {}, 0, false, where});
    } else if (std::strchr(",|+-()&~{}", c) != nullptr) {
      tokens.push_back(Token{TokenKind::Punct, std::string(1, c), {}, 0, false, where});
      ++i;
    } else {
      Fail(where, std::string("unexpected character '") + c + "'");
    }
  }
  return tokens;
}

}  // namespace

Lexer::Lexer(std::vector<std::filesystem::path> includeDirs) : includeDirs_(std::move(includeDirs)) {}

void Lexer::Predefine(const std::string& text) {
  std::vector<Token> ignored;
  // Read with directivesOnly set, so only its directives count and any other text is dropped. The
  // current folder serves only for quoted includes.
  ReadText(text, "<predefined>", std::filesystem::current_path(), true, ignored);
}

std::vector<Token> Lexer::Read(const std::filesystem::path& file) {
  std::vector<Token> tokens;
  ReadFile(file, tokens);
  // Conditionals must balance over the whole script, since active_ is shared by every included
  // file.
  if (!active_.empty()) Fail(file.string(), "#ifdef without #endif");
  return tokens;
}

void Lexer::ReadFile(const std::filesystem::path& file, std::vector<Token>& out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw CompileError(file.string() + ": cannot read the file");
  std::ostringstream text;
  text << in.rdbuf();
  std::string content = text.str();
  if (content.starts_with("\xEF\xBB\xBF")) content.erase(0, 3);  // a UTF-8 byte-order mark
  const auto extension = file.extension().string();
  // Headers add only directives, so their #defines are visible but their C declarations are never
  // tokenized.
  const bool header = extension == ".h" || extension == ".hpp" || extension == ".hh";
  ReadText(content, file.string(), file.parent_path(), header, out);
}

void Lexer::ReadText(const std::string& text, const std::string& fileName, const std::filesystem::path& folder,
                     bool directivesOnly, std::vector<Token>& out) {
  std::istringstream lines(StripComments(text));
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    // The location names the first of any joined lines, and number still counts the joined ones,
    // so later locations stay right.
    const std::string where = fileName + ":" + std::to_string(++number);
    while (!line.empty() && line.back() == '\\') {  // continued on the next line
      std::string next;
      if (!std::getline(lines, next)) break;
      ++number;
      line.pop_back();
      line += next;
    }
    const std::string trimmed = Trim(line);
    // Directives run even inside a false region so that nesting stays balanced; Directive decides
    // what to skip.
    if (trimmed.starts_with('#')) {
      Directive(Trim(trimmed.substr(1)), where, folder, out);
      continue;
    }
    // A line is dropped when any enclosing conditional is false, not only the innermost one.
    if (directivesOnly || std::find(active_.begin(), active_.end(), false) != active_.end()) continue;
    for (auto& token : LexLine(line, where)) {
      // Each token gets a fresh set, which guards only against a macro reaching itself within one
      // expansion.
      std::set<std::string> expanding;
      Emit(std::move(token), out, expanding);
    }
  }
}

void Lexer::Directive(const std::string& line, const std::string& where, const std::filesystem::path& folder,
                      std::vector<Token>& out) {
  std::size_t end = 0;
  while (end < line.size() && IsNameChar(line[end])) ++end;
  const std::string name = line.substr(0, end);
  const std::string rest = Trim(line.substr(end));

  if (name == "ifdef" || name == "ifndef") {
    // #ifdef pushes true when the name is defined, and #ifndef when it is not. The whole rest of
    // the line is the name being tested.
    active_.push_back(defines_.contains(rest) == (name == "ifdef"));
    return;
  }
  if (name == "else" || name == "endif") {
    if (active_.empty()) Fail(where, "#" + name + " without #ifdef");
    if (name == "else")
      active_.back() = !active_.back();
    else
      active_.pop_back();
    return;
  }
  if (std::find(active_.begin(), active_.end(), false) != active_.end() || name == "pragma") return;

  if (name == "define") {
    std::size_t nameEnd = 0;
    while (nameEnd < rest.size() && IsNameChar(rest[nameEnd])) ++nameEnd;
    if (nameEnd == 0) Fail(where, "#define without a name");
    Define define;
    // Only a parenthesis directly after the name, with no blank, marks a macro that takes
    // parameters.
    define.takesParameters = nameEnd < rest.size() && rest[nameEnd] == '(';
    // The body is kept as text and lexed at each use, so a #define made later for a name in it
    // still applies. Redefining a name replaces it.
    define.body = rest.substr(nameEnd);
    define.where = where;
    defines_[rest.substr(0, nameEnd)] = std::move(define);
  } else if (name == "undef") {
    defines_.erase(rest);
  } else if (name == "include") {
    const bool local = rest.size() >= 2 && rest.front() == '"' && rest.back() == '"';
    if (!local && !(rest.size() >= 2 && rest.front() == '<' && rest.back() == '>'))
      Fail(where, "#include wants \"file\" or <file>");
    if (depth_ >= kMaxIncludeDepth) Fail(where, "#include nested too deeply");
    // A quoted name searches the including file's folder first and then the include folders; an
    // angle-bracket name searches only the include folders.
    const auto file = FindInclude(rest.substr(1, rest.size() - 2), local ? &folder : nullptr);
    if (!file) {
      if (!local) return;  // the C library's headers: nothing a script could use
      Fail(where, "cannot find include file " + rest);
    }
    ++depth_;
    ReadFile(*file, out);
    --depth_;
  } else {
    Fail(where, "unsupported directive #" + name);
  }
}

void Lexer::Emit(Token token, std::vector<Token>& out, std::set<std::string>& expanding) {
  const auto define = token.kind == TokenKind::Name ? defines_.find(token.text) : defines_.end();
  // A name already being expanded is emitted as it is. With #define A B and #define B A, the token
  // A expands to B, which yields the name A.
  if (define == defines_.end() || expanding.contains(token.text)) {
    out.push_back(std::move(token));
    return;
  }
  if (define->second.takesParameters) Fail(token.where, "macro " + token.text + " takes parameters: not supported");
  expanding.insert(token.text);
  for (Token replacement : LexLine(define->second.body, define->second.where)) {
    // Replacement tokens report the place of use. Lex errors in the body still name the #define's
    // line.
    replacement.where = token.where;
    Emit(std::move(replacement), out, expanding);
  }
  expanding.erase(token.text);
}

std::optional<std::filesystem::path> Lexer::FindInclude(const std::string& name,
                                                        const std::filesystem::path* folder) const {
  std::error_code ec;
  // Errors from is_regular_file go to ec and count as not found.
  if (folder != nullptr && std::filesystem::is_regular_file(*folder / name, ec)) return *folder / name;
  for (const auto& dir : includeDirs_)
    if (std::filesystem::is_regular_file(dir / name, ec)) return dir / name;
  return std::nullopt;
}

}  // namespace plat::rc
