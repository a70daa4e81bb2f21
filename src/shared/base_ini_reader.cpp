/*
 * Loads an INI file into memory and writes entries back through the platform's profile API. Load
 * opens the file and reads it as text-mode text. It then cuts that text into lines for ParseLine,
 * which carries the current section from line to line and records pairs through AddEntry. Lookups
 * join section and key into one dotted key for the by-full-key getters.
 */
#include "shared/base_ini_reader.h"

#include "shared/scoped_handle.h"

#include <string>

namespace Fennrock {
namespace {

// The longest line read at once, as a 1024-byte line buffer holds it.
constexpr std::size_t kLineBytes = 1023;
// In text mode a Ctrl-Z ends the file.
constexpr char kEndOfText = '\x1A';

// Drops wide white space at both ends; all-blank text gives an empty view.
std::u16string_view Trim(std::u16string_view text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && iswspace(text[first])) ++first;
  while (last > first && iswspace(text[last - 1])) --last;
  return text.substr(first, last - first);
}

// The file's bytes as a text-mode read gives them: CR LF as LF, up to a Ctrl-Z.
bool ReadText(HANDLE file, std::string& text) {
  char buffer[4096];
  // A CR is held back until the next byte shows whether it starts CR LF: "a\r\nb" becomes "a\nb",
  // while a lone CR, as in "a\rb", is kept.
  bool carriageReturn = false;
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &read, nullptr)) return false;
    if (read == 0) break;
    for (DWORD i = 0; i < read; ++i) {
      const char c = buffer[i];
      if (carriageReturn && c != '\n') text.push_back('\r');
      carriageReturn = c == '\r';
      // Ctrl-Z stops reading at once; a CR just before it has already been kept.
      if (c == kEndOfText) return true;
      if (!carriageReturn) text.push_back(c);
    }
  }
  if (carriageReturn) text.push_back('\r');
  return true;
}

}  // namespace

bool CBaseIniReader::Load(const std::u16string& path) {
  if (path.empty()) return false;
  m_filePath = path;
  m_currentSection.clear();
  const CScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) {
    const DWORD error = GetLastError();
    // When the file or path is not found, the path is kept, so later writes create the file there;
    // any other open error clears it.
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) m_filePath.clear();
    return false;
  }
  std::string text;
  if (!ReadText(file.Get(), text)) {
    m_filePath.clear();
    return false;
  }
  // Each line keeps its LF. A line longer than kLineBytes is cut, and its rest is parsed as
  // further lines: 2500 bytes without an LF give pieces of 1023, 1023 and 454.
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    if (end - start > kLineBytes) end = start + kLineBytes;
    ParseLine(std::string_view(text).substr(start, end - start));
    start = end;
  }
  return true;
}

bool CBaseIniReader::GetInt(std::u16string_view section, std::u16string_view key, int& value) {
  return GetIntByFullKey(FullKey(section, key), value);
}

bool CBaseIniReader::GetString(std::u16string_view section, std::u16string_view key, std::u16string& value) {
  return GetStringByFullKey(FullKey(section, key), value);
}

bool CBaseIniReader::WriteInt(LPCWSTR section, LPCWSTR key, int value) {
  return WriteString(section, key, plat::FormatW(u"%d", value).c_str());
}

bool CBaseIniReader::WriteString(LPCWSTR section, LPCWSTR key, LPCWSTR value) {
  if (section == nullptr || key == nullptr || value == nullptr) return false;
  if (!WritePrivateProfileStringW(section, key, value, m_filePath.c_str())) return false;
  AddEntry(section, key, value, true);
  return true;
}

void CBaseIniReader::ParseLine(std::string_view line) {
  // Bytes are decoded with the ANSI code page and then trimmed; blank lines and lines starting
  // with a semicolon are skipped.
  const std::u16string wide = plat::MultiByteToWide(line, CP_ACP);
  const std::u16string_view text = Trim(wide);
  if (text.empty() || text.front() == u';') return;
  if (text.front() == u'[' && text.back() == u']') {
    const auto name = Trim(text.substr(1, text.size() - 2));
    // A header with a blank name, as "[ ]", leaves the previous section current but is still
    // counted.
    if (!name.empty()) m_currentSection = name;
    ++m_sectionCount;
    return;
  }
  const auto equals = text.find(u'=');
  if (equals == std::u16string_view::npos) return;
  // Key and value split at the first '=', so a value may hold more of them; m_entryCount counts
  // only the lines AddEntry accepts.
  if (AddEntry(m_currentSection, std::u16string(Trim(text.substr(0, equals))),
               std::u16string(Trim(text.substr(equals + 1))), false)) {
    ++m_entryCount;
  }
}

void CBaseIniReader::SplitFullKey(const std::u16string& fullKey, std::u16string& section, std::u16string& key) {
  // Splits at the first dot: "a.b.c" gives section "a" and key "b.c". With no dot, both come back
  // empty.
  const auto dot = fullKey.find(u'.');
  if (dot == std::u16string::npos) {
    section.clear();
    key.clear();
    return;
  }
  section = fullKey.substr(0, dot);
  key = fullKey.substr(dot + 1);
}

std::u16string CBaseIniReader::FullKey(std::u16string_view section, std::u16string_view key) {
  std::u16string full(section);
  full += u'.';
  full += key;
  return full;
}

}  // namespace Fennrock
