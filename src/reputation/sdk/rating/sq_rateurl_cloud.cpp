// The cloud lookup of a URL rating: the unrated URLs served from the result cache when it can,
// the others asked in one query, and the answer applied to the entries it was asked for.
#include <cstring>
#include <vector>

#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/api/sq_handle_registry.h"
#include "reputation/sdk/base/drel_byte_order.h"
#include "reputation/sdk/base/sdk_alloc.h"
#include "reputation/sdk/crypto/drel_md5.h"
#include "reputation/sdk/database/sq_db_lookup.h"
#include "reputation/sdk/packet/rpl_packet_owner.h"
#include "reputation/sdk/packet/rpl_url_fields.h"
#include "reputation/sdk/rating/sq_rateurl.h"
#include "reputation/sdk/rating/sq_sqcache.h"
#include "reputation/sdk/url/sq_url_format.h"
#include "reputation/sdk/url/sq_url_record.h"
#include "reputation/sdk/url/sq_url_sqcache.h"

using namespace sqsdk;

namespace {

// Decides whether a URL rating needs the cloud, asks it about the base URL and the unrated
// embedded URLs that the result cache cannot answer, and applies the answer. _state_check_sq gates
// the lookup, and _state_sq_lookup walks the entries through UrlCheckCache. On the first miss it
// builds the packet with sq_setup_urlreq_header, then appends each miss with AddUrlField and
// records it in session->asked. When the answer arrives, _sq_callback runs ReadUrlAnswer, which
// hands the nth URL result to asked[n]. It then drops outstanding and requeues the session, and
// _state_sq_response turns session->status into the task result. Because the answer is matched by
// position, asked must be complete before the packet is sent, and nothing may change it until the
// callback has read the answer.
constexpr std::uint32_t kUrlQueryField = 24;
constexpr std::uint32_t kUrlSessionIdField = 22;
constexpr std::uint32_t kUrlCategorySetField = 23;
constexpr std::uint32_t kUrlQueryTextField = 26;
constexpr std::uint32_t kUrlEmptyField29 = 29;
constexpr std::uint32_t kUrlDirectHitsField = 30;
constexpr std::uint32_t kUrlIndirectHitsField = 31;
constexpr std::int32_t kUrlResultField = 12;
constexpr std::int32_t kUrlCodeField = 13;
constexpr std::int32_t kUrlCacheableField = 14;
constexpr std::int32_t kUrlGroupHeader = -1;
constexpr std::uint32_t kUrlBaseRequestFlag = 0x10000;
constexpr std::uint32_t kUrlRequestClearedFlags = 0x7D7;
constexpr std::uint32_t kUrlRequestEmbeddedFlag = 0x40;
constexpr std::uint32_t kUrlRequestAlwaysFlag = 0x200000;
constexpr int kUrlThrottleType = 5;
constexpr std::uint32_t kUrlResultCategoryRoom = 64;

// The base entry needs the cloud: no result, the database asks for it, or the database knows
// it without a reputation.
bool UrlBaseNeedsAsking(const sq_url_session_entry& base) {
  // The database case covers an entry the database found but left with an unknown reputation; any
  // entry carrying the query flag is asked whatever its origin.
  return base.origin == SQ_FOUNDBY_NONE || (base.attributes.resultFlags & kUrlResultQuerySq) != 0 ||
         (base.origin == kFoundByDatabase && base.attributes.reputation == SQ_REPUTATION_UNKNOWN);
}

// The URL's full text, or null when memory is short.
std::unique_ptr<char[]> UrlFullText(const sq_url* url) {
  // The length comes from UrlTextLength, so the formatted text fits the buffer it is written into.
  const std::size_t size = UrlTextLength(url);
  auto bytes = drel::MakeBytesNoThrow(size);
  if (!bytes) return nullptr;
  std::unique_ptr<char[]> text(reinterpret_cast<char*>(bytes.release()));
  // If formatting writes nothing, the caller still gets an empty string rather than uninitialised
  // bytes.
  text[0] = '\0';
  sq_url_format(url, text.get(), size, kUrlFullText, -1, -1);
  return text;
}

// kRefresh is a hit that is stale and due for refresh: the entry takes the cached data, but the
// caller still sends it to the cloud.
enum class UrlCacheOutcome { kMiss, kHit, kRefresh };

// Looks the entry up in the result cache (by its key, then by the URL's parents) and applies a
// hit to it.
UrlCacheOutcome UrlCheckCache(sq_url_session& session, sq_url_session_entry& entry, const char* text,
                        std::uint32_t& direct, std::uint32_t& indirect, const FlowTrace& trace) {
  // SQ_RATE_SKIP_CACHE makes every entry a miss, so every walked entry goes into the query.
  sq_handle* handle = session.handle;
  if ((session.flags & SQ_RATE_SKIP_CACHE) != 0) {
    SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Not checked in cache (SQ_RATE_SKIP_CACHE is on).");
    return UrlCacheOutcome::kMiss;
  }
  // entry.key is set only here, and only when the cache is not skipped; ApplyUrlResult stores the
  // cloud answer under this key, and it does so under the same condition.
  Drel_Md5String(text, entry.key, sizeof entry.key);
  sq_attributes attributes;
  sq_categories categories;
  int stale = 0;
  int refreshDue = 0;
  bool directHit = false;
  // The lookup by the hashed key comes first; the URL search runs only when it fails, and a hit in
  // either fills attributes, categories and the two stale markers.
  if (sq_sqcache_get(handle, entry.key, &attributes, &categories, &stale, &refreshDue) == 0) {
    SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Direct Cache Hit");
    directHit = true;
  } else if (sq_sqcache_urlsearch(handle, entry.url, &attributes, &categories, &stale, &refreshDue) == 0) {
    SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Indirect Cache Hit");
  } else {
    return UrlCacheOutcome::kMiss;
  }
  SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Found in cache, updating entry with cached information ");
  // The origin marks staleness by refreshDue alone, so a hit that is due for refresh but not stale
  // is recorded as SQ_FOUNDBY_SQCACHE_STALE and still counted as a hit.
  _url_session_entry_update(&entry, &categories, &attributes,
                            refreshDue != 0 ? SQ_FOUNDBY_SQCACHE_STALE : SQ_FOUNDBY_SQCACHE);
  // A refresh returns before the counters are touched, so an entry that is sent to the cloud is
  // never also counted as a cache hit.
  if (stale != 0 && refreshDue != 0) return UrlCacheOutcome::kRefresh;
  SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "%s", directHit ? "Direct URL cache hit" : "Indirect URL cache hit");
  // Adds to the caller's totals; _state_sq_lookup reports them through
  // sq_statistics_add_url_cache_hits.
  ++(directHit ? direct : indirect);
  return UrlCacheOutcome::kHit;
}

