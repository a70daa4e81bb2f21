// The URL rating: one URL (the base URL) and the URLs embedded in it rated locally (custom
// sites, the database, search words), then from the result cache and the cloud, possibly by
// the base URL's addresses, and finally by the URL patterns. The results of all these URLs
// merge into one: the union of their categories and the highest reputation with the text it
// came from.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "reputation/sdk/api/sq_attributes_record.h"
#include "reputation/sdk/api/sq_dns.h"
#include "reputation/sdk/api/sq_categories_record.h"
#include "reputation/sdk/containers/drel_list.h"
#include "reputation/sdk/net/drel_addr.h"
#include "reputation/sdk/rating/sq_query_builder.h"
#include "reputation/sdk/rating/sq_session.h"
#include "reputation/sdk/threads/drel_rwlock.h"
#include "reputation/sdk/transport/sq_netmanager.h"
#include "reputation/sdk/url/sq_url.h"

namespace sqsdk {

inline constexpr std::uint32_t kUrlSessionMagic = 0x53514344;
inline constexpr std::uint32_t kUrlEntryMagic = 0x53514345;
// The group that holds the URL query (the connection's is 9, the message's 11).
inline constexpr std::uint32_t kUrlQueryGroup = 10;
inline constexpr std::size_t kUrlSessionAddresses = 20;
inline constexpr std::size_t kUrlQueryTextSize = 256;
// Below every reputation that should replace it.
inline constexpr std::int32_t kUrlStartReputation = INT32_MIN;

// Origins of an entry's result.
inline constexpr std::uint32_t kFoundByCustomSite = 1;
inline constexpr std::uint32_t kFoundByDatabase = 2;

// Rating flags of the URL flow.
inline constexpr std::uint32_t kUrlSkipCustomSites = 0x2;
inline constexpr std::uint32_t kUrlSkipDatabase = 0x4;
inline constexpr std::uint32_t kUrlSkipPatterns = 0x10;
inline constexpr std::uint32_t kUrlSkipEmbedded = 0x40;
inline constexpr std::uint32_t kUrlSkipCloud = 0x80;
inline constexpr std::uint32_t kUrlSkipDns = 0x100;
inline constexpr std::uint32_t kUrlAllMethods = 0x7FF;
inline constexpr std::uint32_t kUrlRewriteWithAddresses = 0x100000;
inline constexpr std::uint32_t kUrlFindSource = 0x200000;
inline constexpr std::uint32_t kUrlLocalFlags = 0x2007FF;

// Result flags of a URL's result.
inline constexpr std::uint32_t kUrlResultQuerySq = 0x4;
inline constexpr std::uint32_t kUrlResultApplyToChildren = 0x8;
inline constexpr std::uint32_t kUrlResultDisableEmbedded = 0x40;

// Results of the local rating of one URL.
inline constexpr int kUrlRateExpired = 32;

// The full text of a URL: scheme, domain, port, path, CGI text.
inline constexpr std::uint32_t kUrlFullText = 0x79;

}  // namespace sqsdk

struct sq_url_session;

// One URL rated in a session.
struct sq_url_session_entry {
  Drel_ListNode links{};  // in the matched or the unrated list
  sq_url* url = nullptr;  // owned
  unsigned char key[16] = {};
  sq_categories categories;
  sq_attributes attributes;
  std::uint32_t origin = SQ_FOUNDBY_NONE;
  sq_url_session* session = nullptr;
  std::uint32_t magic = 0;
};

struct sq_url_session : sq_session {
  std::uint32_t magic = 0;
  std::uint32_t sessionId = 0;
  std::int32_t categorySet = -3;
  std::uint32_t customSiteFinal = 0;
  std::uint32_t patternMatched = 0;
  std::uint32_t databaseExpired = 0;
  sq_categories categories;
  std::int32_t reputation = sqsdk::kUrlStartReputation;
  std::uint32_t reputationSet = 0;
  sqsdk::OwnedText reputationSource;
  sqsdk::OwnedText categorySource;
  Drel_Addr addresses[sqsdk::kUrlSessionAddresses] = {};
  std::uint32_t addressCount = 0;
  std::unique_ptr<char[]> originalDomain;
  char queryText[sqsdk::kUrlQueryTextSize] = {};
  sq_url_session_entry* base = nullptr;
  Drel_List* matched = nullptr;
  Drel_List* unrated = nullptr;
  sq_attributes responses;  // its field list: the answer fields the flow does not interpret
  std::uint32_t embeddedDropped = 0;
  // The entries the query in flight asked, in the order of its URL fields.
  std::vector<sq_url_session_entry*> asked;

  ~sq_url_session();
};

// A valid session (null gives false).
inline bool sq_url_session_valid(const void* task) {
  return task != nullptr &&
         static_cast<const sq_url_session*>(static_cast<const sq_session*>(static_cast<const sq_task*>(task)))->magic ==
             sqsdk::kUrlSessionMagic;
}
inline sq_url_session* sq_url_session_of(void* task) {
  return sq_url_session_valid(task) ? static_cast<sq_url_session*>(static_cast<sq_session*>(static_cast<sq_task*>(task)))
                                    : nullptr;
}
inline bool sq_url_entry_valid(const sq_url_session_entry* entry) {
  return entry != nullptr && entry->magic == sqsdk::kUrlEntryMagic;
}

// The handle's URL module.
int sq_rateurl_init(sq_handle* handle) noexcept;
int sq_rateurl_cleanup(sq_handle* handle) noexcept;

// Session operations: 0 success, 1 failure unless stated.
// The base entry gets a copy of the URL; an embedded entry takes a valid URL object itself
// (also when the call fails).
int _url_session_add(sq_url_session* session, sq_url* url, const sq_categories* categories,
                     const sq_attributes* attributes, std::uint32_t origin, int is_base) noexcept;
