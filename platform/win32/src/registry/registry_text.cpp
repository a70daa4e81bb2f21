/*
 * Converts a hive's key tree to and from a line-based text form. WriteHive emits a generation line
 * and a header, then a "[path]" section for each non-volatile key, with an @time line, optional
 * @class and @security lines, and one "name"=type:data line per value, recursing into sub-keys.
 * ReadHive parses that form line by line with Cursor, keeps every well-formed line, and records
 * each damaged one with its line number in HiveText. HiveGeneration reads the generation back from
 * the first line so that saves can be told apart. Strings are backslash-escaped and key names
 * percent-escaped, so that control characters and unpaired surrogates survive the round trip.
 */
#include "registry/registry_text.h"

#include <win32/registry/registry.h>
#include <win32/text/utf.h>

#include "registry/registry_paths.h"
#include "security/security_descriptor.h"

#include <charconv>
#include <cstdio>
#include <optional>

namespace plat::reg {
namespace {

// High surrogates are D800–DBFF and low ones DC00–DFFF. A unit from either range without its
// partner has no UTF-8 form, so both writers escape it.
bool IsHigh(char16_t c) { return c >= 0xD800 && c < 0xDC00; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c < 0xE000; }
bool IsControl(char16_t c) { return c < 0x20 || c == 0x7F; }

// Lowercase and zero-padded to at least `digits` characters, so Hex(0x1f, 4) is "001f". The buffer
// holds the 16 digits of any 64-bit value.
std::string Hex(std::uint64_t value, int digits) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%0*llx", digits, static_cast<unsigned long long>(value));
  return buffer;
}

// UTF-8 for `text`, with `escape` deciding (and writing) the escapes of single code units.
template <class Escape>
void AppendText(std::string& out, std::u16string_view text, Escape&& escape) {
  // A well-formed surrogate pair is converted as one character. Every other unit is first offered
  // to `escape`, and it is converted on its own only when `escape` declines it.
  std::size_t i = 0;
  while (i < text.size()) {
    const char16_t c = text[i];
    if (IsHigh(c) && i + 1 < text.size() && IsLow(text[i + 1])) {
      out += Utf16ToUtf8(text.substr(i, 2));
      i += 2;
      continue;
    }
    if (!escape(out, c)) out += Utf16ToUtf8(text.substr(i, 1));
    ++i;
  }
}

void AppendQuoted(std::string& out, std::u16string_view text) {
  out += '"';
  AppendText(out, text, [](std::string& o, char16_t c) {
    if (c == u'\\' || c == u'"') {
      o += '\\';
      o += static_cast<char>(c);
    } else if (IsControl(c) || IsHigh(c) || IsLow(c)) {
      o += "\\u" + Hex(c, 4);
    } else {
      return false;
    }
    return true;
  });
  out += '"';
}

// '%' itself is escaped so that the reader can tell escapes from text. Controls fit two digits (a
// 0x01 is written as %01), and lone surrogates take %uXXXX.
void AppendKeyName(std::string& out, std::u16string_view name) {
  AppendText(out, name, [](std::string& o, char16_t c) {
    if (c == u'%' || IsControl(c))
      o += "%" + Hex(c, 2);
    else if (IsHigh(c) || IsLow(c))
      o += "%u" + Hex(c, 4);
    else
      return false;
    return true;
  });
}

// Two-digit bytes separated by commas, so {0x01,0xAB} is written as "01,ab". Empty data writes
// nothing, and HexBytes reads an empty rest back as zero bytes.
void AppendHex(std::string& out, const std::vector<BYTE>& data) {
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i != 0) out += ',';
    out += Hex(data[i], 2);
  }
}

// The strings of a well-formed string value: a REG_SZ is one terminated string; a
// REG_MULTI_SZ is non-empty terminated strings followed by an empty one.
std::optional<std::vector<std::u16string>> Strings(const std::vector<BYTE>& data, bool multi) {
  // For example, the REG_SZ bytes of "a\0" give {"a"} and "a\0b\0" gives nullopt. The multi-string
  // "a\0b\0\0" gives {"a","b"}, a lone "\0" gives an empty list, and "a\0" gives nullopt.
  // Odd-sized or empty data also gives nullopt.
  if (data.size() % 2 != 0 || data.empty()) return std::nullopt;
  auto units = TextOf(data);
  if (units.back() != 0) return std::nullopt;
  units.pop_back();
  if (!multi) {
    if (units.find(u'\0') != std::u16string::npos) return std::nullopt;
    return std::vector<std::u16string>{units};
  }
  std::vector<std::u16string> strings;
  if (units.empty()) return strings;
  if (units.back() != 0) return std::nullopt;
  units.pop_back();
  std::size_t start = 0;
  // `start <= units.size()` lets the last name, which runs to the end, be taken before the loop
  // stops.
  for (std::size_t end; start <= units.size(); start = end + 1) {
    end = std::min(units.find(u'\0', start), units.size());
    if (end == start) return std::nullopt;  // an empty string inside the list
    strings.push_back(units.substr(start, end - start));
  }
  return strings;
}

