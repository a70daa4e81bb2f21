// The URL query field's writer and the URL result's readers.
#include "reputation/sdk/packet/rpl_url_fields.h"

#include <cstring>

#include "reputation/sdk/base/drel_byte_order.h"
#include "reputation/sdk/packet/rpl_packet_writer.h"

using namespace rpl;

namespace {

// The longest text whose length + 1 still fits a 16-bit prefix.
constexpr std::size_t kLargestText = 0xFFFE;  // its length + 1 must fit 16 bits

// The text's length + 1 as its prefix counts it, or 0 for a text that is absent, empty
// (`optional`) or too long (then `fits` is false).
std::uint32_t PrefixedLength(const char* text, bool optional, bool& fits) {
  // A null text also gives 0; the callers reject a null URL earlier, so only the Host can take
  // this path.
  if (text == nullptr || (optional && text[0] == '\0')) return 0;
  // strnlen stops one byte past the limit, so an over-long text is detected without scanning all
  // of it.
  const std::size_t length = strnlen(text, kLargestText + 1);
  // This is the only place fits changes, so one flag collects the failure of either text.
  if (length > kLargestText) fits = false;
  return static_cast<std::uint32_t>(length + 1);
}

// The whole value's size, or -1 when a text does not fit its prefix.
std::int64_t UrlQuerySize(const char* url, const char* host, std::uint8_t count) {
  bool fits = true;
  const std::uint32_t urlLength = PrefixedLength(url, false, fits);
  const std::uint32_t hostLength = PrefixedLength(host, true, fits);
  if (!fits) return -1;
  // For example, URL "a.b" (urlLength 4) with no Host and 2 addresses gives 2 + 4 + 2 + 0 + 4 + 1
  // + 32 = 45. The sum is 64-bit, so it cannot overflow.
  return 2 + std::int64_t{urlLength} + 2 + hostLength + 4 + 1 + std::int64_t{kAddressSize} * count;
}

// Writes the length prefix, then withTerminator bytes of the text, NUL included.
bool AppendTerminatedText(RPL_Packet& packet, const char* text, std::uint32_t withTerminator) {
  return AppendBe16(packet, static_cast<std::uint16_t>(withTerminator)) && Append(packet, text, static_cast<std::int32_t>(withTerminator));
}

}  // namespace

extern "C" {

int RPL_PacketAddUrlQueryBody(RPL_Packet* packet, const char* url, const char* host, uint32_t flags,
                              uint8_t address_count, const Drel_Addr* addresses) noexcept {
  if (!Valid(packet) || url == nullptr || (address_count != 0 && addresses == nullptr)) return 0;
  bool fits = true;
  const std::uint32_t urlLength = PrefixedLength(url, false, fits);
  const std::uint32_t hostLength = PrefixedLength(host, true, fits);
  if (!fits) return 0;
  if (!AppendTerminatedText(*packet, url, urlLength)) return 0;
  // An absent or empty Host is written as its zero prefix alone.
  if (hostLength == 0 ? !AppendBe16(*packet, 0) : !AppendTerminatedText(*packet, host, hostLength)) return 0;
  if (!AppendBe32(*packet, flags) || !Append(*packet, &address_count, sizeof address_count)) return 0;
  // The index has the same 8-bit type as the count, so at most 255 addresses are written.
  for (std::uint8_t i = 0; i < address_count; ++i) {
    unsigned char bytes[kAddressSize];
    AddressBytes(addresses[i], bytes);
    if (!Append(*packet, bytes, sizeof bytes)) return 0;
  }
  return 1;
}

int RPL_PacketAddUrlQueryField(RPL_Packet* packet, uint32_t tag, const char* url, const char* host, uint32_t flags,
                               uint8_t address_count, const Drel_Addr* addresses) noexcept {
  if (url == nullptr || (address_count != 0 && addresses == nullptr)) return 0;
  // The size is computed before anything is written, so an oversized value is refused here
  // whatever the packet's mode is.
  const std::int64_t size = UrlQuerySize(url, host, address_count);
  if (size < 0 || size > RPL_MAX_VALUE_LENGTH) return 0;
  return AddField(packet, tag, static_cast<std::int32_t>(size), [&](RPL_Packet& p) {
    return RPL_PacketAddUrlQueryBody(&p, url, host, flags, address_count, addresses) == 1;
  });
}

int RPL_PacketReadU16List(RPL_Packet* packet, uint32_t* count, uint16_t* out_values) noexcept {
  // The whole list must be present before anything is consumed. With total 5 and *count 3, the
  // count word and 3 values are read, the last 4 bytes are skipped and *count becomes 3.
  if (!Valid(packet) || count == nullptr || *count == 0 || out_values == nullptr) return 0;
  std::int32_t unread = 0;
  // The packet is already known valid, so the result is not checked.
  RPL_PacketGetLength(packet, &unread);
  if (unread < 2) return 0;
  const std::uint16_t total = drel::LoadBe16(RPL_PacketGetCurrent(packet));
  if (unread - 2 < 2 * std::int32_t{total}) return 0;
  RPL_PacketReadData(packet, nullptr, 2);
  const std::uint32_t kept = total < *count ? total : *count;
  for (std::uint32_t i = 0; i < kept; ++i) RPL_PacketReadU16(packet, &out_values[i]);
  if (total > kept) RPL_PacketReadData(packet, nullptr, static_cast<std::int32_t>(2 * (total - kept)));
  *count = kept;
  return 1;
}

int RPL_PacketReadUrlResult(RPL_Packet* packet, uint16_t* out_reputation, uint32_t* out_flags, uint32_t* count,
                            uint16_t* out_categories) noexcept {
  if (!Valid(packet) || out_reputation == nullptr || out_flags == nullptr || count == nullptr || *count == 0 ||
      out_categories == nullptr)
    return 0;
  // The parts are read in order and the first failure stops the rest; parts already read stay
  // consumed.
  return RPL_PacketReadU16(packet, out_reputation) == 1 && RPL_PacketReadU32(packet, out_flags) == 1 &&
                 RPL_PacketReadU16List(packet, count, out_categories) == 1
             ? 1
             : 0;
}

}  // extern "C"
