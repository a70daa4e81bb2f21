/*
 * Builds the bytes of a Windows shell link file pointing at a target path, and writes byte vectors
 * to disk. LinkFileBytes lays down the fixed header, then an optional item-id list, then the
 * location record from LocationRecord, then a zero terminator for extra data. LinkFileForm decides
 * whether the item-id list is present, whether the location is network or local, and whether wide
 * copies of the texts and their offsets are added. Put16 and Put32 write every integer
 * little-endian.
 */
#include <ptxtest/shell_link_file.h>

namespace ptxtest {
namespace {

void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  // Little-endian: 0x12345678 becomes 78 56 34 12.
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}
void Put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void PutAnsi(std::vector<std::uint8_t>& out, const std::u16string& text) {
  // Keeps only the low byte of each UTF-16 unit, then a null.
  for (const char16_t c : text) out.push_back(static_cast<std::uint8_t>(c));
  out.push_back(0);
}
void PutWide(std::vector<std::uint8_t>& out, const std::u16string& text) {
  for (const char16_t c : text) Put16(out, c);
  Put16(out, 0);
}

// The shell link class id in the Windows layout.
constexpr std::uint8_t kLinkClass[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                         0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// The location record: header, a volume record, then the texts.
std::vector<std::uint8_t> LocationRecord(const std::u16string& base, const LinkFileForm& form) {
  // With wide texts the header is 8 bytes longer, holding the two extra 32-bit offsets.
  const std::uint32_t headerSize = form.unicode ? 0x24 : 0x1C;
  const std::vector<std::uint8_t> volume = {0x10, 0, 0, 0, 3, 0, 0, 0, 0x12, 0x34, 0x56, 0x78, 0x10, 0, 0, 0, 0};
  std::vector<std::uint8_t> texts;
  const std::uint32_t volumeOffset = headerSize;
  // Offsets count from the record's start; with a 0x1C header, the 17-byte volume record puts the
  // base path at 0x2D.
  const std::uint32_t baseOffset = volumeOffset + static_cast<std::uint32_t>(volume.size());
  PutAnsi(texts, base);
  const std::uint32_t suffixOffset = baseOffset + static_cast<std::uint32_t>(texts.size());
  PutAnsi(texts, form.suffix);
  std::uint32_t wideBase = 0, wideSuffix = 0;
  if (form.unicode) {
    wideBase = baseOffset + static_cast<std::uint32_t>(texts.size());
    PutWide(texts, base);
    wideSuffix = baseOffset + static_cast<std::uint32_t>(texts.size());
    PutWide(texts, form.suffix);
  }
  std::vector<std::uint8_t> record;
  Put32(record, headerSize + static_cast<std::uint32_t>(volume.size() + texts.size()));
  Put32(record, headerSize);
  // The flag chosen by form.network; the network form also zeroes the volume and base offsets that
  // follow.
  Put32(record, form.network ? 0x2 : 0x1);
  Put32(record, form.network ? 0 : volumeOffset);
  Put32(record, form.network ? 0 : baseOffset);
  Put32(record, 0);  // no network record here: a reader must not need one
  Put32(record, suffixOffset);
  if (form.unicode) {
    // As with the narrow base, the wide base offset is zeroed for the network form, while both
    // suffix offsets stay set.
    Put32(record, form.network ? 0 : wideBase);
    Put32(record, wideSuffix);
  }
  record.insert(record.end(), volume.begin(), volume.end());
  record.insert(record.end(), texts.begin(), texts.end());
  return record;
}

}  // namespace

std::vector<std::uint8_t> LinkFileBytes(const std::u16string& target, const LinkFileForm& form) {
  std::vector<std::uint8_t> bytes;
  Put32(bytes, 0x4C);
  bytes.insert(bytes.end(), std::begin(kLinkClass), std::end(kLinkClass));
  Put32(bytes, (form.idList ? 0x1 : 0) | 0x2 | 0x80);  // item-id list, location record, Unicode strings
  Put32(bytes, 0x20);                                  // the target's attributes: archive
  for (int k = 0; k < 3 * 8; ++k) bytes.push_back(0);  // creation, access and write times
  Put32(bytes, 0);                                     // target size
  Put32(bytes, 0);                                     // icon index
  Put32(bytes, 1);                                     // show normal
  Put16(bytes, 0);                                     // hot key
  for (int k = 0; k < 10; ++k) bytes.push_back(0);     // reserved
  // The list is preceded by its own 16-bit byte count.
  if (form.idList) {
    const std::vector<std::uint8_t> list = {0x14, 0, 0x1F, 0x50, 0xE0, 0x4F, 0xD0, 0x20, 0xEA, 0x3A,
                                            0x69, 0x10, 0xA2, 0xD8, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D, 0, 0};
    Put16(bytes, static_cast<std::uint16_t>(list.size()));
    bytes.insert(bytes.end(), list.begin(), list.end());
  }
  const auto record = LocationRecord(target, form);
  bytes.insert(bytes.end(), record.begin(), record.end());
  Put32(bytes, 0);  // no extra data blocks
  return bytes;
}

bool WriteFileBytes(const std::u16string& path, const std::vector<std::uint8_t>& bytes) {
  // CREATE_ALWAYS truncates an existing file, and no sharing is allowed while it is open.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  // A short write counts as failure.
  const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  CloseHandle(file);
  return ok;
}

}  // namespace ptxtest