// Appends the URL query field of the entry.
bool AddUrlField(sq_url_session& session, RPL_Packet* packet, const sq_url_session_entry& entry, const char* text,
                 const FlowTrace& trace) {
  // Only the base entry carries the session's addresses (given by the caller or found by DNS) and
  // the base request flag; embedded entries go with none.
  const bool isBase = &entry == session.base;
  const std::uint32_t count = isBase ? session.addressCount : 0;
  const Drel_Addr* addresses = isBase ? session.addresses : nullptr;
  SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Building SQ: URLREQ: url:'%s', flags:%d, ips:%d (%p)", text, isBase ? 0 : 1,
                static_cast<int>(count), static_cast<const void*>(addresses));
  int usable = 0;
  // Any answer other than 1 aborts the field, and the caller then ends the lookup with an
  // exception.
  if (sq_url_raw_usable(entry.url, &usable) != 1) {
    SQ_FLOW_TRACE(trace, SQ_LOG_ERROR, "Cannot establish whether to send raw or normalized URL");
    return false;
  }
  const char* sent = usable != 0 ? entry.url->RawUrl() : text;
  // The base flag survives the mask, since 0x10000 & 0x7D7 is 0. The mask also clears 0x40 from
  // the session flags, so that bit is present only when the next line sets it.
  std::uint32_t flags = (session.flags | (isBase ? kUrlBaseRequestFlag : 0)) & ~kUrlRequestClearedFlags;
  if (session.embeddedDropped == 0) flags |= kUrlRequestEmbeddedFlag;
  flags |= kUrlRequestAlwaysFlag;
  // The host header goes with whichever URL text is sent, whether that is the raw URL or the
  // normalized full text.
  if (RPL_PacketAddUrlQueryField(packet, kUrlQueryField, sent, entry.url->HostHeader(), flags,
                                 static_cast<std::uint8_t>(count), addresses) != 1) {
    SQ_FLOW_TRACE(trace, SQ_LOG_ERROR, "Unable to populate url on network query");
    return false;
  }
  return true;
}

// Keeps a copy of the finished query in the session (none when memory is short).
void KeepUrlQuery(sq_url_session& session, RPL_Packet* packet) {
  std::int32_t length = 0;
  // On any failure the session keeps whatever query it held before, and the send goes ahead
  // without a stored copy.
  if (RPL_PacketGetLength(packet, &length) != 1 || length <= 0) return;
  auto copy = drel::MakeBytesNoThrow(static_cast<std::size_t>(length));
  if (!copy || RPL_PacketCopyOut(packet, copy.get(), &length) != 1) return;
  session.query = std::move(copy);
  session.queryLength = static_cast<std::uint32_t>(length);
}

// One URL result of the answer while it is read.
struct PendingUrlResult {
  // Null drops the result, either because no URL was asked for this position or because its value
  // could not be read.
  sq_url_session_entry* entry = nullptr;
  bool started = false;  // a URL result was read
  // Filled by ReadUrlResultValue, then added to by the code and cacheable fields that follow it in
  // the answer.
  sq_attributes attributes;
  sq_categories categories;

