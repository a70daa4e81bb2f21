// The body fields of a message query: its length, its fingerprints and a choice of its URLs.
#include <algorithm>
#include <memory>
#include <vector>

#include "reputation/sdk/base/drel_buffer.h"
#include "reputation/sdk/base/drel_byte_order.h"
#include "reputation/sdk/base/drel_random.h"
#include "reputation/sdk/crypto/winnow.h"
#include "reputation/sdk/packet/rpl_message_fields.h"
#include "reputation/sdk/packet/rpl_packet_record.h"
#include "reputation/sdk/packet/rpl_urllist.h"

namespace {

// These deleters let unique_ptr free the C objects on every return path, including the early ones.
struct WinnowDocumentDeleter {
  void operator()(winnow_document* document) const noexcept { winnow_document_destroy(document); }
};
struct UrlListDeleter {
  void operator()(rpl_urllist* list) const noexcept { rpl_urllist_destroy(list); }
};
struct UrlIterDeleter {
  void operator()(rpl_urllist_iter* iter) const noexcept { rpl_urllist_iter_destroy(iter); }
};

// Field 4's value is counted by the field's 15-bit length: its 2-byte prefix and the URLs.
constexpr std::uint32_t kUrlFieldRoom = RPL_MAX_VALUE_LENGTH - 2;

// The body's fingerprints with their legends, in slot order; false when fingerprinting fails.
bool Fingerprints(const char* body, std::uint32_t length, std::vector<sq_fingerprint_pair>& out) {
  std::unique_ptr<winnow_document, WinnowDocumentDeleter> document(winnow_document_from_text(body, length));
  // A nonzero result from winnow_fingerprint means the fingerprinting failed.
  if (!document || winnow_fingerprint(document.get(), RPL_BODY_WINDOW, RPL_BODY_SHINGLE, winnow_md5_hash) != 0)
    return false;
  // push_back can throw, and these functions are noexcept, so the exception becomes a false
  // result.
  try {
    for (std::uint32_t slot = 0; slot < winnow_slot_count(document.get()); ++slot) {
      const std::uint64_t fingerprint = winnow_fingerprint_at(document.get(), slot);
      // A zero fingerprint ends the list; slots after it are not read.
      if (fingerprint == 0) break;
      out.push_back({fingerprint, winnow_legend_at(document.get(), slot)});
    }
  } catch (...) {
    return false;
  }
  return true;
}

// Field 3: a count and the legends of the smallest fingerprints, each legend once.
bool WriteFingerprintField(RPL_Packet* packet, std::vector<sq_fingerprint_pair>& pairs) {
  // Sorting in ascending order puts the smallest fingerprints first, so the cap below keeps those.
  std::sort(pairs.begin(), pairs.end(),
            [](const sq_fingerprint_pair& a, const sq_fingerprint_pair& b) { return sq_fingerprint_compare(&a, &b) < 0; });
  if (RPL_PacketFieldOpen(packet, RPL_FIELD_BODY_FINGERPRINTS) != 1 || RPL_PacketCountedListBegin(packet) != 1)
    return false;
  // Holds the legends already written; its size is the cap on the field's entries.
  std::uint64_t sent[RPL_BODY_MAX_FINGERPRINTS];
  std::size_t count = 0;
  for (const sq_fingerprint_pair& pair : pairs) {
    if (count == RPL_BODY_MAX_FINGERPRINTS) break;
    // A repeated legend is skipped and does not count toward the cap.
    if (std::find(sent, sent + count, pair.legend) != sent + count) continue;
    unsigned char bytes[8];
    // The high word goes first, so legend 0x0102030405060708 is written as bytes 01 through 08.
    drel::StoreBe32(bytes, static_cast<std::uint32_t>(pair.legend >> 32));
    drel::StoreBe32(bytes + 4, static_cast<std::uint32_t>(pair.legend));
    if (RPL_PacketCountedListAddU64(packet, bytes) != 1) return false;
    sent[count++] = pair.legend;
  }
  return RPL_PacketCountedListEnd(packet) == 1 && RPL_PacketFieldClose(packet) == 1;
}

// The indexes of the URLs field 4 carries: all in order below the limit, else `limit`
// drawn without repetition.
std::vector<std::uint32_t> ChooseUrls(std::uint32_t found, std::uint32_t limit) {
  std::vector<std::uint32_t> indexes(found);
  for (std::uint32_t i = 0; i < found; ++i) indexes[i] = i;
  // With found equal to limit, every index is still drawn, but in random order.
  if (found < limit) return indexes;
  std::vector<std::uint32_t> chosen;
  chosen.reserve(limit);
  drel::RandomSource& random = drel::GetRandomSource();
  // Since found is at least limit here, remaining stays above zero until limit indexes are chosen.
  for (std::uint32_t remaining = found; chosen.size() < limit; --remaining) {
    // A partial shuffle: the picked slot takes the last remaining index, so no index is drawn
    // twice. For example, with 5 found and a limit of 2, the first draw is taken modulo 5 and the
    // second modulo 4.
    const std::uint32_t pick = random.Bits15() % remaining;
    chosen.push_back(indexes[pick]);
    indexes[pick] = indexes[remaining - 1];
  }
  return chosen;
}

// The chosen URLs, each with its terminator, as long as the field's length can count them.
bool CollectUrls(rpl_urllist* list, std::uint32_t limit, Drel_Buffer* buffer) {
  std::unique_ptr<rpl_urllist_iter, UrlIterDeleter> iter(rpl_urllist_iter_create(list));
  if (!iter) return false;
  std::uint32_t used = 0;
  for (std::uint32_t index : ChooseUrls(rpl_urllist_count(list), limit)) {
    std::uint32_t length = 0;
    const char* url = rpl_urllist_iter_at(iter.get(), &length, index);
    if (url == nullptr) return false;
    // Each URL takes its length plus one for the terminator. The first URL that would not fit ends
    // the collection, even if a later chosen URL is shorter.
    if (used + length + 1 > kUrlFieldRoom) break;
    if (Drel_BufferAddData(buffer, url, static_cast<std::int32_t>(length) + 1) != 1) return false;
    used += length + 1;
  }
  return true;
}

}  // namespace

