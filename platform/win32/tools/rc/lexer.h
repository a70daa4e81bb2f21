// Tokens of a resource script after preprocessing: comments dropped, "#include"d files
// read in place, "#ifdef"/"#ifndef"/"#else"/"#endif" applied and names "#define"d as
// object-like macros replaced by their tokens. Of an included C header (.h, .hpp, .hh)
// only the directives count, so the platform's own headers (<winver.h>) give scripts
// their symbols; "#include <x>" is looked up in the include folders only and skipped
// when not found there (the C library's headers). Macros with parameters may be
// defined but not used.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace plat::rc {

// A fault in a script, with its place ("file:line: message").
class CompileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TokenKind { Name, Number, String, Punct };

struct Token {
  TokenKind kind;
  std::string text;      // the name, the punctuation, or the number as written
  std::u16string value;  // a string's text
  std::uint32_t number = 0;
  bool isLong = false;  // a number written with an L suffix
  std::string where;    // "file:line"
};

class Lexer {
 public:
  explicit Lexer(std::vector<std::filesystem::path> includeDirs);

  // Adds "#define" lines before the first file is read.
  void Predefine(const std::string& text);

  // The tokens of a script and of everything it includes.
  std::vector<Token> Read(const std::filesystem::path& file);

 private:
  void ReadFile(const std::filesystem::path& file, std::vector<Token>& out);
  void ReadText(const std::string& text, const std::string& fileName, const std::filesystem::path& folder,
                bool directivesOnly, std::vector<Token>& out);
  void Directive(const std::string& line, const std::string& where, const std::filesystem::path& folder,
                 std::vector<Token>& out);
  void Emit(Token token, std::vector<Token>& out, std::set<std::string>& expanding);
  std::optional<std::filesystem::path> FindInclude(const std::string& name,
                                                   const std::filesystem::path* folder) const;

  struct Define {
    bool takesParameters = false;
    std::string body;   // read into tokens when used
    std::string where;  // of the #define
  };

  std::vector<std::filesystem::path> includeDirs_;
  std::map<std::string, Define> defines_;
  std::vector<bool> active_;  // one entry per open #ifdef: whether its branch is taken
  int depth_ = 0;             // nesting of #include
};

}  // namespace plat::rc
