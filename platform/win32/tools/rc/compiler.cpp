/*
 * Parses the lexer's token stream into a resource set. A recursive-descent Parser walks LANGUAGE,
 * STRINGTABLE, VERSIONINFO and file-based resource statements, evaluates numeric expressions as it
 * goes, and reads the named files from beside the script or from the include folders. Strings are
 * gathered per language and per 16-id block across the whole script, and they are encoded and
 * added only after every statement is read. Any fault throws CompileError, which Compile catches
 * and returns as the error text. The predefined symbols are read first so that they expand inside
 * the script.
 */
#include "compiler.h"

#include "builders.h"
#include "lexer.h"

#include <win32/base/bytes.h>
#include <win32/text/casefold.h>
#include <win32/text/utf.h>
#include <win32/modules/version_resource.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

namespace plat::rc {
namespace {

namespace res = plat::resources;

// The language given to resources written before any LANGUAGE statement.
constexpr LANGID kInitialLanguage = 0x0409;
constexpr WORD kTypeBitmap = 2;
constexpr WORD kTypeIcon = 3;
constexpr WORD kTypeString = 6;
constexpr WORD kTypeGroupIcon = 14;

// Symbols every script has without including a header.
constexpr const char* kPredefined = "#define VS_VERSION_INFO 1\n";

// Words skipped wherever memory options may appear; they never change the output.
const char* const kMemoryOptions[] = {"PRELOAD", "LOADONCALL", "FIXED",  "MOVEABLE",  "DISCARDABLE",
                                      "PURE",    "IMPURE",     "SHARED", "NONSHARED"};

// Types stored by number though the script names them.
const std::pair<const char*, WORD> kNumberedTypes[] = {{"RCDATA", 10}, {"HTML", 23}, {"MANIFEST", 24}};

// A case-insensitive match in which only `a` is folded, so `b` must already be upper case: "Begin"
// matches "BEGIN".
bool SameWord(const std::string& a, const char* b) {
  return a.size() == std::strlen(b) &&
         std::equal(a.begin(), a.end(), b, [](char x, char y) { return std::toupper(static_cast<unsigned char>(x)) == y; });
}

std::u16string Upper(const std::string& text) { return ToUpper(Utf8ToUtf16(text)); }

// A value from an expression, together with whether any operand had an L suffix; that flag decides
// 4-byte rather than 2-byte storage in VERSIONINFO values.
struct Number {
  std::uint32_t value = 0;
  bool isLong = false;
};

// Holds the tokens and a read position pos_. Each method consumes tokens from pos_ onward, and
// each fault throws CompileError prefixed with the file and line of the token concerned.
class Parser {
 public:
  Parser(std::vector<Token> tokens, std::filesystem::path folder, std::vector<std::filesystem::path> includeDirs)
      : tokens_(std::move(tokens)), folder_(std::move(folder)), includeDirs_(std::move(includeDirs)) {}

  // Statements are read until every token is consumed. String blocks are emitted last, in map
  // order (language, then block), after all STRINGTABLEs have been merged.
  res::ResourceSet Run() {
    while (pos_ < tokens_.size()) Statement();
    for (const auto& [key, strings] : strings_)
      out_.Put(res::Resource{kTypeString, key.second, key.first, EncodeStringBlock(strings)});
    return std::move(out_);
  }

 private:
  // ---- Tokens ------------------------------------------------------------------------
  const Token* Peek() const { return pos_ < tokens_.size() ? &tokens_[pos_] : nullptr; }
  // An error location: the next token, else the last token, else the word "script" when there are
  // no tokens at all.
  std::string Where() const {
    if (const Token* t = Peek()) return t->where;
    return tokens_.empty() ? std::string("script") : tokens_.back().where;
  }
  // A fault at the token about to be read.
  [[noreturn]] void Fail(const std::string& message) const { throw CompileError(Where() + ": " + message); }
  // A fault in what was just read.
  [[noreturn]] void FailRead(const std::string& message) const {
    throw CompileError((pos_ > 0 ? tokens_[pos_ - 1].where : Where()) + ": " + message);
  }