int _url_session_entry_update(sq_url_session_entry* entry, const sq_categories* categories,
                              const sq_attributes* attributes, std::uint32_t origin) noexcept;
int _url_session_get_ip_buffer(sq_url_session* session, Drel_Addr** out) noexcept;
int _url_session_ip_count(sq_url_session* session, std::uint32_t** out) noexcept;
int _url_session_save_original_domain(sq_url_session* session) noexcept;
int _url_session_restore_original_domain(sq_url_session* session) noexcept;
int _url_session_modify_base_domain(sq_url_session* session, const char* domain) noexcept;
// 1 for success, 0 for failure.
int _url_session_entry_create(sq_url_session_entry** out_entry, sq_url_session* session, sq_url* url,
                              int is_base) noexcept;
int _update_entry(sq_url_session_entry* entry, const sq_categories* categories, const sq_attributes* attributes,
                  std::uint32_t origin) noexcept;
void sq_categories_add_all(sq_handle* handle, const sq_categories* source, sq_categories* destination) noexcept;
// Frees an entry (its URL, categories, attributes); it must be in no list.
void _url_session_entry_destroy(sq_url_session_entry* entry) noexcept;
// The next entry of the list after `entry` (null at the end).
sq_url_session_entry* _url_list_next(Drel_List* list, sq_url_session_entry* entry) noexcept;
sq_url_session_entry* _url_list_first(Drel_List* list) noexcept;

// The local rating of one URL; the caller holds the database's read lock.
int _url_rate(sq_handle* handle, sq_url* url, sq_attributes* attributes, sq_categories* categories,
              std::uint32_t* out_custom_final, int* out_disable_embedded, std::uint32_t rating_flags,
              std::int32_t category_set, int embedded, int* out_found, std::uint32_t* out_origin, char* text1,
              std::size_t size1, char* text2, std::size_t size2) noexcept;
int _sq_coerce_url_to_be_potentially_cacheable(sq_handle* handle, sq_url_session_entry* entry,
                                               std::uint32_t rating_flags) noexcept;

// The cloud lookup's steps.
int sq_setup_urlreq_header(sq_url_session* session, RPL_Packet** packet, std::uint32_t* out_sequence) noexcept;
int sq_statistics_add_url_cache_hits(sq_handle* handle, std::uint32_t direct, std::uint32_t indirect) noexcept;
// The cacheable URL from a field's value (a 16-bit length and the text), read within the
// value's `length` bytes.
int _sq_extract_cacheable_url(sq_handle* handle, sq_attributes* attributes, const unsigned char* value,
                              std::int32_t length) noexcept;
int sq_url_is_internal_ip(const sq_url* url) noexcept;
int _is_fully_qualified_domain(sq_url_session* session) noexcept;
void _sq_callback(sq_handle* handle, std::uint16_t kind, std::uint32_t sequence, void* user_data,
                  std::int32_t status, RPL_Packet* request, RPL_Packet* response);
// The category set a query names: -3 and -1 resolved (read lock taken here).
std::int32_t sq_url_resolved_category_set(sq_handle* handle, std::int32_t set) noexcept;

// The DNS and rewrite steps.
void _dns_callback(sq_dns_query* query);
int _find_ip(sq_url_session* session, int family, Drel_Addr* out) noexcept;
int _rewrite_ip(sq_url_session* session, int family, const Drel_Addr* address) noexcept;

// State handlers.
int _state_catbase(sq_task* task) noexcept;
int _state_check_embed(sq_task* task) noexcept;
int _state_catembed(sq_task* task) noexcept;
int _state_check_dns(sq_task* task) noexcept;
int _state_dns_lookup(sq_task* task) noexcept;
int _state_dns_response(sq_task* task) noexcept;
int _state_check_sq(sq_task* task) noexcept;
int _state_sq_lookup(sq_task* task) noexcept;
int _state_sq_response(sq_task* task) noexcept;
int _state_check_rewrite(sq_task* task) noexcept;
int _state_rewrite_ipv4(sq_task* task) noexcept;
int _state_rewrite_ipv6(sq_task* task) noexcept;
int _state_pattern_match(sq_task* task) noexcept;
int _state_failure(sq_task* task) noexcept;
int _state_finish(sq_task* task) noexcept;
int _state_restore_domain(sq_task* task) noexcept;
int _state_check_expired(sq_task* task) noexcept;

namespace sqsdk {
// Tests only: turns the handle's URL DNS switch on (1) or off; the product never does.
void SetUrlDns(sq_handle* handle, bool on) noexcept;
// The text buffers of a local rating for a URL of full-text length L: 2 x L + 4 and 3 x L + 4
// bytes, each taken up to the next multiple of 128.
std::size_t UrlWorkSize(std::size_t length, std::size_t times) noexcept;
std::size_t UrlTextLength(const sq_url* url) noexcept;
// The database's TLD list is present and not empty (read lock taken here).
bool UrlTldListUsable(sq_handle* handle) noexcept;

// The handle's database lock held for reading, when the handle has a database object.
class DatabaseReadGuard {
 public:
  explicit DatabaseReadGuard(sq_handle* handle) noexcept;
  ~DatabaseReadGuard();
  DatabaseReadGuard(const DatabaseReadGuard&) = delete;
  DatabaseReadGuard& operator=(const DatabaseReadGuard&) = delete;

 private:
  Drel_RWLock* lock_;
};
// The trace of a handler's entry; use with TraceHandlerExit.
FlowTrace EnterUrlHandler(sq_url_session* session, const char* function) noexcept;
}  // namespace sqsdk