  // Worth applying: a known reputation, a code, a category or result flags.
  bool Meaningful() const {
    // An all-empty result is dropped rather than overwriting the entry with nothing.
    return attributes.reputation != SQ_REPUTATION_UNKNOWN || attributes.code[0] != '\0' || categories.count > 0 ||
           attributes.resultFlags != 0;
  }
};

// Called when the next URL result starts and once after the last field, so each result is applied
// only after its code and cacheable fields have been read.
void ApplyUrlResult(sq_url_session& session, PendingUrlResult& pending, const FlowTrace& trace, bool traceCacheFailure) {
  if (pending.entry == nullptr || !pending.Meaningful()) return;
  sq_handle* handle = session.handle;
  _url_session_entry_update(pending.entry, &pending.categories, &pending.attributes, SQ_FOUNDBY_CLOUD);
  if ((session.flags & SQ_RATE_SKIP_CACHE) != 0) {
    SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Skipping cache updated (SQ_RATE_SKIP_CACHE is on).");
    return;
  }
  // The final call passes false, so a cache failure for the last result is not traced; the entry
  // itself has already been updated either way.
  if (_sq_add_sqcache_cacheable_or_entry_url(handle, pending.entry->key, &pending.attributes, &pending.categories) !=
          0 &&
      traceCacheFailure)
    SQ_FLOW_TRACE(trace, SQ_LOG_ERROR, "Failed to add URL entry to cache.");
}

// Reads a URL result value within its length: reputation, result flags, categories.
bool ReadUrlResultValue(sq_handle* handle, const unsigned char* value, std::int32_t length, PendingUrlResult& pending) {
  // The layout is a big-endian 16-bit signed reputation, 32-bit flags, a 16-bit category count,
  // then two bytes per category.
  if (length < 8) return false;
  const auto reputation = static_cast<std::int16_t>(drel::LoadBe16(value));
  const std::uint32_t flags = drel::LoadBe32(value + 2);
  const std::uint32_t count = drel::LoadBe16(value + 6);
  // For example, length 12 allows 2 categories (8 + 4). A count of 3 needs 14 bytes and is
  // rejected. The arithmetic is done in 64 bits, so a large count cannot wrap.
  if (8 + 2 * static_cast<std::int64_t>(count) > length) return false;
  // The reset clears the code and the cacheable URL of the previous result, so fields from one
  // result never leak into the next.
  pending.attributes = sq_attributes{};
  pending.attributes.reputation = reputation;
  pending.attributes.reputationSource = 1;
  pending.attributes.resultFlags = flags;
  SQ_CategoriesCategoryRemoveAll(handle, &pending.categories);
  // Only the first 64 categories are added; the length check above still accounts for all of them.
  for (std::uint32_t i = 0; i < count && i < kUrlResultCategoryRoom; ++i)
    sq_categories_add_category(handle, &pending.categories, drel::LoadBe16(value + 8 + 2 * i));
  return true;
}

// A code value: a length byte and up to two characters kept.
void ReadUrlCode(const unsigned char* value, std::int32_t length, sq_attributes& attributes) {
  // value[0] is the length of the text, and the byte plus the text must fit in the field;
  // otherwise the code is left unchanged.
  if (length < 1 || 1 + static_cast<std::int32_t>(value[0]) > length) return;
  // A longer code is cut to what the buffer holds, and the terminator is always written inside the
  // buffer.
  const std::size_t kept = std::min<std::size_t>(value[0], kCodeSize - 1);
  std::memcpy(attributes.code, value + 1, kept);
  attributes.code[kept] = '\0';
}

