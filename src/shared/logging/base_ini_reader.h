// Initialisation files read into memory and answered by section and key.
//
// The file is text in the ANSI code page (or UTF-16 after a byte-order mark), read line
// by line as a text-mode read gives it (at most 1023 characters a line, a longer one read
// as several; nothing after a Ctrl-Z) and trimmed of white space. Lines that are empty
// or begin with ";" are skipped; "[name]" starts a section (an empty name changes
// nothing; lines before the first section belong to the empty name); any other line
// with "=" is an entry "key=value", both trimmed, of which the first occurrence in a
// section counts. Names compare exactly. A full key is the section name, a dot and the
// key. Lines are split and read by the same parser as the system's profile functions
// use to write the file (<win32/files/profile_text.h>), so that the two agree on every line.
// Writing goes through those functions.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <unordered_map>

namespace Fennrock {

class CBaseIniReader {
 public:
  using SectionMap = std::unordered_map<std::u16string, std::u16string>;

  CBaseIniReader() = default;
  virtual ~CBaseIniReader() = default;
  CBaseIniReader(const CBaseIniReader&) = delete;
  CBaseIniReader& operator=(const CBaseIniReader&) = delete;

  // True when the file was read (an empty file too). A missing file is false but its
  // path stays remembered, so that a later write creates it; any other failure forgets
  // the path (later writes fail). An empty path is false.
  virtual bool Load(const std::u16string& path);
  virtual bool GetInt(std::u16string_view section, std::u16string_view key, int& value);
  virtual bool GetString(std::u16string_view section, std::u16string_view key, std::u16string& value);
  // The text to integer conversion of the value (leading white space, a sign, digits).
  virtual bool GetIntByFullKey(const std::u16string& fullKey, int& value) = 0;
  virtual bool GetStringByFullKey(const std::u16string& fullKey, std::u16string& value) = 0;
  // Copies the section's keys and values into `values`; false when it is missing.
  virtual bool GetSection(const std::u16string& section, SectionMap& values) = 0;
  // The decimal text through WriteString.
  virtual bool WriteInt(LPCWSTR section, LPCWSTR key, int value);
  // Writes the plain value into the file, then keeps it in memory (replacing).
  virtual bool WriteString(LPCWSTR section, LPCWSTR key, LPCWSTR value);
  // Stores one entry; true when a plain entry was stored.
  virtual bool AddEntry(const std::u16string& section, const std::u16string& key, const std::u16string& value,
                        bool replace) = 0;
  // Parses one line of the file (text in the ANSI code page).
  virtual void ParseLine(std::string_view line);

 protected:
  // Parses one line that is already wide text (a line of a UTF-16 file, which the ANSI
  // code page may not hold).
  void ParseText(std::u16string_view line);
  const std::u16string& FilePath() const { return m_filePath; }
  // Section and key of a full key, split at its first dot (none: both empty).
  static void SplitFullKey(const std::u16string& fullKey, std::u16string& section, std::u16string& key);
  static std::u16string FullKey(std::u16string_view section, std::u16string_view key);

 private:
  std::u16string m_filePath;
  std::u16string m_currentSection;
  DWORD m_entryCount = 0;
  DWORD m_sectionCount = 0;
};

}  // namespace Fennrock