  // The only reader that fails at the end of the tokens; Accept and the At methods just return
  // false there.
  const Token& Next() {
    if (pos_ >= tokens_.size()) Fail("unexpected end of script");
    return tokens_[pos_++];
  }
  bool AtWord(const char* word) const {
    const Token* t = Peek();
    return t != nullptr && t->kind == TokenKind::Name && SameWord(t->text, word);
  }
  bool AtPunct(char c) const {
    const Token* t = Peek();
    return t != nullptr && t->kind == TokenKind::Punct && t->text[0] == c;
  }
  bool Accept(char c) {
    if (!AtPunct(c)) return false;
    ++pos_;
    return true;
  }
  bool AcceptWord(const char* word) {
    if (!AtWord(word)) return false;
    ++pos_;
    return true;
  }
  // "{" and "}" are accepted wherever BEGIN and END are.
  bool AtBegin() const { return AtWord("BEGIN") || AtPunct('{'); }
  bool AtEnd() const { return AtWord("END") || AtPunct('}'); }
  void ExpectBegin() {
    if (!AtBegin()) Fail("BEGIN expected");
    ++pos_;
  }
  std::u16string ExpectString() {
    const Token& t = Next();
    if (t.kind != TokenKind::String) FailRead("a quoted string expected, found " + t.text);
    return t.value;
  }
  void SkipMemoryOptions() {
    while (std::any_of(std::begin(kMemoryOptions), std::end(kMemoryOptions), [&](const char* w) { return AtWord(w); }))
      ++pos_;
  }

  // ---- Numbers -----------------------------------------------------------------------
  Number Term() {
    // Unary minus wraps in 32 bits, so -1 becomes 0xFFFFFFFF, and Word then rejects it as above
    // 65535.
    if (Accept('-')) {
      const Number n = Term();
      return {0u - n.value, n.isLong};
    }
    // "~" and NOT both complement all 32 bits, so ~0 is 0xFFFFFFFF.
    if (Accept('~') || AcceptWord("NOT")) {
      const Number n = Term();
      return {~n.value, n.isLong};
    }
    return Primary();
  }

  Number Primary() {
    if (Accept('(')) {
      const Number n = Expression();
      if (!Accept(')')) Fail("')' expected");
      return n;
    }
    const Token& t = Next();
    // Any name that reaches the parser was not replaced by the lexer, which means it had no
    // #define.
    if (t.kind == TokenKind::Name) FailRead("undefined symbol " + t.text);
    if (t.kind != TokenKind::Number) FailRead("a number expected, found " + t.text);
    return {t.number, t.isLong};
  }

  // Binary operators share one precedence and group left to right, while unary ones bind tighter.
  // For example, 1 + 2 | 4 & 6 is ((1 + 2) | 4) & 6 = 7 & 6 = 6.
  Number Expression() {
    Number n = Term();
    for (;;) {
      char op = 0;
      for (char c : {'+', '-', '|', '&'})
        if (AtPunct(c)) op = c;
      if (op == 0) return n;
      ++pos_;
      const Number rhs = Term();
      // The result is long if any operand is long.
      n.isLong = n.isLong || rhs.isLong;
      n.value = op == '+' ? n.value + rhs.value : op == '-' ? n.value - rhs.value : op == '|' ? n.value | rhs.value
                                                                                         : n.value & rhs.value;
    }
  }

  WORD Word(const char* what) {
    const Number n = Expression();
    // The range is checked only on the final value, so 0x10000 - 1 passes as 65535.
    if (n.value > 0xFFFF) FailRead(std::string(what) + " above 65535");
    return static_cast<WORD>(n.value);
  }

  // ---- Statements --------------------------------------------------------------------
  void Statement() {
    // A top-level LANGUAGE affects only the resources after it.
    if (AcceptWord("LANGUAGE")) {
      language_ = LanguageValue();
    } else if (AcceptWord("STRINGTABLE")) {
      StringTable();
    } else {
      NamedResource();
    }
  }

  LANGID LanguageValue() {
    const WORD primary = Word("language");
    if (!Accept(',')) Fail("',' expected between language and sublanguage");
    const WORD sub = Word("sublanguage");
    // The sublanguage goes above the low ten bits. Primary 7 with sublanguage 2 gives 2 << 10 | 7
    // = 0x0807.
    return static_cast<LANGID>(sub << 10 | primary);
  }

  void StringTable() {
    // A LANGUAGE inside STRINGTABLE applies to this table only and leaves language_ as it was.
    LANGID language = language_;
    while (!AtBegin()) {
      if (AcceptWord("LANGUAGE")) {
        language = LanguageValue();
      } else if (AcceptWord("CHARACTERISTICS") || AcceptWord("VERSION")) {
        Expression();
      } else if (const Token* t = Peek(); t != nullptr && t->kind == TokenKind::Name) {
        // Any other name must be a memory option. If skipping did not move past it, the name is
        // unknown.
        SkipMemoryOptions();
        if (Peek() == t) Fail("unexpected " + t->text + " in STRINGTABLE");
      } else {
        Fail("BEGIN expected");
      }
    }
    // Steps over the BEGIN or "{" found by the loop.
    ++pos_;
    while (!AtEnd()) {
      const WORD id = Word("string id");
      // The comma between the id and the text is optional.
      Accept(',');
      std::u16string text = ExpectString();
      while (Peek() != nullptr && Peek()->kind == TokenKind::String) text += Next().value;
      // Id 35 lands in block 35 / 16 + 1 = 3 at index 35 % 16 = 3. The same id under two languages
      // lands in separate blocks.
      auto& slot = strings_[{language, StringBlockOf(id)}][StringIndexOf(id)];
      // defined_ records which slots were set, because an empty string is a legal text and so
      // cannot mark a slot as used.
      auto& defined = defined_[{language, StringBlockOf(id)}][StringIndexOf(id)];
      if (defined) FailRead("string id " + std::to_string(id) + " defined twice");
      defined = true;
      slot = std::move(text);
    }
    ++pos_;
  }

