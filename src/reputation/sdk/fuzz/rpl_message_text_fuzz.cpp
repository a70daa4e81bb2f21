// Scans arbitrary text for URLs and writes it as a message's fields: the scan keeps to the
// text's length (a NUL ends it early), every URL it keeps is a piece of the text, and the
// message writer leaves a packet whose fields fit it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "reputation/sdk/packet/rpl_message_fields.h"
#include "reputation/sdk/packet/rpl_packet_owner.h"
#include "reputation/sdk/packet/rpl_urllist.h"

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

struct ListDeleter {
  void operator()(rpl_urllist* list) const { rpl_urllist_destroy(list); }
};
struct IterDeleter {
  void operator()(rpl_urllist_iter* iter) const { rpl_urllist_iter_destroy(iter); }
};

void ScanUrls(const char* text, std::uint32_t length, std::uint32_t maximum, std::int32_t budget) {
  std::unique_ptr<rpl_urllist, ListDeleter> list(rpl_urllist_create());
  if (!list) return;
  rpl_urllist_extract(list.get(), text, length, maximum, budget);
  Check(maximum == 0 || rpl_urllist_count(list.get()) <= maximum);
  Check(budget < 0 || rpl_urllist_total_length(list.get()) <= static_cast<std::uint32_t>(budget));
  std::unique_ptr<rpl_urllist_iter, IterDeleter> iter(rpl_urllist_iter_create(list.get()));
  const std::string_view whole(text, length);
  std::uint32_t urlLength = 0;
  while (const char* url = rpl_urllist_iter_next(iter.get(), &urlLength)) {
    Check(urlLength > 0 && urlLength <= RPL_URLLIST_MAX_URL && url[urlLength] == '\0');
    Check(whole.find(std::string_view(url, urlLength)) != std::string_view::npos);
  }
}

// The packet's bytes are fields whose lengths add up to its length.
void CheckFields(RPL_Packet* packet) {
  const unsigned char* bytes = nullptr;
  std::int32_t length = 0;
  Check(RPL_PacketGetWhole(packet, &bytes, &length) == 1);
  std::int32_t at = 0;
  while (at < length) {
    Check(length - at >= 4 && (bytes[at] & 0x80) != 0);
    at += 4 + ((bytes[at] & 0x7F) << 8 | bytes[at + 1]);
  }
  Check(at == length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > (1 << 20)) return 0;
  const std::uint32_t maximum = data[0] % 4 == 0 ? 0 : data[0] % 16;
  const std::int32_t budget = data[1] < 128 ? -1 : data[1] * 4;
  const auto* text = reinterpret_cast<const char*>(data + 2);
  const auto length = static_cast<std::uint32_t>(size - 2);
  ScanUrls(text, length, maximum, budget);

  RPL_Packet* created = nullptr;
  if (RPL_PacketInit(&created) != 1) return 0;
  const rpl::OwnedPacket packet(created);
  RPL_PacketSetLengthFlag(created, 1);
  if (RPL_PacketAddMessage(created, text, length, static_cast<std::int32_t>(maximum) + 1, budget) == 1)
    CheckFields(created);
  return 0;
}
