/*
 * Parses just enough of the shell link binary format to recover a local target path.
 * LocalLinkTarget checks the header size and class ID, skips the optional item-id list, bounds the
 * location record, and passes a Reader limited to that record to LocationTarget, which joins the
 * base path and the suffix. Reader performs little-endian, bounds-checked reads, so an offset
 * taken from the file that points past its span produces nullopt instead of a read outside the
 * bytes.
 */
#include "runtime/shell_link_file.h"

#include <com/shell_link.h>

#include <cstring>

namespace plat::com {
namespace {

constexpr std::uint32_t kHeaderSize = 0x4C;
constexpr std::size_t kClassOffset = 4;
constexpr std::size_t kFlagsOffset = 20;
constexpr std::uint32_t kHasTargetIdList = 0x1;
constexpr std::uint32_t kHasLinkInfo = 0x2;
constexpr std::uint32_t kForceNoLinkInfo = 0x100;
constexpr std::uint32_t kVolumeIdAndLocalBasePath = 0x1;
// A location header this long or longer carries the offsets of the Unicode texts.
constexpr std::uint32_t kUnicodeLinkInfoHeader = 0x24;

// Little-endian reads that fail past the end instead of reading beyond it.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::optional<std::uint32_t> U32(std::size_t at) const {
    // The check at > size comes first so that size - at cannot wrap. With 10 bytes, reading at 6
    // succeeds and reading at 7 fails.
    if (at > bytes_.size() || bytes_.size() - at < 4) return std::nullopt;
    // The low byte comes first, so the bytes 01 02 03 04 read as 0x04030201. The top byte is
    // widened before its shift so it never moves into the sign bit of an int.
    return static_cast<std::uint32_t>(bytes_[at] | bytes_[at + 1] << 8 | bytes_[at + 2] << 16) |
           static_cast<std::uint32_t>(bytes_[at + 3]) << 24;
  }
  std::optional<std::uint16_t> U16(std::size_t at) const {
    if (at > bytes_.size() || bytes_.size() - at < 2) return std::nullopt;
    return static_cast<std::uint16_t>(bytes_[at] | bytes_[at + 1] << 8);
  }
  // A zero-terminated text of bytes (the ANSI code page) at `at`.
  std::optional<std::u16string> AnsiText(std::size_t at) const {
    if (at >= bytes_.size()) return std::nullopt;
    const auto* start = bytes_.data() + at;
    // The terminator is searched for only within the remaining bytes; a text with no terminator
    // before the end gives nullopt.
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(start, 0, bytes_.size() - at));
    if (end == nullptr) return std::nullopt;
    const int length = static_cast<int>(end - start);
    // An empty text is returned directly, without calling the converter with a length of zero.
    if (length == 0) return std::u16string();
    std::u16string text(static_cast<std::size_t>(length), u'\0');
    // The output starts with one unit per input byte and is then cut down to the number of units
    // the conversion actually produced.
    const int made = MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<LPCSTR>(start), length, text.data(), length);
    if (made <= 0) return std::nullopt;
    text.resize(static_cast<std::size_t>(made));
    return text;
  }
  // A zero-terminated text of UTF-16 code units at `at`.
  std::optional<std::u16string> WideText(std::size_t at) const {
    std::u16string text;
    // Reads two-byte units at at, at+2 and so on, stopping at a zero unit. The text is nullopt if
    // the span ends first, and odd offsets are accepted.
    for (std::size_t k = at;; k += 2) {
      const auto unit = U16(k);
      if (!unit) return std::nullopt;
      if (*unit == 0) return text;
      text.push_back(static_cast<char16_t>(*unit));
    }
  }
  // Callers must keep at + size within Size(); LocalLinkTarget checks this before calling Part.
  std::span<const std::uint8_t> Part(std::size_t at, std::size_t size) const { return bytes_.subspan(at, size); }
  std::size_t Size() const { return bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
};