// Reads the answer's fields into the entries asked; false when a cacheable URL could not be
// read (the pending result is then dropped).
bool ReadUrlAnswer(sq_url_session& session, RPL_Packet* response, const FlowTrace& trace) {
  sq_handle* handle = session.handle;
  PendingUrlResult pending;
  // Results are matched by order: the nth URL result belongs to session.asked[n]. With two entries
  // asked, a third result finds no entry and is ignored.
  std::size_t next = 0;  // the asked entry the next URL result belongs to
  std::int32_t group = kUrlGroupHeader;
  std::int32_t tag = kUrlGroupHeader;
  std::int32_t length = 0;
  while (RPL_PacketNextField(response, &group, &tag, &length) == 1) {
    // Group headers carry no value of their own, so nothing is read past them.
    if (tag == kUrlGroupHeader) continue;
    std::int32_t remaining = 0;
    // A field whose value does not fit in what is left of the packet ends the read; the pending
    // result is still applied after the loop.
    if (length < 0 || RPL_PacketGetLength(response, &remaining) != 1 || remaining < length) break;
    // Points at the value without consuming it; the read at the bottom of the loop moves past it
    // once the field is handled.
    const unsigned char* value = RPL_PacketGetCurrent(response);
    if (tag == kUrlResultField) {
      // A new URL result closes the previous one, so the previous one is applied before pending is
      // overwritten.
      ApplyUrlResult(session, pending, trace, true);
      if (!pending.started)
        SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "%s",
                      session.base->origin == SQ_FOUNDBY_NONE || session.base->origin == kFoundByDatabase ||
                              session.base->origin == SQ_FOUNDBY_SQCACHE_STALE
                          ? "Base is first"
                          : "Embeds are first");
      pending.started = true;
      pending.entry = next < session.asked.size() ? session.asked[next] : nullptr;
      if (pending.entry == nullptr)
        SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Ignoring URL result %d: no URL was asked for it", static_cast<int>(next));
      ++next;
      // A result that cannot be read still takes its position, so the results after it stay
      // matched to the right entries.
      if (!ReadUrlResultValue(handle, value, length, pending)) {
        SQ_FLOW_TRACE(trace, SQ_LOG_ERROR, "Unable to read URL result of length %d", length);
        pending.entry = nullptr;
      }
    } else if (tag == kUrlCodeField) {
      // The code goes to the current result; a code before any URL result is wiped when the first
      // result is read.
      ReadUrlCode(value, length, pending.attributes);
    } else if (tag == kUrlCacheableField) {
      if (!pending.started)
        SQ_FLOW_TRACE(trace, SQ_LOG_ERROR, "RPL_RESULT_CACHEABLE_URL encountered before RPL_RESULT_URLRES");
      // An unreadable cacheable URL ends the read at once: the pending result is not applied and
      // the throttle is not updated.
      if (_sq_extract_cacheable_url(handle, &pending.attributes, value, length) != 0) {
        SQ_FLOW_TRACE(trace, SQ_LOG_ERROR, "Unable to extract RPL_RESULT_CACHEABLE_URL");
        return false;
      }
    } else {
      SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Adding extra field %d (length %d) as custom response field", tag, length);
      // Any other field is kept in session.responses, which the throttle update below reads.
      if (sq_attributes_add_sq_query_field(handle, &session.responses, static_cast<std::uint32_t>(tag), value,
                                           static_cast<std::uint32_t>(length)) != 0)
        SQ_FLOW_TRACE(trace, SQ_LOG_INFO,
                      "Unable to add custom SQ field to response attributes: ftype: %d, length: %d", tag, length);
    }
    // Zero-length fields have nothing to skip over.
    if (length > 0 && RPL_PacketReadData(response, nullptr, length) != 1) break;
  }
  ApplyUrlResult(session, pending, trace, false);
  // Runs after every result has been applied, including when a bad field ended the loop early.
  sq_throttle_update(handle, &session.responses);
  return true;
}

}  // namespace

std::int32_t sq_url_resolved_category_set(sq_handle* handle, std::int32_t set) noexcept {
  // Nothing in this system configures a set for the handle: -3 reads as -1.
  if (set != -3 && set != -1) return set;
  // The guard holds the database read lock while the mapped tables are scanned.
  DatabaseReadGuard reader(handle);
  const sq_database* database = handle->database;
  if (database == nullptr) return -1;
  // Scans from the last table backwards and returns the id of the last table that is present. For
  // tables [A, null], i=2 is skipped and A's id is returned. When no table is present, -1 is
  // returned.
  for (std::uint32_t i = database->mappedCategoryTableCount; i > 0; --i)
    if (database->mappedCategoryTables[i - 1] != nullptr)
      return static_cast<std::int32_t>(database->mappedCategoryTables[i - 1]->id);
  return -1;
}

int sq_statistics_add_url_cache_hits(sq_handle* handle, std::uint32_t direct, std::uint32_t indirect) noexcept {
  // Nothing is recorded when there were no hits.
  if (direct == 0 && indirect == 0) return 0;
  // All other counters are zero-initialised, so they increase by nothing.
  std::uint32_t increments[kHitCounters] = {};
  increments[7] = direct;
  increments[8] = indirect;
  sq_statistics_increment_hit_stats(handle, increments);
  return 0;
}

int sq_url_is_internal_ip(const sq_url* url) noexcept {
  if ((url->flags & SQ_URL_IPV4_HOST) != 0) {
    unsigned char a[4] = {};
    // A host that does not parse as IPv4 is not treated as internal.
    if (Drel_IPStringToBinary(DREL_AF_INET, url->Domain(), a) != 1) return 0;
    // Matches 10/8, 172.16/12, 192.168/16 and 169.254/16, and of loopback only 127.0.0.1. For
    // example, 172.31 gives 31 & 0xF0 = 16 and is internal, while 172.32 gives 32 and is not.
    const bool internal = a[0] == 10 || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168) ||
                          (a[0] == 169 && a[1] == 254) || (a[0] == 127 && a[1] == 0 && a[2] == 0 && a[3] == 1);
    return internal ? 1 : 0;
  }
  // Only this exact spelled-out text matches; any other spelling of the loopback address is not
  // treated as internal.
  if ((url->flags & SQ_URL_IPV6_HOST) != 0) return std::strcmp(url->Domain(), "[0:0:0:0:0:0:0:1]") == 0 ? 1 : 0;
  return 0;
}

