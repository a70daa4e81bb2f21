/*
 * Converts GUIDs to and from their hyphenated hexadecimal text and creates random version 4 UUIDs.
 * Format and ParseBare share TextOrder's byte order and HyphenAfter's positions. As a result, the
 * braced upper-case text from StringFromGUID2 reads back through ParseBraced in CLSIDFromString
 * and IIDFromString. UuidCreate takes its 16 bytes from a source installed with
 * SetUuidRandomSource, or from getrandom when none is set, with both paths run under the shared
 * RandomState mutex. The text from UuidToStringW is allocated with malloc, and RpcStringFreeW
 * releases it with free.
 */
#include <win32/base/guid.h>
#include <winerror.h>

#include <sys/random.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>

namespace plat {
namespace {

// The mutex guards `source` between SetUuidRandomSource and UuidCreate.
struct RandomState {
  std::mutex lock;
  RandomSource source;
};

RandomState& Random() {
  static RandomState state;
  return state;
}

// Fills all of `out`, calling getrandom again after a short read; a call that returns 0 or less
// adds nothing and is repeated.
void SystemRandom(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const auto got = getrandom(out.data() + done, out.size() - done, 0);
    if (got > 0) done += static_cast<std::size_t>(got);
  }
}

// The sixteen value bytes in text order: Data1, Data2 and Data3 most significant
// byte first, then Data4.
std::array<std::uint8_t, 16> TextOrder(const GUID& g) {
  // Example: Data1 0x12345678 contributes the bytes 12 34 56 78, in that order.
  return {static_cast<std::uint8_t>(g.Data1 >> 24), static_cast<std::uint8_t>(g.Data1 >> 16),
          static_cast<std::uint8_t>(g.Data1 >> 8),  static_cast<std::uint8_t>(g.Data1),
          static_cast<std::uint8_t>(g.Data2 >> 8),  static_cast<std::uint8_t>(g.Data2),
          static_cast<std::uint8_t>(g.Data3 >> 8),  static_cast<std::uint8_t>(g.Data3),
          g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]};
}

// Hyphens follow the 4th, 6th, 8th and 10th value byte.
constexpr bool HyphenAfter(std::size_t byte) { return byte == 3 || byte == 5 || byte == 7 || byte == 9; }
// 32 hex digits plus 4 hyphens.
constexpr std::size_t kBareLength = 36;

std::u16string Format(const GUID& g, const char* digits) {
  std::u16string text;
  const auto bytes = TextOrder(g);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Each byte gives two digits, high nibble first; the digit set passed in decides upper or
    // lower case.
    text += static_cast<char16_t>(digits[bytes[i] >> 4]);
    text += static_cast<char16_t>(digits[bytes[i] & 15]);
    if (HyphenAfter(i)) text += u'-';
  }
  return text;
}

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (exactly).
std::optional<GUID> ParseBare(std::u16string_view text) {
  // Checking the length first keeps every text[pos] read in range, since 16 byte pairs plus 4
  // hyphens are exactly 36 units.
  if (text.size() != kBareLength) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  std::size_t pos = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = HexValue(text[pos]);
    const int low = HexValue(text[pos + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    pos += 2;
    if (HyphenAfter(i) && text[pos++] != u'-') return std::nullopt;
  }
  GUID g{};
  g.Data1 = static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
            static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
  g.Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
  g.Data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
  return g;
}

std::optional<GUID> ParseBraced(std::u16string_view text) {
  // The braced form must be exactly 38 units; whitespace or the bare form is rejected.
  if (text.size() != kBareLength + 2 || text.front() != u'{' || text.back() != u'}') return std::nullopt;
  return ParseBare(text.substr(1, kBareLength));
}

HRESULT FromString(LPCOLESTR text, GUID* out, HRESULT malformed) {
  if (out == nullptr) return E_INVALIDARG;
  // A null string yields GUID_NULL with S_OK. Unparsable text returns the caller's code:
  // CO_E_CLASSSTRING for CLSIDs, E_INVALIDARG for IIDs.
  if (text == nullptr) {
    *out = GUID_NULL;
    return S_OK;
  }
  const auto parsed = ParseBraced(text);
  if (!parsed) return malformed;
  *out = *parsed;
  return S_OK;
}

}  // namespace

void SetUuidRandomSource(RandomSource source) {
  auto& s = Random();
  std::lock_guard guard(s.lock);
  // The assignment is made under the lock so UuidCreate never reads a half-replaced source; an
  // empty source makes UuidCreate use getrandom again.
  s.source = std::move(source);
}

}  // namespace plat

int StringFromGUID2(REFGUID guid, LPOLESTR text, int capacity) {
  const std::u16string braced = u"{" + plat::Format(guid, "0123456789ABCDEF") + u"}";
  // `needed` counts the terminator, 38 + 1 = 39; with a smaller capacity nothing is written and 0
  // is returned.
  const int needed = static_cast<int>(braced.size()) + 1;
  if (text == nullptr || capacity < needed) return 0;
  std::char_traits<char16_t>::copy(text, braced.c_str(), braced.size() + 1);
  return needed;
}

HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid) { return plat::FromString(text, clsid, CO_E_CLASSSTRING); }

HRESULT IIDFromString(LPCOLESTR text, LPIID iid) { return plat::FromString(text, iid, E_INVALIDARG); }

RPC_STATUS UuidCreate(UUID* uuid) {
  if (uuid == nullptr) return RPC_S_INVALID_ARG;
  std::array<std::uint8_t, 16> bytes{};
  {
    auto& s = plat::Random();
    std::lock_guard guard(s.lock);
    if (s.source)
      s.source(bytes);
    else
      plat::SystemRandom(bytes);
  }
  uuid->Data1 = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  uuid->Data2 = static_cast<std::uint16_t>(bytes[4] | bytes[5] << 8);
  // Version 4 in the top nibble of Data3, the variant 10xx in the top bits of Data4[0].
  uuid->Data3 = static_cast<std::uint16_t>(((bytes[6] | bytes[7] << 8) & 0x0FFF) | 0x4000);
  for (int i = 0; i < 8; ++i) uuid->Data4[i] = bytes[8 + i];
  // The top two bits are forced to 10: a random 0xFF becomes 0x3F | 0x80 = 0xBF.
  uuid->Data4[0] = static_cast<std::uint8_t>((uuid->Data4[0] & 0x3F) | 0x80);
  return RPC_S_OK;
}

RPC_STATUS UuidToStringW(const UUID* uuid, RPC_WSTR* text) {
  if (uuid == nullptr || text == nullptr) return RPC_S_INVALID_ARG;
  const std::u16string bare = plat::Format(*uuid, "0123456789abcdef");
  // The bare 36 units plus a terminator; the caller releases them through RpcStringFreeW.
  auto* out = static_cast<WCHAR*>(std::malloc((bare.size() + 1) * sizeof(WCHAR)));
  if (out == nullptr) return RPC_S_OUT_OF_MEMORY;
  std::char_traits<char16_t>::copy(out, bare.c_str(), bare.size() + 1);
  *text = out;
  return RPC_S_OK;
}

RPC_STATUS RpcStringFreeW(RPC_WSTR* text) {
  if (text == nullptr) return RPC_S_INVALID_ARG;
  // The caller's pointer is cleared after freeing so it cannot be freed twice through this call.
  std::free(*text);
  *text = nullptr;
  return RPC_S_OK;
}