// Data that does not fit its type's text form falls through to "hex(type):", so nothing is lost.
// For example, a REG_DWORD of 3 bytes is written as "hex(4):" followed by its bytes.
void AppendData(std::string& out, const Value& value) {
  const auto& data = value.data;
  switch (value.type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      if (auto strings = Strings(data, false)) {
        out += value.type == REG_SZ ? "sz:" : "expand_sz:";
        AppendQuoted(out, strings->front());
        return;
      }
      break;
    case REG_MULTI_SZ:
      if (auto strings = Strings(data, true)) {
        out += "multi_sz:";
        for (std::size_t i = 0; i < strings->size(); ++i) {
          if (i != 0) out += ',';
          AppendQuoted(out, (*strings)[i]);
        }
        return;
      }
      break;
    case REG_DWORD:
    case REG_QWORD:
      if (data.size() == (value.type == REG_DWORD ? 4u : 8u)) {
        std::uint64_t number = 0;
        // Bytes are taken from last to first, so the data is read as little-endian: 78,56,34,12
        // gives "dword:12345678".
        for (std::size_t i = data.size(); i-- > 0;) number = (number << 8) | data[i];
        out += value.type == REG_DWORD ? "dword:" + Hex(number, 8) : "qword:" + Hex(number, 16);
        return;
      }
      break;
    case REG_BINARY:
      out += "hex:";
      AppendHex(out, data);
      return;
  }
  out += "hex(" + std::to_string(value.type) + "):";
  AppendHex(out, data);
}

// A volatile key is left out together with everything below it. The root is written as "[]", and
// each child path joins escaped names with backslashes.
void WriteKey(std::string& out, const Key& key, const std::string& path) {
  if (key.isVolatile) return;
  out += "\n[" + path + "]\n@time=" + std::to_string(key.lastWrite) + "\n";
  if (!key.className.empty()) {
    out += "@class=";
    AppendQuoted(out, key.className);
    out += '\n';
  }
  if (!key.security.empty()) {
    out += "@security=hex:";
    AppendHex(out, key.security);
    out += '\n';
  }
  for (const auto& value : key.Values()) {
    AppendQuoted(out, value.name);
    out += '=';
    AppendData(out, value);
    out += '\n';
  }
  for (const auto& [name, child] : key.SubKeys()) {
    std::string childPath = path.empty() ? std::string() : path + "\\";
    AppendKeyName(childPath, child->Name());
    WriteKey(out, *child, childPath);
  }
}

// ---- reading ---------------------------------------------------------------------

