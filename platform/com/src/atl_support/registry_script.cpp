/*
 * Runs a registry script in three passes. Tokenize splits the text into words and quoted strings
 * and expands %NAME% replacements, Parser builds a tree of Root and Key records from the tokens,
 * and CheckKeys converts every value once to check that it is well formed. Only when all three
 * succeed do Register or Unregister walk the tree and touch the registry, so a script with a
 * syntax error, an unknown replacement or a bad value writes nothing. A failing registry call
 * skips the remaining keys and is returned; keys already written stay.
 */
#include "atl_support/registry_script.h"

#include <win32/text/casefold.h>

#include <optional>
#include <vector>

namespace plat::com {
namespace {

// quoted marks text that came from '...', so the parser never takes it as a keyword or
// punctuation, even when it reads "{" or "val".
struct ScriptToken {
  std::u16string text;
  bool quoted = false;
};

// type is the lower-cased letter given after "=" (s, e, d, b or m); text is still unconverted and
// is turned into bytes by ValueBytes.
struct Value {
  char16_t type = u's';
  std::u16string text;
};

// Prefix words of a key; Register and Unregister each give kNoRemove, kForceRemove and kDelete
// their own meaning.
enum class Flag { kNone, kNoRemove, kForceRemove, kDelete };

// values holds the "val" lines inside this key's braces and children the nested keys; defaultValue
// is set only when the name is followed by "=" and a value.
struct Key {
  Flag flag = Flag::kNone;
  std::u16string name;
  std::optional<Value> defaultValue;
  std::vector<std::pair<std::u16string, Value>> values;
  std::vector<Key> children;
};

struct Root {
  HKEY root;
  std::vector<Key> keys;
};

bool IsScriptBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }
// Braces stand alone (a bare name such as "{DB4FBF4C-...}" keeps its own); "=" always
// separates.
bool IsPunctuation(std::u16string_view script, std::size_t i) {
  const char16_t c = script[i];
  if (c == u'=') return true;
  return (c == u'{' || c == u'}') && (i + 1 == script.size() || IsScriptBlank(script[i + 1]) || script[i + 1] == u'=');
}

// Replaces %NAME% in one token.
bool Expand(std::u16string_view text, const Replacements& replacements, std::u16string* out) {
  out->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'%') {
      out->push_back(text[i]);
      continue;
    }
    // A "%" with no closing one fails the token, and "%%" gives an empty name and writes one "%".
    // For example, "%MODULE%\x" with MODULE mapped to "m.dll" gives "m.dll\x".
    const std::size_t end = text.find(u'%', i + 1);
    if (end == std::u16string_view::npos) return false;
    const auto name = text.substr(i + 1, end - i - 1);
    if (name.empty()) {
      out->push_back(u'%');
    } else {
      auto it = replacements.find(name);
      // Names are looked up case-insensitively through LessNoCase; an unknown name fails the token
      // and so the whole script.
      if (it == replacements.end()) return false;
      *out += it->second;
    }
    // Jumps to the closing percent; the loop's ++i then moves past it.
    i = end;
  }
  return true;
}

bool Tokenize(std::u16string_view script, const Replacements& replacements, std::vector<ScriptToken>* tokens) {
  std::size_t i = 0;
  while (i < script.size()) {
    const char16_t c = script[i];
    if (IsScriptBlank(c)) {
      ++i;
    } else if (IsPunctuation(script, i)) {
      tokens->push_back({std::u16string(1, c), false});
      ++i;
    } else if (c == u'\'') {
      std::u16string raw;
      // Inside quotes two apostrophes stand for one, and reaching the end before a closing
      // apostrophe fails the script. Replacements are expanded only after the quotes are removed.
      for (++i;; ++i) {
        if (i >= script.size()) return false;
        if (script[i] == u'\'') {
          if (i + 1 < script.size() && script[i + 1] == u'\'') {
            raw.push_back(u'\'');
            ++i;
            continue;
          }
          ++i;
          break;
        }
        raw.push_back(script[i]);
      }
      ScriptToken token{{}, true};
      if (!Expand(raw, replacements, &token.text)) return false;
      tokens->push_back(std::move(token));
    } else {
      // An unquoted word ends at a blank, "=" or an apostrophe but not at a brace, so "x}" is one
      // word; a closing brace must stand apart.
      const std::size_t start = i;
      while (i < script.size() && !IsScriptBlank(script[i]) && script[i] != u'=' && script[i] != u'\'') ++i;
      ScriptToken token;
      if (!Expand(script.substr(start, i - start), replacements, &token.text)) return false;
      tokens->push_back(std::move(token));
    }
  }
  return true;
}

