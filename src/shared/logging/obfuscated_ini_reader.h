// Initialisation files whose values are stored scrambled, so that they cannot simply be
// changed with a text editor.
//
// A scrambled value V of key K is two entries of its section, both written as
// upper-case hexadecimal text with the profile functions' checksum byte after it:
//   "_K"  the 36-byte header: tag 0x47525648 (text "48565247"), version 1, data length
//         N, type (1 text, 4 integer), flag 1, MD5 of the N enciphered bytes
//         (little-endian 32-bit fields, then the digest);
//   "K"   the N bytes enciphered with the settings stream cipher, one round, keyed with
//         the log-configuration key. An integer is its four little-endian bytes, a text
//         its characters in the ANSI code page.
// Loading deciphers the entries that have a valid header; a tampered one stays as its
// raw text (flag 0).
#pragma once

#include "shared/logging/base_ini_reader.h"

#include <string>
#include <unordered_map>

namespace Fennrock {

class CObfuscatedIniReader : public CBaseIniReader {
 public:
  // With `scrambledOnly`, lookups see only the values that were deciphered or written
  // scrambled.
  explicit CObfuscatedIniReader(bool scrambledOnly);

  bool Load(const std::u16string& path) override;
  bool GetIntByFullKey(const std::u16string& fullKey, int& value) override;
  bool GetStringByFullKey(const std::u16string& fullKey, std::u16string& value) override;
  bool GetSection(const std::u16string& section, SectionMap& values) override;
  // Both write scrambled; false without a remembered file path, when a write fails, or
  // when a fresh reader of the file would not find the value written.
  bool WriteInt(LPCWSTR section, LPCWSTR key, int value) override;
  bool WriteString(LPCWSTR section, LPCWSTR key, LPCWSTR value) override;
  // A key "_K" with a 74-character value beginning "48565247" is K's scrambled header
  // (kept aside, false); anything else is stored as a plain entry.
  bool AddEntry(const std::u16string& section, const std::u16string& key, const std::u16string& value,
                bool replace) override;

 private:
  struct Entry {
    std::u16string value;
    DWORD flag = 0;  // 0 plain as read, 1 deciphered or written scrambled
    DWORD type = 1;  // 1 text, 4 integer
  };
  using Section = std::unordered_map<std::u16string, Entry>;

  void DecipherEntry(const std::u16string& fullKey, const std::u16string& headerText);
  bool WriteScrambled(LPCWSTR section, LPCWSTR key, const std::string& plain, DWORD type, std::u16string value);

  std::unordered_map<std::u16string, std::u16string> m_scrambledHeaders;
  std::unordered_map<std::u16string, Section> m_sections;
  bool m_scrambledOnly;
};

}  // namespace Fennrock