int _is_fully_qualified_domain(sq_url_session* session) noexcept {
  sq_handle* handle = session->handle;
  const sq_url* url = session->base->url;
  // Without both a domain and a TLD the domain is never fully qualified.
  if (url->Domain()[0] == '\0' || url->Tld()[0] == '\0') return 0;
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlRating, "domain = %s, tld = %s, url_flags = %x - ", url->Domain(), url->Tld(),
           url->flags);
  int result = 1;
  // IP hosts keep the result of 1. Names are checked against the TLD list when it is usable;
  // otherwise they need at least one dot, so "intranet" gives 0.
  if ((url->flags & SQ_URL_IP_HOST) == 0) {
    // The TLD check takes the database lock itself: it is not held around it.
    if (UrlTldListUsable(handle))
      result = sq_check_tld(handle, url->Tld()) == 1 ? 1 : 0;
    else
      result = std::strchr(url->Domain(), '.') != nullptr ? 1 : 0;
  }
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlRating, "_is_fully_qualified_domain returning %d", result);
  return result;
}

int _sq_extract_cacheable_url(sq_handle* handle, sq_attributes* attributes, const unsigned char* value,
                              std::int32_t length) noexcept {
  // Format errors return 1 and allocation failure returns SQ_NOMEM; ReadUrlAnswer treats any
  // nonzero return as a failed answer.
  if (length <= 0) return TraceFailure(handle, kAreaUrlRating, __func__, "Invalid RPL_RESULT_CACHEABLE_URL length", 1);
  if (length < 2) return TraceFailure(handle, kAreaUrlRating, __func__, "Extraction of CACHEABLE_URL failed", 1);
  // The value is a big-endian 16-bit text length followed by the text itself, and the check below
  // requires both to fit in the field.
  const std::size_t size = drel::LoadBe16(value);
  if (2 + static_cast<std::int64_t>(size) > length)
    return TraceFailure(handle, kAreaUrlRating, __func__, "Extraction of CACHEABLE_URL failed", 1);
  auto bytes = drel::MakeBytesNoThrow(size + 1);
  if (!bytes) return TraceFailure(handle, kAreaUrlRating, __func__, "Cannot allocate memory for cacheable_url string", SQ_NOMEM);
  std::memcpy(bytes.get(), value + 2, size);
  bytes[size] = '\0';
  std::unique_ptr<char[]> text(reinterpret_cast<char*>(bytes.release()));
  // The size is taken from the text up to its first NUL, so the bytes "ab\0cd" with length 5 give
  // size 3.
  attributes->repFrom.size = static_cast<std::uint32_t>(std::strlen(text.get()) + 1);
  // Replaces any cacheable URL already held in these attributes.
  attributes->repFrom.text = std::move(text);
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlRating, "Extracted CACHEABLE_URL (%s)", attributes->repFrom.text.get());
  return 0;
}