  res::ResourceId ResourceName() {
    const Token* t = Peek();
    if (t == nullptr) Fail("unexpected end of script");
    // Quoted names and bare words become upper-case string ids. Only numbers and expressions give
    // numeric ids; a #defined word already arrives as a number.
    if (t->kind == TokenKind::String) return Upper(Utf16ToUtf8(Next().value));
    if (t->kind == TokenKind::Name) return Upper(Next().text);
    return Word("resource id");
  }

  void NamedResource() {
    const res::ResourceId name = ResourceName();
    // VERSIONINFO stands where a type would, so it is recognised before the type is parsed.
    if (AcceptWord("VERSIONINFO")) {
      VersionInfo(name);
      return;
    }
    const Token* typeToken = Peek();
    if (typeToken == nullptr) Fail("resource type expected");
    std::optional<res::ResourceId> type;
    std::string typeName;
    // A type word becomes its upper-cased name unless it appears in kNumberedTypes. typeName stays
    // empty for quoted or numeric types, so those never reach the ICON or BITMAP branches below.
    if (typeToken->kind == TokenKind::Name) {
      typeName = Next().text;
      type = Upper(typeName);
      for (const auto& [word, id] : kNumberedTypes)
        if (SameWord(typeName, word)) type = id;
    } else if (typeToken->kind == TokenKind::String) {
      type = Upper(Utf16ToUtf8(Next().value));
    } else {
      type = Word("resource type");
    }
    SkipMemoryOptions();
    if (AtBegin()) Fail("resources written inside the script are not supported; name a file");
    const std::vector<BYTE> file = ReadFile(ExpectString());

    if (SameWord(typeName, "ICON")) {
      // Image ids come from nextIconId_, which carries across the script. A 3-image icon followed
      // by a 2-image icon gets ids 1 to 3 and then 4 to 5, matching the ids SplitIconFile wrote
      // into each group.
      auto icon = SplitIconFile(file, nextIconId_);
      if (!icon) FailRead("not an icon file");
      for (auto& image : icon->images) out_.Put(res::Resource{kTypeIcon, nextIconId_++, language_, std::move(image)});
      out_.Put(res::Resource{kTypeGroupIcon, name, language_, std::move(icon->group)});
    } else if (SameWord(typeName, "BITMAP")) {
      auto bitmap = BitmapResource(file);
      if (!bitmap) FailRead("not a bitmap file");
      out_.Put(res::Resource{kTypeBitmap, name, language_, std::move(*bitmap)});
    } else if (SameWord(typeName, "CURSOR") || SameWord(typeName, "FONT")) {
      FailRead(typeName + " resources are not supported");
    } else {
      // Any other type stores the file's bytes unchanged.
      out_.Put(res::Resource{*type, name, language_, file});
    }
  }