class Parser {
 public:
  Parser(std::vector<ScriptToken> tokens, HKEY classesRoot) : tokens_(std::move(tokens)), classesRoot_(classesRoot) {}

  bool Parse(std::vector<Root>* roots) {
    while (pos_ < tokens_.size()) {
      // Next is safe here because the loop checked pos_; an unknown root name gives nullptr and
      // fails the parse.
      Root root{RootKey(Next().text), {}};
      if (root.root == nullptr || !ExpectWord(u"{") || !ParseKeys(&root.keys, false)) return false;
      roots->push_back(std::move(root));
    }
    return true;
  }

 private:
  HKEY RootKey(const std::u16string& name) const {
    struct Name {
      const char16_t* shortName;
      const char16_t* longName;
      HKEY key;
    };
    // HKCR maps to the caller's classesRoot_ rather than the predefined handle; either the short
    // or the long form matches, ignoring case.
    const Name names[] = {{u"HKCR", u"HKEY_CLASSES_ROOT", classesRoot_},
                          {u"HKCU", u"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
                          {u"HKLM", u"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
                          {u"HKU", u"HKEY_USERS", HKEY_USERS},
                          {u"HKCC", u"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG}};
    for (const Name& n : names)
      if (EqualsNoCase(name, n.shortName) || EqualsNoCase(name, n.longName)) return n.key;
    return nullptr;
  }

  bool AtEnd() const { return pos_ >= tokens_.size(); }
  const ScriptToken& Next() { return tokens_[pos_++]; }
  // Only unquoted tokens can match a keyword, so a quoted 'val' or '}' is always read as a name.
  bool Peek(std::u16string_view word) const {
    return !AtEnd() && !tokens_[pos_].quoted && EqualsNoCase(tokens_[pos_].text, word);
  }
  bool ExpectWord(std::u16string_view word) {
    if (!Peek(word)) return false;
    ++pos_;
    return true;
  }
  bool Name(std::u16string* name) {
    // Accepts any quoted token, or an unquoted one other than the three punctuation marks; words
    // such as NoRemove are not rejected here.
    if (AtEnd() || (!tokens_[pos_].quoted && (Peek(u"{") || Peek(u"}") || Peek(u"=")))) return false;
    *name = Next().text;
    return true;
  }
  bool ParseValue(Value* value) {
    // The type must be a single unquoted letter, and its text is then read like a name: "d '42'"
    // gives type d and text 42.
    if (AtEnd() || tokens_[pos_].quoted || tokens_[pos_].text.size() != 1) return false;
    value->type = ToLower(Next().text[0]);
    if (value->type != u's' && value->type != u'e' && value->type != u'd' && value->type != u'b' &&
        value->type != u'm')
      return false;
    return Name(&value->text);
  }

  // The keys up to the closing brace; "val" lines go to the key whose braces hold them.
  bool ParseKeys(std::vector<Key>* keys, bool insideKey) {
    for (;;) {
      // Running out of tokens before the closing brace fails, so every "{" needs its "}".
      if (AtEnd()) return false;
      if (ExpectWord(u"}")) return true;
      if (Peek(u"val")) {
        ++pos_;
        std::pair<std::u16string, Value> value;
        // val lines are allowed only inside a key's braces; at root level insideKey is false and
        // they fail.
        if (!insideKey || !Name(&value.first) || !ExpectWord(u"=") || !ParseValue(&value.second)) return false;
        pendingValues_.push_back(std::move(value));
        continue;
      }
      Key key;
      if (ExpectWord(u"NoRemove")) key.flag = Flag::kNoRemove;
      else if (ExpectWord(u"ForceRemove")) key.flag = Flag::kForceRemove;
      else if (ExpectWord(u"Delete")) key.flag = Flag::kDelete;
      if (!Name(&key.name)) return false;
      if (ExpectWord(u"=")) {
        key.defaultValue.emplace();
        if (!ParseValue(&*key.defaultValue)) return false;
      }
      if (ExpectWord(u"{")) {
        // Saves the outer key's pending values so the inner braces collect only their own; after
        // the recursion those become this key's values and the outer list is restored.
        auto saved = std::move(pendingValues_);
        pendingValues_.clear();
        if (!ParseKeys(&key.children, true)) return false;
        key.values = std::move(pendingValues_);
        pendingValues_ = std::move(saved);
      }
      keys->push_back(std::move(key));
    }
  }

  std::vector<ScriptToken> tokens_;
  HKEY classesRoot_;
  // Index of the next unread token; it only moves forward.
  std::size_t pos_ = 0;
  std::vector<std::pair<std::u16string, Value>> pendingValues_;  // "val" lines of the key being read
};

HRESULT FromStatus(LSTATUS status) { return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status); }

bool ValueBytes(const Value& value, DWORD* type, std::vector<BYTE>* bytes) {
  // Writes each UTF-16 unit low byte first, then a two-byte terminator.
  auto addText = [bytes](std::u16string_view text) {
    for (char16_t c : text) {
      bytes->push_back(static_cast<BYTE>(c & 0xFF));
      bytes->push_back(static_cast<BYTE>(c >> 8));
    }
    bytes->push_back(0);
    bytes->push_back(0);
  };
  switch (value.type) {
    case u's':
    case u'e':
      *type = value.type == u's' ? REG_SZ : REG_EXPAND_SZ;
      addText(value.text);
      return true;
    case u'd': {
      const std::u16string& t = value.text;
      // The "0x" prefix switches to hex only when digits follow; "0x" alone is read as decimal and
      // fails on the x. For example, "0x1F" gives 31, stored as bytes 1F 00 00 00.
      const bool hex = t.size() > 2 && t[0] == u'0' && (t[1] == u'x' || t[1] == u'X');
      unsigned long long number = 0;
      if (t.empty()) return false;
      for (std::size_t i = hex ? 2 : 0; i < t.size(); ++i) {
        const char16_t c = ToLower(t[i]);
        const int digit = c >= u'0' && c <= u'9' ? c - u'0' : hex && c >= u'a' && c <= u'f' ? c - u'a' + 10 : -1;
        if (digit < 0) return false;
        number = number * (hex ? 16 : 10) + static_cast<unsigned>(digit);
        // Checked after every digit, so a number above 0xFFFFFFFF fails long before the 64-bit
        // accumulator could overflow.
        if (number > 0xFFFFFFFFull) return false;
      }
      *type = REG_DWORD;
      for (int i = 0; i < 4; ++i) bytes->push_back(static_cast<BYTE>(number >> (8 * i)));
      return true;
    }
    case u'b': {
      // Two hex digits per byte, either case: "0aFF" gives 0A FF. An odd count fails, and an empty
      // text gives no bytes.
      if (value.text.size() % 2 != 0) return false;
      *type = REG_BINARY;
      for (std::size_t i = 0; i < value.text.size(); i += 2) {
        int byte = 0;
        for (std::size_t j = i; j < i + 2; ++j) {
          const char16_t c = ToLower(value.text[j]);
          const int digit = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'a' && c <= u'f' ? c - u'a' + 10 : -1;
          if (digit < 0) return false;
          byte = byte * 16 + digit;
        }
        bytes->push_back(static_cast<BYTE>(byte));
      }
      return true;
    }
    default: {  // m: texts separated by \0
      *type = REG_MULTI_SZ;
      std::u16string_view rest = value.text;
      while (!rest.empty()) {
        // The separator is the two characters backslash and zero, not a NUL. "a\0b" gives a, NUL,
        // b, NUL and then the closing NUL; a trailing "\0" adds no empty string.
        const std::size_t end = rest.find(u"\\0");
        addText(rest.substr(0, end));
        rest = end == std::u16string_view::npos ? std::u16string_view() : rest.substr(end + 2);
      }
      bytes->push_back(0);
      bytes->push_back(0);
      return true;
    }
  }
}

// Converts and throws the bytes away only to learn whether the value is well formed.
bool Checked(const Value& value) {
  DWORD type = 0;
  std::vector<BYTE> bytes;
  return ValueBytes(value, &type, &bytes);
}

bool CheckKeys(const std::vector<Key>& keys) {
  for (const Key& key : keys) {
    if (key.defaultValue && !Checked(*key.defaultValue)) return false;
    for (const auto& [name, value] : key.values)
      if (!Checked(value)) return false;
    if (!CheckKeys(key.children)) return false;
  }
  return true;
}

LSTATUS SetValue(HKEY key, const char16_t* name, const Value& value) {
  DWORD type = 0;
  std::vector<BYTE> bytes;
  // The result is not checked here because CheckKeys converted every value before the first write.
  ValueBytes(value, &type, &bytes);
  return RegSetValueExW(key, name, 0, type, bytes.data(), static_cast<DWORD>(bytes.size()));
}

HRESULT Register(HKEY parent, const Key& key) {
  // Delete removes the subtree and ignores the result, so a missing key is no error; nothing is
  // created.
  if (key.flag == Flag::kDelete) {
    RegDeleteTreeW(parent, key.name.c_str());
    return S_OK;
  }
  // ForceRemove clears the old subtree first, so the key ends up holding only what the script
  // gives it.
  if (key.flag == Flag::kForceRemove) RegDeleteTreeW(parent, key.name.c_str());
  HKEY handle = nullptr;
  HRESULT hr = FromStatus(RegCreateKeyExW(parent, key.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                          KEY_ALL_ACCESS, nullptr, &handle, nullptr));
  if (FAILED(hr)) return hr;
  if (key.defaultValue) hr = FromStatus(SetValue(handle, nullptr, *key.defaultValue));
  // Each step runs only while hr succeeds, so the first failure skips the rest while the handle is
  // still closed below.
  for (const auto& [name, value] : key.values)
    if (SUCCEEDED(hr)) hr = FromStatus(SetValue(handle, name.c_str(), value));
  for (const Key& child : key.children)
    if (SUCCEEDED(hr)) hr = Register(handle, child);
  RegCloseKey(handle);
  return hr;
}

HRESULT Unregister(HKEY parent, const Key& key) {
  // A Delete key is acted on only while registering, so unregistering leaves it alone.
  if (key.flag == Flag::kDelete) return S_OK;
  if (key.flag == Flag::kForceRemove) {
    const LSTATUS status = RegDeleteTreeW(parent, key.name.c_str());
    // A subtree that is already gone counts as success.
    return status == ERROR_FILE_NOT_FOUND ? S_OK : FromStatus(status);
  }
  HKEY handle = nullptr;
  const LSTATUS opened = RegOpenKeyExW(parent, key.name.c_str(), 0, KEY_ALL_ACCESS, &handle);
  if (opened == ERROR_FILE_NOT_FOUND) return S_OK;
  HRESULT hr = FromStatus(opened);
  if (FAILED(hr)) return hr;
  for (const Key& child : key.children)
    if (SUCCEEDED(hr)) hr = Unregister(handle, child);
  // Named values are removed whatever happened to the children, and their results are ignored.
  for (const auto& [name, value] : key.values) RegDeleteValueW(handle, name.c_str());
  DWORD subKeys = 0;
  // Counts the subkeys left after the children were handled. The key is deleted only when none
  // remain and it is not NoRemove, so a key still holding subkeys not named in the script
  // survives.
  RegQueryInfoKeyW(handle, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr);
  RegCloseKey(handle);
  if (SUCCEEDED(hr) && key.flag != Flag::kNoRemove && subKeys == 0)
    hr = FromStatus(RegDeleteKeyW(parent, key.name.c_str()));
  return hr;
}

}  // namespace

HRESULT RunRegistryScript(std::u16string_view script, const Replacements& replacements, bool doRegister,
                          HKEY classesRoot) {
  std::vector<ScriptToken> tokens;
  // Tokenizing, parsing and checking all finish before the first registry call.
  if (!Tokenize(script, replacements, &tokens)) return DISP_E_EXCEPTION;
  std::vector<Root> roots;
  if (!Parser(std::move(tokens), classesRoot).Parse(&roots)) return DISP_E_EXCEPTION;
  for (const Root& root : roots)
    if (!CheckKeys(root.keys)) return DISP_E_EXCEPTION;
  HRESULT hr = S_OK;
  for (const Root& root : roots)
    for (const Key& key : root.keys)
      if (SUCCEEDED(hr)) hr = doRegister ? Register(root.root, key) : Unregister(root.root, key);
  return hr;
}

}  // namespace plat::com