int sq_setup_urlreq_header(sq_url_session* session, RPL_Packet** packet, std::uint32_t* out_sequence) noexcept {
  // The caller must pass an empty slot; on any failure the slot stays empty and the partly built
  // packet is freed.
  if (!sq_url_session_valid(session) || packet == nullptr || *packet != nullptr) return 1;
  sq_handle* handle = session->handle;
  const FlowTrace trace{handle, kAreaUrlRating, __func__};
  RPL_Packet* created = nullptr;
  if (RPL_PacketInit(&created) != 1) {
    SQ_FLOW_TRACE(trace, SQ_LOG_ERROR, "Unable to create network query");
    return 1;
  }
  // Frees the packet on every early return; it is released to the caller only when all of the
  // header has been written.
  rpl::OwnedPacket owned(created);
  if (RPL_PacketSetLengthFlag(created, 1) != 1) {
    SQ_FLOW_TRACE(trace, SQ_LOG_ERROR, "Unable to create network query");
    return 1;
  }
  const SqIdentity& identity = handle->identity;
  const char* deviceId = handle->network.deviceId;
  auto shown = [](const char* text) { return text[0] != '\0' ? text : "NULL"; };
  // Empty identity strings are passed to the header writer as null, while the trace prints them as
  // "NULL".
  auto orNull = [](const char* text) { return text[0] != '\0' ? text : nullptr; };
  SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Building SQ: META  : dev:'%s', serial:'%s', client:'%s'", shown(deviceId),
                shown(identity.serial), shown(identity.clientId));
  std::uint32_t sequence = 0;
  // The sequence is taken before anything can fail, so a failed header still uses up a number.
  sq_net_get_next_sequence(handle, &sequence);
  if (RPL_PacketWriteRequestHeader(created, sequence, identity.serial, orNull(deviceId), orNull(identity.clientId),
                                   kSdkVersion, orNull(identity.productName), orNull(identity.productVersion)) != 1) {
    SQ_FLOW_TRACE(trace, SQ_LOG_ERROR, "Unable to populate meta chunk of network query");
    return 1;
  }
  const std::int32_t set = sq_url_resolved_category_set(handle, session->categorySet);
  std::uint32_t direct = 0;
  std::uint32_t indirect = 0;
  // Reading the counters also resets them, so each query reports the hits gathered since the
  // previous query. The hits of the current lookup are added afterwards and go out with the next
  // query.
  if (sq_statistics_get_and_reset_url_cache_hits(handle, &direct, &indirect) != 0) {
    SQ_FLOW_TRACE(trace, SQ_LOG_ERROR, "Unable to obtain URL cache hit stats");
    return 1;
  }
  SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Building SQ: session_id:%u, catset:%d", session->sessionId,
                static_cast<int>(session->categorySet));
  const bool field6 = (session->flags & SQ_RATE_ADD_EMPTY_FIELD6) != 0;
  // The fields are written in a fixed order inside the session's group, and the first write that
  // fails stops the rest.
  const bool written =
      RPL_PacketGroupOpen(created, session->groupTag) == 1 &&
      sq_query_fields_write(created, session->fields.get()) == 1 &&
      (!field6 || RPL_PacketAddEmptyField(created, kEmptyField6) == 1) &&
      RPL_PacketAddU32Field(created, kUrlSessionIdField, session->sessionId) == 1 &&
      RPL_PacketAddU32Field(created, kUrlCategorySetField, static_cast<std::uint32_t>(set)) == 1 &&
      RPL_PacketAddString16Field(created, kUrlQueryTextField, session->queryText,
                                 static_cast<std::int32_t>(std::strlen(session->queryText))) == 1 &&
      RPL_PacketAddEmptyField(created, kUrlEmptyField29) == 1 &&
      RPL_PacketAddU32Field(created, kUrlDirectHitsField, direct) == 1 &&
      RPL_PacketAddU32Field(created, kUrlIndirectHitsField, indirect) == 1;
  if (!written) {
    SQ_FLOW_TRACE(trace, SQ_LOG_ERROR, "Unable to populate header data of network query");
    return 1;
  }
  *out_sequence = sequence;
  *packet = owned.release();
  return 0;
}

int _state_check_sq(sq_task* task) noexcept {
  sq_url_session* session = sq_url_session_of(task);
  // SQ_TASK_SUCCESS sends the task on to the lookup; SQ_TASK_FAIL skips it.
  if (session == nullptr) return SQ_TASK_EXCEPTION;
  const FlowTrace trace = EnterUrlHandler(session, __func__);
  sq_handle* handle = session->handle;
  const sq_url_session_entry& base = *session->base;
  const sq_attributes& attributes = base.attributes;
  if ((session->flags & kUrlSkipCloud) != 0) {
    SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Solvique lookup skip-flag set");
    return TraceHandlerExit(trace, SQ_TASK_FAIL);
  }
  if (handle->network.lookups != kSwitchOn) {
    SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Solvique lookups disabled");
    return TraceHandlerExit(trace, SQ_TASK_FAIL);
  }
  if (sq_database_is_loaded_locked(handle) != 1) {
    SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Skipping Solvique lookup because no database loaded");
    return TraceHandlerExit(trace, SQ_TASK_FAIL);
  }
  const bool querySq = (attributes.resultFlags & kUrlResultQuerySq) != 0;
  if (base.origin == SQ_FOUNDBY_NONE || querySq) {
    // An exact match (valueA nonzero) with the query flag is looked up only while its reputation
    // is unknown; a known reputation overrides the flag.
    if (attributes.valueA != 0 && querySq) {
      if (attributes.reputation == SQ_REPUTATION_UNKNOWN) {
        SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "URL rated by exact match but with rep 15. Do Solvique lookup");
        return TraceHandlerExit(trace, SQ_TASK_SUCCESS);
      }
      SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "URL rated by exact match; ignoring QUERY_SQ flag");
      return TraceHandlerExit(trace, SQ_TASK_FAIL);
    }
    // Internal addresses are never sent to the cloud.
    if (sq_url_is_internal_ip(base.url) != 0) {
      SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Internal IP address, skipping");
      return TraceHandlerExit(trace, SQ_TASK_FAIL);
    }
    if (_is_fully_qualified_domain(session) != 0) {
      SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Do Solvique lookup");
      return TraceHandlerExit(trace, SQ_TASK_SUCCESS);
    }
    const char* domain = base.url->Domain();
    SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Invalid domain (%s), skipping", domain[0] != '\0' ? domain : "NULL");
    return TraceHandlerExit(trace, SQ_TASK_FAIL);
  }
  // An entry rated without the query flag is still looked up while its reputation is unknown.
  if (attributes.reputation == SQ_REPUTATION_UNKNOWN) {
    SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Base URL rated with no QUERY_SQ flag but with rep 15. Do Solvique lookup");
    return TraceHandlerExit(trace, SQ_TASK_SUCCESS);
  }
  SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Base URL rated with no QUERY_SQ flag");
  return TraceHandlerExit(trace, SQ_TASK_FAIL);
}