  // Looks beside the script first, then in each include folder in order, and takes the first
  // regular file found. Errors from is_regular_file land in ec and just skip that candidate.
  std::vector<BYTE> ReadFile(const std::u16string& name) {
    const std::filesystem::path relative(Utf16ToUtf8(name));
    std::vector<std::filesystem::path> candidates{folder_ / relative};
    for (const auto& dir : includeDirs_) candidates.push_back(dir / relative);
    std::error_code ec;
    for (const auto& candidate : candidates) {
      if (!std::filesystem::is_regular_file(candidate, ec)) continue;
      std::ifstream in(candidate, std::ios::binary);
      return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // FailRead throws, so nothing has to be returned after the loop.
    FailRead("cannot find file \"" + relative.string() + "\"");
  }

  // ---- Version information -----------------------------------------------------------
  std::pair<DWORD, DWORD> VersionQuad() {
    // Parts that are not written stay 0, so FILEVERSION 1,2 gives the pair 0x00010002 and 0.
    WORD parts[4] = {};
    for (int i = 0; i < 4; ++i) {
      parts[i] = Word("version part");
      if (!Accept(',')) break;
    }
    // The quad 1,2,3,4 gives 0x00010002 and 0x00030004.
    return {static_cast<DWORD>(parts[0]) << 16 | parts[1], static_cast<DWORD>(parts[2]) << 16 | parts[3]};
  }

  void VersionInfo(const res::ResourceId& name) {
    res::FixedFileInfo fixed;  // what the script does not set is 0
    fixed.fileFlagsMask = 0;
    fixed.fileOS = 0;
    while (!AtBegin()) {
      const Token& t = Next();
      if (t.kind != TokenKind::Name) FailRead("VERSIONINFO statement expected, found " + t.text);
      if (SameWord(t.text, "FILEVERSION")) {
        std::tie(fixed.fileVersionMS, fixed.fileVersionLS) = VersionQuad();
      } else if (SameWord(t.text, "PRODUCTVERSION")) {
        std::tie(fixed.productVersionMS, fixed.productVersionLS) = VersionQuad();
      } else {
        // Each remaining statement sets one 32-bit field from an expression; an L suffix makes no
        // difference here.
        const std::pair<const char*, DWORD*> fields[] = {{"FILEFLAGSMASK", &fixed.fileFlagsMask},
                                                         {"FILEFLAGS", &fixed.fileFlags},
                                                         {"FILEOS", &fixed.fileOS},
                                                         {"FILETYPE", &fixed.fileType},
                                                         {"FILESUBTYPE", &fixed.fileSubtype}};
        const auto field = std::find_if(std::begin(fields), std::end(fields),
                                        [&](const auto& f) { return SameWord(t.text, f.first); });
        if (field == std::end(fields)) FailRead("unknown VERSIONINFO statement " + t.text);
        *field->second = Expression().value;
      }
    }
    // Block() parses the BEGIN ... END body that follows the fixed statements.
    out_.Put(res::Resource{res::kVersionResourceType, name, language_, res::BuildVersionResource(fixed, Block())});
  }

  // BEGIN { BLOCK "key" <block> | VALUE "key", values } END
  std::vector<res::VersionNode> Block() {
    ExpectBegin();
    std::vector<res::VersionNode> nodes;
    while (!AtEnd()) {
      if (AcceptWord("BLOCK")) {
        std::u16string key = ExpectString();
        // Nested blocks recurse, and each call consumes its own END.
        nodes.push_back(res::VersionNode::Block(std::move(key), Block()));
      } else if (AcceptWord("VALUE")) {
        std::u16string key = ExpectString();
        Accept(',');
        nodes.push_back(Value(std::move(key)));
      } else {
        Fail("BLOCK or VALUE expected");
      }
    }
    ++pos_;
    return nodes;
  }

  // A text ("..." — a written "\0" at its end is the terminator itself) or numbers,
  // 16-bit each unless written with L.
  res::VersionNode Value(std::u16string key) {
    if (Peek() != nullptr && Peek()->kind == TokenKind::String) {
      std::u16string text = Next().value;
      // Only one trailing NUL is dropped, so "ab\0" stores the text ab.
      if (!text.empty() && text.back() == 0) text.pop_back();
      return res::VersionNode::Text(std::move(key), text);
    }
    ByteWriter bytes;
    do {
      const Number n = Expression();
      // Each number in the list takes 4 bytes if it is long and 2 otherwise, so VALUE "x", 1, 2L
      // gives 6 bytes.
      if (n.isLong) {
        bytes.U32(n.value);
      } else {
        if (n.value > 0xFFFF) FailRead("value above 65535 without L");
        bytes.U16(static_cast<std::uint16_t>(n.value));
      }
    } while (Accept(','));
    return res::VersionNode::Binary(std::move(key), bytes.Take());
  }

  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
  std::filesystem::path folder_;
  std::vector<std::filesystem::path> includeDirs_;
  // The language of the latest top-level LANGUAGE statement, used by every resource except string
  // tables that name their own.
  LANGID language_ = kInitialLanguage;
  WORD nextIconId_ = 1;
  // Strings keyed by (language, block number), filled across all STRINGTABLEs and encoded in Run.
  std::map<std::pair<LANGID, WORD>, std::array<std::u16string, kStringsPerBlock>> strings_;
  std::map<std::pair<LANGID, WORD>, std::array<bool, kStringsPerBlock>> defined_;
  res::ResourceSet out_;
};

}  // namespace

// The predefined text goes through the lexer first, so its #defines exist while the script is
// read. The script's folder becomes the first place resource files are looked for.
CompileResult Compile(const std::filesystem::path& script, const std::vector<std::filesystem::path>& includeDirs) {
  try {
    Lexer lexer(includeDirs);
    lexer.Predefine(kPredefined);
    Parser parser(lexer.Read(script), script.parent_path(), includeDirs);
    return {parser.Run(), {}};
  } catch (const CompileError& error) {
    // Only CompileError is turned into an error result; any other exception leaves Compile.
    return {std::nullopt, error.what()};
  }
}

}  // namespace plat::rc