bool IsLinkClass(std::span<const std::uint8_t> bytes) {
  const CLSID& clsid = CLSID_ShellLink;
  // Rebuilds the class ID in its stored byte order: Data1, Data2 and Data3 little-endian, then the
  // eight Data4 bytes as they are.
  const std::uint8_t expected[16] = {
      static_cast<std::uint8_t>(clsid.Data1),       static_cast<std::uint8_t>(clsid.Data1 >> 8),
      static_cast<std::uint8_t>(clsid.Data1 >> 16), static_cast<std::uint8_t>(clsid.Data1 >> 24),
      static_cast<std::uint8_t>(clsid.Data2),       static_cast<std::uint8_t>(clsid.Data2 >> 8),
      static_cast<std::uint8_t>(clsid.Data3),       static_cast<std::uint8_t>(clsid.Data3 >> 8),
      clsid.Data4[0], clsid.Data4[1], clsid.Data4[2], clsid.Data4[3],
      clsid.Data4[4], clsid.Data4[5], clsid.Data4[6], clsid.Data4[7]};
  return bytes.size() >= kClassOffset + 16 && std::memcmp(bytes.data() + kClassOffset, expected, 16) == 0;
}

// The target of the location record: its local base path followed by its common path
// suffix, the Unicode forms when the record has them.
std::optional<std::u16string> LocationTarget(const Reader& info) {
  // These offsets are relative to the start of the location record, because the Reader covers only
  // that record.
  const auto headerSize = info.U32(4);
  const auto flags = info.U32(8);
  const auto baseOffset = info.U32(16);
  const auto suffixOffset = info.U32(24);
  if (!headerSize || !flags || !baseOffset || !suffixOffset) return std::nullopt;
  // A record without a local base path, such as one for a network-only target, gives no target.
  if ((*flags & kVolumeIdAndLocalBasePath) == 0) return std::nullopt;
  // A header at least this long means the record has Unicode texts, and the ANSI offsets are then
  // ignored.
  if (*headerSize >= kUnicodeLinkInfoHeader) {
    const auto wideBase = info.U32(28);
    const auto wideSuffix = info.U32(32);
    if (!wideBase || !wideSuffix) return std::nullopt;
    const auto base = info.WideText(*wideBase);
    // A suffix offset of 0 means there is no suffix, which counts as an empty text.
    const auto suffix = *wideSuffix != 0 ? info.WideText(*wideSuffix) : std::u16string();
    if (!base || !suffix) return std::nullopt;
    return *base + *suffix;
  }
  const auto base = info.AnsiText(*baseOffset);
  const auto suffix = *suffixOffset != 0 ? info.AnsiText(*suffixOffset) : std::u16string();
  if (!base || !suffix) return std::nullopt;
  return *base + *suffix;
}

}  // namespace

std::optional<std::u16string> LocalLinkTarget(std::span<const std::uint8_t> bytes) {
  const Reader file(bytes);
  // A file too short to hold the first field gives nullopt, which compares unequal to kHeaderSize
  // and is rejected.
  if (file.U32(0) != kHeaderSize || !IsLinkClass(bytes)) return std::nullopt;
  const auto flags = file.U32(kFlagsOffset);
  // The header must be complete before the records after it are looked at.
  if (!flags || file.Size() < kHeaderSize) return std::nullopt;
  std::size_t at = kHeaderSize;
  if ((*flags & kHasTargetIdList) != 0) {
    const auto listSize = file.U16(at);
    if (!listSize) return std::nullopt;
    // The list's 16-bit size excludes its own two bytes: a size of 20 read at 76 moves at to 98.
    at += 2 + *listSize;
  }
  // The force-no-location flag overrides the has-location flag.
  if ((*flags & kHasLinkInfo) == 0 || (*flags & kForceNoLinkInfo) != 0) return std::nullopt;
  const auto infoSize = file.U32(at);
  // The record must be at least 0x1C bytes and fit in what is left. The U32 read above guarantees
  // at is at most Size() - 4, so the subtraction cannot wrap.
  if (!infoSize || *infoSize < 0x1C || *infoSize > file.Size() - at) return std::nullopt;
  const auto target = LocationTarget(Reader(file.Part(at, *infoSize)));
  // An empty joined path counts as no target.
  if (!target || target->empty()) return std::nullopt;
  return target;
}

}  // namespace plat::com