int _state_sq_lookup(sq_task* task) noexcept {
  sq_url_session* session = sq_url_session_of(task);
  if (session == nullptr) return SQ_TASK_EXCEPTION;
  const FlowTrace trace = EnterUrlHandler(session, __func__);
  sq_handle* handle = session->handle;
  // Skips here return SQ_TASK_SUCCESS rather than SQ_TASK_FAIL, so the task moves on without a
  // query.
  if ((session->flags & kUrlSkipCloud) != 0) {
    SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Skipping Solvique lookup");
    return TraceHandlerExit(trace, SQ_TASK_SUCCESS);
  }
  if (handle->network.lookups != kSwitchOn) {
    SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Network disabed, skipping lookup");
    return TraceHandlerExit(trace, SQ_TASK_SUCCESS);
  }
  std::int32_t unrated = 0;
  // If the count fails, unrated stays 0, and only the base can be asked.
  if (Drel_ListCount(session->unrated, &unrated) != 1)
    SQ_FLOW_TRACE(trace, SQ_LOG_ERROR, "Unable to get size of uncategorized list");
  const bool askBase = UrlBaseNeedsAsking(*session->base);
  if (unrated <= 0 && !askBase) {
    SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "No unrated URLS remaining");
    return TraceHandlerExit(trace, SQ_TASK_SUCCESS);
  }
  // The URLs to look at, taken before the walk: a cache hit moves its entry to the matched
  // list, and the walk must still reach the entries after it.
  std::vector<sq_url_session_entry*> walk;
  try {
    // One slot more than the unrated count leaves room for the base. asked gets the same capacity,
    // so the push_back into it below never reallocates.
    walk.reserve(static_cast<std::size_t>(unrated) + 1);
    // Cleared before any field is added, because the answer is matched against this list by
    // position.
    session->asked.clear();
    session->asked.reserve(walk.capacity());
  } catch (...) {
    SQ_FLOW_TRACE(trace, SQ_LOG_ERROR, "Unable to allocate buffer space");
    return TraceHandlerExit(trace, SQ_TASK_EXCEPTION);
  }
  if (askBase) walk.push_back(session->base);
  // The walk stops at capacity: with 3 unrated and the base asked, it holds the base and 3
  // entries; without the base, up to 4 list entries.
  for (sq_url_session_entry* entry = _url_list_first(session->unrated); entry != nullptr && walk.size() < walk.capacity();
       entry = _url_list_next(session->unrated, entry))
    walk.push_back(entry);

  std::uint32_t direct = 0;
  std::uint32_t indirect = 0;
  RPL_Packet* built = nullptr;
  std::uint32_t sequence = 0;
  int result = SQ_TASK_SUCCESS;
  for (sq_url_session_entry* entry : walk) {
    auto text = UrlFullText(entry->url);
    if (!text) {
      SQ_FLOW_TRACE(trace, SQ_LOG_ERROR, "Unable to allocate buffer space");
      result = SQ_TASK_EXCEPTION;
      break;
    }
    SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Checking sqcache for: %s ", text.get());
    const UrlCacheOutcome outcome = UrlCheckCache(*session, *entry, text.get(), direct, indirect, trace);
    if (outcome == UrlCacheOutcome::kHit) continue;
    SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "%s",
                  outcome == UrlCacheOutcome::kMiss ? "Not found in cache; Adding to SQ lookups"
                                                 : "Stale cache entry or skipping cache; Adding to SQ lookups");
    // The header is built only at the first miss, so a walk answered entirely by the cache sends
    // nothing.
    if (built == nullptr && sq_setup_urlreq_header(session, &built, &sequence) != 0) {
      result = SQ_TASK_EXCEPTION;
      break;
    }
    if (!AddUrlField(*session, built, *entry, text.get(), trace)) {
      result = SQ_TASK_EXCEPTION;
      break;
    }
    session->asked.push_back(entry);  // room reserved above
  }
  // Takes ownership whatever happened in the loop, so the packet is freed on every path that does
  // not release it.
  rpl::OwnedPacket packet(built);
  if (result == SQ_TASK_SUCCESS && !packet) {
    SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "All unrated URLS satisfied by sqcache");
  } else if (result == SQ_TASK_SUCCESS) {
    // The throttle is checked before the packet is finished, so a throttled request is dropped
    // without sending.
    if (sq_throttle_check(&handle->throttle, kUrlThrottleType) == SQ_THROTTLED) {
      SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Throttling request");
      session->status.store(SQ_THROTTLED);
      result = SQ_TASK_EXCEPTION;
    } else if (RPL_PacketFinish(packet.get()) != 1) {
      SQ_FLOW_TRACE(trace, SQ_LOG_ERROR, "Unable to finalize network query");
      result = SQ_TASK_EXCEPTION;
    } else {
      KeepUrlQuery(*session, packet.get());
      SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Queuing SQ query, sequence = %d", static_cast<int>(sequence));
      // outstanding and the resume mark are set before the send, because the completion may run
      // before sq_netmanager_send returns.
      session->outstanding.store(1);
      sq_task_set_resume(task);
      const SqNetworkConfig& network = handle->network;
      const int sent = sq_netmanager_send(handle, 0, sequence, packet.get(), _sq_callback,
                                          network.attemptTimeoutMicros, static_cast<std::int32_t>(network.attempts),
                                          static_cast<std::uint32_t>(network.requestLifetimeMicros), session);
      if (sent == SQ_NETSEND_REFUSED) {
        // Nothing was queued and no answer will come: the lookup ends here, the packet with it.
        SQ_FLOW_TRACE(trace, SQ_LOG_ERROR, "Unable to queue network query");
        session->outstanding.store(0);
        task->resume = false;
        result = SQ_TASK_EXCEPTION;
      } else {
        // The manager's now (or its completion's, which already ran).
        (void)packet.release();
        result = SQ_TASK_BLOCKED;
      }
    }
  }
  // When the lookup ends in an exception, the hits counted here are not reported, although the
  // cache results have already been applied to their entries.
  if (result != SQ_TASK_EXCEPTION) sq_statistics_add_url_cache_hits(handle, direct, indirect);
  return TraceHandlerExit(trace, result);
}

