/*
 * Load opens the file while others may still read or write it, reads all its bytes, and lets the
 * shared profile parser split them into lines. Each line goes to ParseText or ParseLine, which
 * classify it and store entries through the derived class's AddEntry. Reads join section and key
 * into a full key for the derived lookups. Writes go to the file through the system profile
 * function first and to memory after.
 */
#include "shared/logging/base_ini_reader.h"

#include "shared/base/scoped_handle.h"

#include <win32/files/profile_text.h>

#include <string>

namespace Fennrock {
namespace {

// The whole file, as its bytes.
bool ReadBytes(HANDLE file, std::string& bytes) {
  // Reads in 4096-byte chunks until ReadFile reports zero bytes, the end of the file; any failed
  // read fails the whole load.
  char buffer[4096];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &read, nullptr)) return false;
    if (read == 0) return true;
    bytes.append(buffer, read);
  }
}

}  // namespace

bool CBaseIniReader::Load(const std::u16string& path) {
  if (path.empty()) return false;
  m_filePath = path;
  m_currentSection.clear();
  const CScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    const DWORD error = GetLastError();
    // Only a missing file or folder keeps the path, so a later WriteString can create the file
    // there; any other failure clears it.
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) m_filePath.clear();
    return false;
  }
  std::string bytes;
  if (!ReadBytes(file.get(), bytes)) {
    m_filePath.clear();
    return false;
  }
  // The lines as the profile functions that write the file see them.
  const auto text = plat::profile::Parse(bytes);
  for (const auto& line : text.lines) {
    // ANSI lines go back through the virtual ParseLine so that an override sees them; wide lines
    // skip it, since the ANSI code page may not hold them.
    if (text.wide)
      ParseText(line.text);
    else
      ParseLine(plat::WideToMultiByte(line.text, CP_ACP));  // the file's own bytes again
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
  // The file is written before memory, so a failed write leaves the stored entries as they were.
  if (!WritePrivateProfileStringW(section, key, value, m_filePath.c_str())) return false;
  AddEntry(section, key, value, true);
  return true;
}

void CBaseIniReader::ParseLine(std::string_view line) { ParseText(plat::MultiByteToWide(line, CP_ACP)); }

void CBaseIniReader::ParseText(std::u16string_view line) {
  const auto meaning = plat::profile::Classify(line);
  if (meaning.kind == plat::profile::Meaning::kSection) {
    if (!meaning.name.empty()) m_currentSection = meaning.name;
    // Every header counts as a section, even an empty-named one that leaves the current section
    // unchanged.
    ++m_sectionCount;
  } else if (meaning.kind == plat::profile::Meaning::kEntry &&
             AddEntry(m_currentSection, std::u16string(meaning.name), std::u16string(meaning.value), false)) {
    ++m_entryCount;
  }
}

void CBaseIniReader::SplitFullKey(const std::u16string& fullKey, std::u16string& section, std::u16string& key) {
  // Splits at the first dot: "a.b.c" gives section "a" and key "b.c".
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
