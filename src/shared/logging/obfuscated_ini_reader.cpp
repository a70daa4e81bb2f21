/*
 * Reads and writes initialisation entries whose values are stored scrambled. AddEntry sets aside
 * header entries ("_K") in m_scrambledHeaders and keeps every other entry as plain text with flag
 * 0. After a successful base Load, Load calls DecipherEntry for each set-aside header: it checks
 * the header, verifies the data digest, deciphers, and replaces the raw entry with flag 1. It then
 * empties the header list. Writes encipher the value, write both the header and the data, and keep
 * the value only if a fresh scrambled-only reader loads it back unchanged.
 */
#include "shared/logging/obfuscated_ini_reader.h"

#include "shared/crypto/md5_digest.h"
#include "shared/registry/registry_value_blob.h"
#include "shared/crypto/settings_cipher.h"

#include <win32/base/bytes.h>

#include <array>
#include <cstring>
#include <optional>
#include <vector>

namespace Fennrock {
namespace {

// Five 32-bit fields (20 bytes) plus a 16-byte MD5 digest.
constexpr std::size_t kHeaderBytes = 36;
// 72 hex digits for 36 bytes, plus the two digits of the profile checksum byte: 74.
constexpr std::size_t kHeaderTextLength = 2 * kHeaderBytes + 2;  // with the checksum digits
constexpr std::u16string_view kHeaderTagText = u"48565247";
constexpr DWORD kVersion = 1;
constexpr DWORD kTypeText = 1;
constexpr DWORD kTypeInteger = 4;

// The same field order as ParseHeader reads and HeaderBytes writes; a change must be made in both.
struct ScrambledHeader {
  DWORD tag = 0;
  DWORD version = 0;
  DWORD length = 0;
  DWORD type = 0;
  DWORD flag = 0;
  Md5Digest digest{};
};

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// Up to `count` bytes from hexadecimal text, two digits a byte (a pair that is not
// hexadecimal gives 0); fewer when the text ends first.
std::vector<BYTE> DecodeHex(std::u16string_view text, std::size_t count) {
  std::vector<BYTE> bytes;
  // The loop takes only complete pairs, so "4A7" with a count of 2 yields the single byte 0x4A and
  // drops the lone 7.
  for (std::size_t i = 0; bytes.size() < count && i + 1 < text.size(); i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    bytes.push_back(high < 0 || low < 0 ? 0 : static_cast<BYTE>(high << 4 | low));
  }
  return bytes;
}

std::optional<ScrambledHeader> ParseHeader(const std::vector<BYTE>& bytes) {
  // A header text shorter than 72 digits decodes to too few bytes and is rejected here.
  if (bytes.size() < kHeaderBytes) return std::nullopt;
  plat::ByteReader in(bytes);
  ScrambledHeader header;
  header.tag = in.U32();
  header.version = in.U32();
  header.length = in.U32();
  header.type = in.U32();
  header.flag = in.U32();
  std::memcpy(header.digest.data(), in.Bytes(kMd5DigestLength).data(), kMd5DigestLength);
  return header;
}

std::vector<BYTE> HeaderBytes(const ScrambledHeader& header) {
  plat::ByteWriter out;
  out.U32(header.tag);
  out.U32(header.version);
  out.U32(header.length);
  out.U32(header.type);
  out.U32(header.flag);
  out.Bytes(header.digest);
  return out.Take();
}

// 13 when the data's digest or length disagrees with the header, 234 when `out` is
// too small, 6001 when the cipher fails.
DWORD DecipherData(const std::vector<BYTE>& data, const ScrambledHeader& header, BYTE* out, std::size_t capacity) {
  Md5Digest digest{};
  // The digest covers the enciphered bytes, so tampering is caught before any deciphering; the
  // length must also match the header exactly.
  if (!ComputeMd5(data.data(), data.size(), digest) || digest != header.digest || data.size() != header.length)
    return ERROR_INVALID_DATA;
  if (capacity < data.size()) return ERROR_MORE_DATA;
  // The key, key length and round count must stay identical to those in EncipherData, or written
  // values will not decipher.
  CSettingsCipher cipher(kLogConfigKey, kGuidKeyLength, 1);
  if (cipher.Decipher(data.data(), out, static_cast<DWORD>(data.size())) == 0) return ERROR_DECRYPTION_FAILED;
  return ERROR_SUCCESS;
}

// The enciphered data and its header; 6000 when the cipher or the digest fails.
DWORD EncipherData(const std::string& plain, DWORD type, std::vector<BYTE>& data, ScrambledHeader& header) {
  // The stream cipher keeps the length, so the output has as many bytes as the input.
  data.assign(plain.size(), 0);
  CSettingsCipher cipher(kLogConfigKey, kGuidKeyLength, 1);
  if (cipher.Encipher(reinterpret_cast<const BYTE*>(plain.data()), data.data(), static_cast<DWORD>(plain.size())) == 0)
    return ERROR_ENCRYPTION_FAILED;
  // Flag 1 marks the header as valid; DecipherEntry ignores headers with flag 0.
  header = {kRegistryBlobMagic, kVersion, static_cast<DWORD>(data.size()), type, 1, {}};
  if (!ComputeMd5(data.data(), data.size(), header.digest)) return ERROR_ENCRYPTION_FAILED;
  return ERROR_SUCCESS;
}

}  // namespace

CObfuscatedIniReader::CObfuscatedIniReader(bool scrambledOnly) : m_scrambledOnly(scrambledOnly) {}

bool CObfuscatedIniReader::Load(const std::u16string& path) {
  // Both maps are cleared first, so a reload never mixes entries from an earlier file.
  m_scrambledHeaders.clear();
  m_sections.clear();
  const bool loaded = CBaseIniReader::Load(path);
  if (loaded) {
    for (const auto& [fullKey, headerText] : m_scrambledHeaders) DecipherEntry(fullKey, headerText);
  }
  // Headers are only needed during loading; clearing them also discards headers whose data key
  // never appeared.
  m_scrambledHeaders.clear();
  return loaded;
}

bool CObfuscatedIniReader::GetIntByFullKey(const std::u16string& fullKey, int& value) {
  std::u16string text;
  if (!GetStringByFullKey(fullKey, text)) return false;
  // _wtoi gives 0 for text that is not a number, so such a value still reports success with 0.
  value = _wtoi(text.c_str());
  return true;
}

bool CObfuscatedIniReader::GetStringByFullKey(const std::u16string& fullKey, std::u16string& value) {
  std::u16string sectionName;
  std::u16string key;
  SplitFullKey(fullKey, sectionName, key);
  const auto section = m_sections.find(sectionName);
  if (section == m_sections.end()) return false;
  const auto entry = section->second.find(key);
  // In scrambled-only mode, plain or tampered entries (flag 0) count as absent.
  if (entry == section->second.end() || (m_scrambledOnly && entry->second.flag == 0)) return false;
  value = entry->second.value;
  return true;
}

bool CObfuscatedIniReader::GetSection(const std::u16string& sectionName, SectionMap& values) {
  const auto section = m_sections.find(sectionName);
  if (section == m_sections.end()) return false;
  // Merges into `values`, overwriting equal keys and keeping the others, and copies entries of
  // either flag even in scrambled-only mode.
  for (const auto& [key, entry] : section->second) values[key] = entry.value;
  return true;
}

bool CObfuscatedIniReader::WriteInt(LPCWSTR section, LPCWSTR key, int value) {
  std::string plain(4, '\0');
  // Four little-endian bytes, so 258 becomes 02 01 00 00 and -1 becomes FF FF FF FF; the "%d" text
  // is what the read-back must match.
  for (int i = 0; i < 4; ++i) plain[i] = static_cast<char>(static_cast<DWORD>(value) >> (8 * i));
  return WriteScrambled(section, key, plain, kTypeInteger, plat::FormatW(u"%d", value));
}

bool CObfuscatedIniReader::WriteString(LPCWSTR section, LPCWSTR key, LPCWSTR value) {
  if (value == nullptr) return false;
  // The plain bytes are in the ANSI code page, while the read-back compares with the original wide
  // text, so a character that page cannot hold can make the write fail.
  return WriteScrambled(section, key, plat::WideToMultiByte(value, CP_ACP), kTypeText, value);
}

bool CObfuscatedIniReader::WriteScrambled(LPCWSTR section, LPCWSTR key, const std::string& plain, DWORD type,
                                          std::u16string value) {
  if (FilePath().empty() || section == nullptr || key == nullptr) return false;
  std::vector<BYTE> data;
  ScrambledHeader header;
  if (EncipherData(plain, type, data, header) != ERROR_SUCCESS) return false;
  const std::vector<BYTE> headerBytes = HeaderBytes(header);
  const std::u16string headerKey = u"_" + std::u16string(key);
  // The header goes under "_" + key, the data under the key itself; a failure on the second write
  // leaves the first one already in the file.
  if (!WritePrivateProfileStructW(section, headerKey.c_str(), headerBytes.data(), kHeaderBytes, FilePath().c_str()) ||
      !WritePrivateProfileStructW(section, key, data.data(), static_cast<UINT>(data.size()), FilePath().c_str())) {
    return false;
  }
  // A write counts only when a fresh reader finds the value: the profile functions match
  // names without regard to case, this reader exactly.
  CObfuscatedIniReader fresh(true);
  std::u16string stored;
  // The check runs on a separate reader, so this reader's cache changes only after the file has
  // proved readable; a failed check leaves both entries written.
  if (!fresh.Load(FilePath()) || !fresh.GetString(section, key, stored) || stored != value) return false;
  m_sections[section][key] = Entry{std::move(value), 1, type};
  return true;
}

bool CObfuscatedIniReader::AddEntry(const std::u16string& sectionName, const std::u16string& key,
                                    const std::u16string& value, bool replace) {
  const auto section = m_sections.find(sectionName);
  // The duplicate check applies only when the section already exists; with `replace` a later entry
  // overwrites.
  if (section != m_sections.end() && !replace && section->second.contains(key)) return false;
  // Header texts are keyed by the full key without the underscore, so DecipherEntry can find the
  // data entry they describe.
  if (key.starts_with(u'_') && value.size() == kHeaderTextLength && value.starts_with(kHeaderTagText)) {
    m_scrambledHeaders[FullKey(sectionName, std::u16string_view(key).substr(1))] = value;
    // Returning false keeps the header out of the plain entries.
    return false;
  }
  m_sections[sectionName][key] = Entry{value, 0, kTypeText};
  return true;
}

void CObfuscatedIniReader::DecipherEntry(const std::u16string& fullKey, const std::u16string& headerText) {
  std::u16string sectionName;
  std::u16string key;
  SplitFullKey(fullKey, sectionName, key);
  const auto section = m_sections.find(sectionName);
  // A header whose data key is missing, or whose checks fail below, leaves nothing deciphered; the
  // raw entry keeps flag 0.
  if (section == m_sections.end()) return;
  const auto found = section->second.find(key);
  if (found == section->second.end()) return;
  Entry& entry = found->second;

  const auto header = ParseHeader(DecodeHex(headerText, kHeaderBytes));
  if (!header || header->tag != kRegistryBlobMagic || header->version != kVersion || header->flag == 0) return;
  if (header->type == kTypeText) {
    // Every two digits give one byte and the last two are the checksum, so a value of 10 digits
    // gives (10 - 1) / 2 = 4 data bytes; an empty value gives none.
    const std::size_t count = entry.value.empty() ? 0 : (entry.value.size() - 1) / 2;  // without the checksum
    const std::vector<BYTE> data = DecodeHex(entry.value, count);
    std::string plain(data.size(), '\0');
    if (DecipherData(data, *header, reinterpret_cast<BYTE*>(plain.data()), plain.size()) != ERROR_SUCCESS) return;
    entry = Entry{plat::MultiByteToWide(plain, CP_ACP), 1, kTypeText};
  } else if (header->type == kTypeInteger) {
    std::array<BYTE, 4> plain{};
    // At most 4 bytes are decoded, so a header claiming any other length fails the length check in
    // DecipherData.
    if (DecipherData(DecodeHex(entry.value, plain.size()), *header, plain.data(), plain.size()) != ERROR_SUCCESS)
      return;
    // Rebuilds the integer from the four bytes WriteInt stored, then keeps it as decimal text like
    // every other entry.
    const auto number = static_cast<int>(plat::ByteReader(plain).U32());
    entry = Entry{plat::FormatW(u"%d", number), 1, kTypeInteger};
  }
}

}  // namespace Fennrock