int _state_sq_response(sq_task* task) noexcept {
  sq_url_session* session = sq_url_session_of(task);
  if (session == nullptr) return SQ_TASK_EXCEPTION;
  const FlowTrace trace = EnterUrlHandler(session, __func__);
  if ((session->flags & kUrlSkipCloud) != 0) {
    SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Skipping Solvique lookup\n");
    return TraceHandlerExit(trace, SQ_TASK_SUCCESS);
  }
  // The answer has not arrived yet: the task re-arms its resume mark and waits for the callback to
  // requeue it.
  if (session->outstanding.load() != 0) {
    sq_task_set_resume(task);
    return TraceHandlerExit(trace, SQ_TASK_BLOCKED);
  }
  // Only the callback's error path writes status, and only when the base had no rating.
  return TraceHandlerExit(trace, session->status.load() == SQ_OK ? SQ_TASK_SUCCESS : SQ_TASK_FAIL);
}

void _sq_callback(sq_handle* handle, std::uint16_t, std::uint32_t, void* user_data, std::int32_t status,
                  RPL_Packet* request, RPL_Packet* response) {
  // Both packets go in every case.
  const rpl::OwnedPacket ownedRequest(request);
  const rpl::OwnedPacket ownedResponse(response);
  sq_url_session* session = sq_url_session_of(user_data);
  // The session must still be live for this handle before anything in it is touched.
  if (handle == nullptr || session == nullptr || !IsLiveSession(handle, session)) return;
  const FlowTrace trace{handle, kAreaUrlRating, __func__};
  SQ_TRACE_ENTER(handle, kAreaUrlRating, "args(%p, %d)", user_data, static_cast<int>(status));
  // A good status comes with an answer; without one it is a failure.
  const std::int32_t result = status == SQ_OK && response == nullptr ? SQ_ERROR : status;
  if (result != SQ_OK) {
    SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Received a bad response");
    // When the base already had a rating, a failed query leaves status unchanged, so the rating
    // can still end in success.
    if (session->base->origin == SQ_FOUNDBY_NONE) session->status.store(static_cast<std::uint32_t>(result));
  } else {
    SQ_FLOW_TRACE(trace, SQ_LOG_INFO, "Received a good response");
    ReadUrlAnswer(*session, response, trace);
  }
  // The response fields are dropped after ReadUrlAnswer has used them, unless the caller asked to
  // keep them.
  if ((session->flags & SQ_RATE_KEEP_RESPONSE_FIELDS) == 0) session->responses.fields.reset();
  // Decremented before the session is requeued, so _state_sq_response sees 0 and stops waiting.
  session->outstanding.fetch_sub(1);
  SQ_TRACE_EXIT(handle, kAreaUrlRating, "Returning");
  // The task may run on at once; the session is not touched after this.
  sq_taskqueue_push(handle->ratings.queue, session);
}