extern "C" {

int sq_fingerprint_compare(const void* a, const void* b) noexcept {
  const std::uint64_t first = static_cast<const sq_fingerprint_pair*>(a)->fingerprint;
  const std::uint64_t second = static_cast<const sq_fingerprint_pair*>(b)->fingerprint;
  // The function compares rather than subtracts, because the difference of two 64-bit values does
  // not fit in an int.
  return first < second ? -1 : first > second ? 1 : 0;
}

int RPL_PacketAddUrlListField(RPL_Packet* packet, const char* text, uint32_t length, int32_t url_limit,
                              int32_t url_budget) noexcept {
  // A non-positive limit gives 0. A caller that wants no URL field passes 0 to
  // RPL_PacketAddMessageBody instead.
  if (!rpl::Valid(packet) || text == nullptr || url_limit <= 0) return 0;
  std::unique_ptr<rpl_urllist, UrlListDeleter> list(rpl_urllist_create());
  Drel_Buffer* created = nullptr;
  if (!list || Drel_BufferCreate(&created) != 1) return 0;
  const rpl::OwnedBuffer buffer(created);
  bool collected = false;
  // At most RPL_BODY_MAX_URLS URLs are extracted, and url_budget is passed through unchanged.
  if (rpl_urllist_extract(list.get(), text, length, RPL_BODY_MAX_URLS, url_budget) == RPL_URLLIST_OK) {
    try {
      collected = CollectUrls(list.get(), static_cast<std::uint32_t>(url_limit), buffer.get());
    } catch (...) {
      collected = false;
    }
  }
  // A failed scan or choice sends no URL.
  if (!collected) Drel_BufferClean(buffer.get());
  const std::int32_t size = Drel_BufferUnreadDataLen(buffer.get());
  // The empty literal gives a non-null pointer when there are no bytes.
  const char* bytes = size > 0 ? reinterpret_cast<const char*>(buffer_current(buffer.get())) : "";
  return RPL_PacketAddString16Field(packet, RPL_FIELD_BODY_URLS, bytes, size);
}

int RPL_PacketAddMessageBody(RPL_Packet* packet, const char* body, uint32_t length, int32_t url_limit,
                             int32_t url_budget) noexcept {
  if (!rpl::Valid(packet) || body == nullptr || length == 0) return 0;
  // Fields go in this order: length, fingerprints, URLs. A failing step returns 0 and leaves the
  // fields already written in the packet.
  if (RPL_PacketAddU32Field(packet, RPL_FIELD_BODY_LENGTH, length) != 1) return 0;
  std::vector<sq_fingerprint_pair> pairs;
  if (!Fingerprints(body, length, pairs)) return 0;
  if (!WriteFingerprintField(packet, pairs)) return 0;
  // A URL limit of 0 means no URL field is written, and the call gives 1.
  return url_limit == 0 ? 1 : RPL_PacketAddUrlListField(packet, body, length, url_limit, url_budget);
}

}  // extern "C"