class Cursor {
 public:
  // Walks one line. Take and Number leave the position unmoved when they fail; Quoted and HexBytes
  // may stop partway, and their callers then drop the line.
  explicit Cursor(std::string_view text) : text_(text) {}
  bool AtEnd() const { return pos_ >= text_.size(); }
  bool Take(char c) {
    if (AtEnd() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool Take(std::string_view word) {
    if (text_.substr(pos_).substr(0, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  std::string_view Rest() const { return text_.substr(pos_); }
  // At most `maxDigits` characters are looked at. For example, "123456789" with 8 digits reads
  // 0x12345678 and leaves "9", which makes the value line fail its end check. A number too large
  // for 64 bits gives nullopt.
  std::optional<std::uint64_t> Number(int base, std::size_t maxDigits = 20) {
    std::uint64_t value = 0;
    const auto rest = Rest().substr(0, maxDigits);
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value, base);
    if (ec != std::errc() || end == rest.data()) return std::nullopt;
    pos_ += static_cast<std::size_t>(end - rest.data());
    return value;
  }

  std::optional<std::u16string> Quoted() {
    if (!Take('"')) return std::nullopt;
    std::u16string out;
    std::size_t runStart = pos_;
    auto flush = [&] { out += Utf8ToUtf16(text_.substr(runStart, pos_ - runStart)); };
    while (!AtEnd()) {
      const char c = text_[pos_];
      if (c == '"') {
        flush();
        ++pos_;
        return out;
      }
      if (c != '\\') {
        ++pos_;
        continue;
      }
      flush();
      ++pos_;
      if (Take('\\')) {
        out += u'\\';
      } else if (Take('"')) {
        out += u'"';
      } else if (Take('u')) {
        const auto unit = Number(16, 4);
        if (!unit) return std::nullopt;
        out += static_cast<char16_t>(*unit);
      } else {
        return std::nullopt;
      }
      runStart = pos_;
    }
    return std::nullopt;
  }

  // Reads to the end of the line, with a comma required only between bytes; one digit per byte is
  // also accepted, so "1,2" reads as {1,2}.
  std::optional<std::vector<BYTE>> HexBytes() {
    std::vector<BYTE> bytes;
    while (!AtEnd()) {
      if (!bytes.empty() && !Take(',')) return std::nullopt;
      const auto byte = Number(16, 2);
      if (!byte) return std::nullopt;
      bytes.push_back(static_cast<BYTE>(*byte));
    }
    return bytes;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Reverses AppendKeyName: %XX reads two digits and %uXXXX four. A '%' with no hex digit after it
// gives nullopt. Scanning resumes at the length the cursor has left unread.
std::optional<std::u16string> KeyName(std::string_view text) {
  std::u16string out;
  std::size_t runStart = 0, i = 0;
  while (i < text.size()) {
    if (text[i] != '%') {
      ++i;
      continue;
    }
    out += Utf8ToUtf16(text.substr(runStart, i - runStart));
    Cursor cursor(text.substr(i + 1));
    const bool wide = cursor.Take('u');
    const auto unit = cursor.Number(16, wide ? 4 : 2);
    if (!unit) return std::nullopt;
    out += static_cast<char16_t>(*unit);
    i = text.size() - cursor.Rest().size();
    runStart = i;
  }
  return out + Utf8ToUtf16(text.substr(runStart));
}

// For example, (0x12345678, 4) gives 78 56 34 12. Bits above `size` bytes are dropped.
std::vector<BYTE> LittleEndian(std::uint64_t number, std::size_t size) {
  std::vector<BYTE> bytes;
  for (std::size_t i = 0; i < size; ++i, number >>= 8) bytes.push_back(static_cast<BYTE>(number & 0xFF));
  return bytes;
}

// One quoted string, or for a multi-string a list of them separated by commas.
std::optional<std::vector<BYTE>> ReadStringData(Cursor& cursor, bool multi) {
  std::u16string units;
  while (!cursor.AtEnd()) {
    if (!units.empty() && !cursor.Take(',')) return std::nullopt;
    const auto text = cursor.Quoted();
    if (!text) return std::nullopt;
    units += *text;
    units += u'\0';
    if (!multi) return BytesOf(units);
  }
  if (!multi) return std::nullopt;
  units += u'\0';
  return BytesOf(units);
}

// At most two hex digits per byte are read, so a dword cannot exceed 32 bits.
std::optional<std::vector<BYTE>> ReadNumber(Cursor& cursor, std::size_t size) {
  const auto number = cursor.Number(16, size * 2);
  if (!number) return std::nullopt;
  return LittleEndian(*number, size);
}

// A value line: "name"=type:data.
std::optional<Value> ReadValue(Cursor& cursor) {
  // An unknown type prefix leaves `data` empty, so the line counts as damaged, as does any text
  // left after the data.
  auto name = cursor.Quoted();
  if (!name || !cursor.Take('=')) return std::nullopt;
  Value value{std::move(*name), REG_NONE, {}};
  std::optional<std::vector<BYTE>> data;
  if (cursor.Take("sz:")) {
    value.type = REG_SZ;
    data = ReadStringData(cursor, false);
  } else if (cursor.Take("expand_sz:")) {
    value.type = REG_EXPAND_SZ;
    data = ReadStringData(cursor, false);
  } else if (cursor.Take("multi_sz:")) {
    value.type = REG_MULTI_SZ;
    data = ReadStringData(cursor, true);
  } else if (cursor.Take("dword:")) {
    value.type = REG_DWORD;
    data = ReadNumber(cursor, 4);
  } else if (cursor.Take("qword:")) {
    value.type = REG_QWORD;
    data = ReadNumber(cursor, 8);
  } else if (cursor.Take("hex:")) {
    value.type = REG_BINARY;
    data = cursor.HexBytes();
  } else if (cursor.Take("hex(")) {
    const auto type = cursor.Number(10);
    // The type must fit a DWORD, so "hex(4294967296):" is refused.
    if (!type || *type > 0xFFFFFFFF || !cursor.Take("):")) return std::nullopt;
    value.type = static_cast<DWORD>(*type);
    data = cursor.HexBytes();
  }
  if (!data || !cursor.AtEnd()) return std::nullopt;
  value.data = std::move(*data);
  return value;
}

// "@name=..." of the current key.
bool ReadAttribute(Cursor& cursor, Key& key) {
  // The attribute must fill the rest of the line. A repeated attribute overwrites the earlier one.
  if (cursor.Take("time=")) {
    const auto time = cursor.Number(10);
    if (!time) return false;
    key.lastWrite = *time;
  } else if (cursor.Take("class=")) {
    auto text = cursor.Quoted();
    if (!text) return false;
    key.className = std::move(*text);
  } else if (cursor.Take("security=hex:")) {
    auto bytes = cursor.HexBytes();
    if (!bytes) return false;
    key.security = std::move(*bytes);
  } else {
    return false;
  }
  return cursor.AtEnd();
}

// "[a\b]": finds or makes the key below `root`; null when a name is not well formed or
// longer than a key name may be, or when the key would lie deeper than a key may. The
// names are checked before any key is made.
Key* ReadSection(std::string_view path, Key& root) {
  // At most kMaxKeyDepth names are taken, and the next one is refused. An empty path ("[]") gives
  // the root, and "a\\b" fails at its empty name.
  std::vector<std::u16string> names;
  for (std::size_t start = 0; !path.empty();) {
    const auto end = std::min(path.find('\\', start), path.size());
    auto name = KeyName(path.substr(start, end - start));
    if (!name || name->empty() || name->size() > kMaxKeyName || names.size() == kMaxKeyDepth) return nullptr;
    names.push_back(std::move(*name));
    if (end == path.size()) break;
    start = end + 1;
  }
  Key* key = &root;
  for (auto& name : names) {
    // An existing key is reused, so a section repeated later in the file adds to the same key.
    auto child = key->Find(name);
    if (!child) {
      child = std::make_shared<Key>(std::move(name));
      key->Adopt(child);
    }
    key = child.get();
  }
  return key;
}

// Reads the lines of one hive text, keeping what is well formed and noting the rest.
class HiveReader {
 public:
  // Lines split on '\n' with any '\r' dropped. Empty lines and lines starting with ';' are
  // skipped, among them the generation and header lines that WriteHive writes. Every line, skipped
  // or not, is counted, so damage numbers match the file's lines counting from 1.
  HiveText Read(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
      auto end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      auto line = text.substr(start, end - start);
      start = end + 1;
      ++lineNumber_;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.empty() || line.front() == ';') continue;
      ReadLine(line);
    }
    return std::move(result_);
  }

 private:
  void ReadLine(std::string_view line) {
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      key_ = ReadSection(line.substr(1, line.size() - 2), *result_.root);
      // The lines of a key that cannot be named go with it.
      keyLost_ = key_ == nullptr;
      if (keyLost_) Damaged("a key name that is not well formed, too long or too deep");
      return;
    }
    // Lines of an unnamed key are dropped without damage notes of their own.
    if (keyLost_) return;
    // key_ is null only before the first section.
    if (key_ == nullptr) return Damaged("a line before the first key");
    Cursor cursor(line);
    if (cursor.Take('@')) {
      if (!ReadAttribute(cursor, *key_)) return Damaged("an attribute that is not well formed");
      // A descriptor that does not hold together is kept, so that the key stays shut
      // (ERROR_REGISTRY_CORRUPT) rather than open to everyone; it is damage all the same.
      if (line.starts_with("@security=") && !detail::ReadSelfRelative(key_->security))
        Damaged("a security descriptor that does not hold together");
      return;
    }
    auto value = ReadValue(cursor);
    if (!value) return Damaged("a value that is not well formed");
    key_->SetValue(std::move(*value));
  }

  void Damaged(std::string_view what) { result_.damage.push_back({lineNumber_, std::string(what)}); }

  // The root exists from the start, so empty text reads as an empty root with no damage.
  HiveText result_{std::make_shared<Key>(), {}};
  Key* key_ = nullptr;
  bool keyLost_ = false;
  std::size_t lineNumber_ = 0;
};

}  // namespace

// A fresh reader for each text, since the reader holds the state of one read.
HiveText ReadHive(std::string_view text) { return HiveReader().Read(text); }

namespace {
constexpr std::string_view kGeneration = "; generation ";
}  // namespace

// Only the start of the first line is looked at. For example, "; generation 12-ab\n..." gives
// "12-ab", and text without the prefix gives an empty string.
std::string HiveGeneration(std::string_view start) {
  if (!start.starts_with(kGeneration)) return {};
  start.remove_prefix(kGeneration.size());
  return std::string(start.substr(0, start.find_first_of("\r\n")));
}

std::string WriteHive(const Key& root, std::string_view hiveName, std::string_view generation) {
  // The generation line must come first, because HiveGeneration reads only the start of the file.
  std::string out = std::string(kGeneration) + std::string(generation) + "\n; Registry hive " + std::string(hiveName) +
                    ". Keep the form when editing by hand.\n";
  WriteKey(out, root, {});
  return out;
}

}  // namespace plat::reg
