// The sender's fields of a message query and the domain-label helpers behind them.
#include <cstring>

#include "reputation/sdk/packet/rpl_message_fields.h"
#include "reputation/sdk/packet/rpl_packet_record.h"
#include "reputation/sdk/packet/sq_registrable_suffixes.h"

namespace {

constexpr char kAt = '@';

// The offset of the suffix made of the last n labels of `length` characters, or -1: the scan
// counts dots from the end and never looks at the first character.
std::ptrdiff_t LastLabelsOffset(const char* text, std::size_t length, int n) {
  int dots = 0;
  for (std::size_t i = length; i > 1; --i) {
    if (text[i - 1] == '.' && ++dots == n) return static_cast<std::ptrdiff_t>(i);
  }
  if (dots == n - 1 && (length == 0 || text[0] != '.')) return 0;
  return -1;
}

// The registrable part of a domain of `length` characters: its offset.
std::size_t RegistrableOffset(const char* domain, std::size_t length) {
  constexpr int kLabels = 3;
  if (length < kLabels) return 0;
  const std::ptrdiff_t three = LastLabelsOffset(domain, length, kLabels);
  if (three < 0) return 0;
  const std::ptrdiff_t two = LastLabelsOffset(domain, length, kLabels - 1);
  // The suffix is a terminated text only when the domain is; compare a copy of it.
  const std::size_t suffixLength = length - static_cast<std::size_t>(two);
  char suffix[256];
  if (suffixLength >= sizeof suffix) return static_cast<std::size_t>(two);
  std::memcpy(suffix, domain + two, suffixLength);
  suffix[suffixLength] = '\0';
  return static_cast<std::size_t>(
      sq_str_bsearch(sq_registrable_suffixes, SQ_REGISTRABLE_SUFFIX_COUNT, suffix) == 1 ? three : two);
}

}  // namespace

extern "C" {

int sq_str_bsearch(const char* const* sorted, size_t rows, const char* text) noexcept {
  if (sorted == nullptr || text == nullptr) return 0;
  std::size_t low = 0;
  std::size_t high = rows;
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    const int order = std::strcmp(text, sorted[middle]);
    if (order == 0) return 1;
    if (order < 0)
      high = middle;
    else
      low = middle + 1;
  }
  return 0;
}

const char* sq_domain_last_labels(const char* text, int n) noexcept {
  if (text == nullptr) return nullptr;
  const std::ptrdiff_t offset = LastLabelsOffset(text, std::strlen(text), n);
  return offset < 0 ? nullptr : text + offset;
}

const char* sq_domain_next_level(const char* host, uint32_t url_flags) noexcept {
  if (host == nullptr || (url_flags & SQ_URL_IP_HOST) != 0) return nullptr;
  const char* dot = std::strchr(host, '.');
  return dot != nullptr ? dot + 1 : nullptr;
}

int RPL_PacketAddDomainFields(RPL_Packet* packet, const char* domain, uint32_t length) noexcept {
  if (!rpl::Valid(packet) || domain == nullptr) return 0;
  const std::size_t measured = strnlen(domain, length);
  const std::size_t registrable = RegistrableOffset(domain, measured);
  return RPL_PacketAddHash64Field(packet, RPL_FIELD_REGISTRABLE_DOMAIN, domain + registrable,
                                  static_cast<std::int32_t>(measured - registrable)) == 1 &&
                 RPL_PacketAddHash64Field(packet, RPL_FIELD_SENDER_DOMAIN, domain,
                                          static_cast<std::int32_t>(measured)) == 1
             ? 1
             : 0;
}

int RPL_PacketAddMailAddressFields(RPL_Packet* packet, const char* address, uint32_t length) noexcept {
  if (!rpl::Valid(packet) || address == nullptr) return 0;
  if (const void* at = std::memchr(address, kAt, length)) {
    const auto afterAt = static_cast<std::uint32_t>(static_cast<const char*>(at) - address) + 1;
    if (RPL_PacketAddDomainFields(packet, address + afterAt, length - afterAt) != 1) return 0;
  }
  return RPL_PacketAddHash64Field(packet, RPL_FIELD_SENDER, address, static_cast<std::int32_t>(length));
}

}  // extern "C"
