/*
 * Rates a URL against the URL database by walking its domain from the full name towards shorter
 * suffixes, stopping at the first level that yields categories. At a level the database knows, an
 * entry that is not a leaf may send the test on to its protocol and port forms, through
 * _process_protocol_port, or to its children, which SearchChildren tries from the most specific to
 * the least. Child categories win over a level's own. A reputation is written only while the
 * attributes have none, and the search parameter is looked up last, from the categories returned.
 * Every formatted URL text goes into one caller-supplied buffer, so each text must be copied right
 * after its lookup.
 */
#include "reputation/sdk/database/sq_testurl.h"

#include <cstdio>
#include <cstring>

#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/api/sq_trace.h"
#include "reputation/sdk/base/drel_string.h"
#include "reputation/sdk/database/sq_db_lookup.h"
#include "reputation/sdk/database/sq_testurl_support.h"
#include "reputation/sdk/database/sq_url_sections.h"
#include "reputation/sdk/net/drel_addr.h"
#include "reputation/sdk/packet/rpl_message_fields.h"
#include "reputation/sdk/url/sq_custom_sites.h"
#include "reputation/sdk/url/sq_url_format.h"

using namespace sqsdk;
using namespace sqsdk::testurl;

namespace {

constexpr std::uint32_t kTestUrlArea = kAreaUrlRating;
constexpr char kNoParentCategories[] = "Unabled to allocte space for parent categories";
constexpr char kNoChildCategories[] = "Unabled to allocte space for child categories";

// A level whose flags hold nothing besides apply-to-children is a leaf: its categories are used,
// and neither protocol/port forms nor children are tried.
bool OtherThanApply(std::uint16_t flags) { return (flags & ~kUrlFlagApplyToChildren) != 0; }
// reputationSource 0 means no reputation has been written yet. SetReputation sets it to 1, so
// later calls leave the first reputation in place.
bool NotRated(const sq_attributes* attributes) { return attributes->reputationSource == 0; }

// The source text moves only when a copy exists; without one, repFrom stays as it was but the
// reputation is still set.
void SetReputation(sq_attributes* attributes, std::int32_t reputation, std::unique_ptr<char[]>& source) {
  attributes->reputationSource = 1;
  attributes->reputation = reputation;
  HandOver(attributes->repFrom, source);
}

// Where the children of an entry hang: its path id in decimal, or the level text.
const char* ChildPrefix(sq_handle* handle, const Lookup& level, const char* text, char (&path_id)[16]) {
  if ((level.flags & kUrlFlagPathId) == 0) return text;
  std::snprintf(path_id, sizeof path_id, "%u", level.pathId);
  SQ_TRACE(handle, SQ_LOG_INFO, kTestUrlArea, "PATH_ID (%s) set on entry", path_id);
  return path_id;
}

// The search parameter name of a search site found by the key of what matched.
void FindSearchSite(sq_handle* handle, const sq_categories* categories, const unsigned char* key,
                    const char** out_parameter, std::int32_t* out_length) {
  if (!sq_is_search_site(categories)) return;
  SQ_TRACE(handle, SQ_LOG_INFO, kTestUrlArea, "URL is a search site and is not cacheable");
  const sq_database_table& sites = handle->database->searchSite;
  // Any trailing partial record is dropped by the division, and an empty table returns at once.
  const std::size_t records = SectionBytes(sites) / kSearchSiteRecordSize;
  if (records == 0) return;
  SQ_TRACE(handle, SQ_LOG_INFO, kTestUrlArea, "Site is a search site check search site table");
  const std::int32_t s = sq_db_find_search_site(sites.start, 0, static_cast<std::int32_t>(records), key);
  if (s < 0) {
    SQ_TRACE(handle, SQ_LOG_INFO, kTestUrlArea, "Site with Search Site set is not in the search site table");
    return;
  }
  SQ_TRACE(handle, SQ_LOG_INFO, kTestUrlArea, "Site found in search site table at index %d", s);
  *out_parameter = reinterpret_cast<const char*>(sites.start + static_cast<std::size_t>(s) * kSearchSiteRecordSize + 12);
  *out_length = kSearchParameterNameSize;
  SQ_TRACE(handle, SQ_LOG_INFO, kTestUrlArea, "Search site cgi pointer: %p, len: %d", static_cast<const void*>(*out_parameter),
           *out_length);
}

bool IsBaseLevel(const char* domain, const char* level) {
  if (level == domain) return true;
  return Drel_StrNICmp(domain, "www.", 4) == 0 && std::strcmp(domain + 4, level) == 0;
}

ChildSearch ChildSearchOf(sq_handle* handle, const sq_url* url, std::uint32_t rating_flags, std::int32_t set,
                          char* text, std::size_t size, bool protocol_port) {
  if (protocol_port)
    return {handle, url, rating_flags, set, text, size, "Testing protocol/port url: %s",
            "Url %s not found, trying next amount of CGI parameters", "Url %s not found, trying next path",
            "Url has %d paths"};
  return {handle, url, rating_flags, set, text, size, "Testing child url: %s",
          "Child url %s not found, trying next amount of CGI parameters", "Child url %s not found, trying next path",
          "Url has %d path(s)"};
}

}  // namespace

extern "C" {

// An address URL is walked by its Host header only when that header is non-empty and is not itself
// an address. The IP-host flag is then cleared so the walk treats the header as a name. Otherwise
// the URL's own domain and flags are used unchanged.
std::uint32_t sq_get_domain_ptr_and_shorten_flags(sq_handle* handle, const sq_url* url, const char** out_domain,
                                                  std::uint32_t* out_flags) noexcept {
  const char* host = url->HostHeader();
  if ((url->flags & SQ_URL_IP_HOST) != 0 && host != nullptr && host[0] != '\0' && Drel_IsIPString(host) != 1) {
    SQ_TRACE(handle, SQ_LOG_INFO, kTestUrlArea, "using host header");
    *out_domain = host;
    *out_flags = url->flags & ~SQ_URL_IP_HOST;
  } else {
    *out_domain = url->Domain();
    *out_flags = url->flags;
  }
  return *out_flags;
}

// The colon is searched for only from the '?' on, so one in the host or path is left alone.
// "a.b/p?x=1:2" becomes "a.b/p?x=1" and returns 1, while "a.b:80/p" returns 0.
int sq_url_cut_cgi_at_colon(char* text) noexcept {
  char* question = std::strchr(text, '?');
  if (question == nullptr) return 0;
  char* colon = std::strchr(question, ':');
  if (colon == nullptr) return 0;
  *colon = '\0';
  return 1;
}

// Tries the level in three forms and stops at the first that gives categories: attempt 0 has
// scheme and port, attempt 1 scheme only, attempt 2 port only. Each attempt starts with cleared
// lists and no child, so what is read after the loop belongs to the last attempt started.
int _process_protocol_port(sq_handle* handle, const sq_url* url, const char* level, sq_attributes* attributes,
                           sq_categories* categories, unsigned char* out_key, std::size_t key_size, int* out_matched,
                           int* out_disable_embedded, std::uint32_t rating_flags, std::int32_t category_set,
                           char* text, std::size_t size, int base_level) noexcept {
  *out_matched = 0;
  SQ_TRACE(handle, SQ_LOG_INFO, kTestUrlArea, "Processing protocol and port");
  OwnedCategories parents = MakeCategories(handle, kNoParentCategories);
  OwnedCategories children = MakeCategories(handle, kNoChildCategories);
  // A failed allocation still returns 1, with *out_matched already 0, so the caller sees no match.
  if (!parents || !children) return 1;
  const ChildSearch search = ChildSearchOf(handle, url, rating_flags, category_set, text, size, true);
  const bool plain = url->path_count == 0 && !HasCgi(url);
  int exactParent = 0;
  int exactChild = 0;
  bool formFound = false;
  ChildFound child;
  Lookup form;
  std::unique_ptr<char[]> lastText;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int withScheme = attempt != 2 ? 1 : 0;
    const int withPort = attempt != 1 ? 1 : 0;
    parents->count = 0;
    children->count = 0;
    child = ChildFound{};
    formFound = false;
    // A form that cannot be formatted is skipped, and that attempt finds nothing.
    if (sq_url_format_with_domain(text, size, level, url, 0, 0, withScheme, withPort) != 1) continue;
    SQ_TRACE(handle, SQ_LOG_INFO, kTestUrlArea, "Searching url data table for url: %s", text);
    // SearchChildren reuses `text`, so the form's own text is copied before the children are
    // tried.
    lastText = CopyText(text);
    std::unique_ptr<char[]> formText;
    std::unique_ptr<char[]> childText;
    formFound = LookUp(handle, text, category_set, parents.get(), form);
    if (formFound) {
      // exactParent is set only at the walk's base level for a URL with neither path nor CGI, and
      // later attempts do not reset it.
      if (base_level != 0 && plain) exactParent = 1;
      if ((rating_flags & kRateKeepSourceTexts) != 0) formText = CopyText(text);
      SQ_TRACE(handle, SQ_LOG_INFO, kTestUrlArea, "Found url (%s) data", lastText ? lastText.get() : "");
      if (OtherThanApply(form.flags)) {
        char pathId[16];
        const char* prefix = ChildPrefix(handle, form, level, pathId);
        if ((form.flags & kUrlFlagHasChildren) != 0) SQ_TRACE(handle, SQ_LOG_INFO, kTestUrlArea, "HAS_CHILDREN set on flags");
        if ((form.flags & kUrlFlagDisableEmbedded) != 0) {
          SQ_TRACE(handle, SQ_LOG_INFO, kTestUrlArea, "DISABLE_EMBEDDED_URL_CHECKING set on flags");
          *out_disable_embedded = 1;
        }
        if ((form.flags & kUrlFlagHasChildren) != 0) {
          // Children are searched with the same scheme and port choice as this attempt. On a hit,
          // `text` holds the child's form, which replaces lastText.
          child = SearchChildren(search, prefix, withScheme, withPort, children.get());
          if (child.form != ChildForm::None) {
            lastText = CopyText(text);
            if ((rating_flags & kRateKeepSourceTexts) != 0) childText = CopyText(text);
            // Here a CGI-less URL matched by any path prefix counts as exact, as does the
            // all-parameters CGI form.
            exactChild = child.form == ChildForm::AllCgi || (child.form == ChildForm::Path && !HasCgi(url)) ? 1 : 0;
          }
        }
      } else {
        SQ_TRACE(handle, SQ_LOG_INFO, kTestUrlArea, "Url data entry is a leaf node, using categories assigned to this entry");
        if (!HasCategories(parents.get()))
          SQ_TRACE(handle, SQ_LOG_INFO, kTestUrlArea, "This entry wasn't rated, trying next combination");
      }
      // The child's reputation is preferred over the form's. The text copies exist only when
      // source texts are kept.
      if (NotRated(attributes)) {
        if (child.form != ChildForm::None)
          SetReputation(attributes, child.values.reputation, childText);
        else
          SetReputation(attributes, form.reputation, formText);
      }
    }
    if (HasCategories(children.get()) || HasCategories(parents.get())) break;
    SQ_TRACE(handle, SQ_LOG_INFO, kTestUrlArea, "No categories at this entry, will check next domain level");
  }
  // At most 16 key bytes are copied, and fewer if the caller's key buffer is smaller.
  const std::size_t keyBytes = key_size < 16 ? key_size : 16;
  // The flags and key come from the child if the last attempt found one, else from the form. With
  // neither, both are left as they were.
  if (child.form != ChildForm::None) {
    attributes->resultFlags = child.values.flags;
    std::memcpy(out_key, child.values.key, keyBytes);
  } else if (formFound) {
    attributes->resultFlags = form.flags;
    std::memcpy(out_key, form.key, keyBytes);
  }
  int exact = 0;
  // Child categories win over the form's. With neither, the caller's categories and *out_matched
  // stay untouched, and 1 is still returned.
  if (HasCategories(children.get())) {
    SQ_CategoriesCopy(handle, children.get(), categories);
    exact = exactChild;
  } else if (HasCategories(parents.get())) {
    SQ_CategoriesCopy(handle, parents.get(), categories);
    exact = exactParent;
  } else {
    SQ_TRACE(handle, SQ_LOG_INFO, kTestUrlArea, "Returning %d, found: %d", 1, 0);
    return 1;
  }
  // valueA is 1 when the categories came from an exact match, else 0.
  attributes->valueA = static_cast<std::uint32_t>(exact);
  if ((rating_flags & kRateKeepSourceTexts) != 0) HandOver(attributes->catBy, lastText);
  *out_matched = 1;
  SQ_TRACE(handle, SQ_LOG_INFO, kTestUrlArea, "Returning %d, found: %d", 1, 1);
  return 1;
}

// Returns 0 at once for an empty domain or when a category list cannot be allocated; otherwise it
// returns 1 when any domain level or protocol/port form was found. *out_parameter is cleared
// first, so it stays null unless FindSearchSite sets it.
int _testurl(sq_handle* handle, const sq_url* url, sq_attributes* attributes, sq_categories* categories,
             const char** out_parameter, std::int32_t* out_parameter_length, int* out_disable_embedded,
             std::uint32_t rating_flags, std::int32_t category_set, int embedded, char* text1, char* /*text2*/,
             std::size_t size) noexcept {
  *out_parameter = nullptr;
  *out_parameter_length = 0;
  if (url->Domain()[0] == '\0') return 0;
  const char* domain = nullptr;
  std::uint32_t walkFlags = 0;
  sq_get_domain_ptr_and_shorten_flags(handle, url, &domain, &walkFlags);
  OwnedCategories parents = MakeCategories(handle, kNoParentCategories);
  if (!parents) return 0;
  OwnedCategories children = MakeCategories(handle, kNoChildCategories);
  if (!children) return 0;
  const bool keepTexts = (rating_flags & kRateKeepSourceTexts) != 0;
  const bool plain = url->path_count == 0 && !HasCgi(url);
  const ChildSearch search = ChildSearchOf(handle, url, rating_flags, category_set, text1, size, false);

  bool anyLevel = false;
  bool anyChild = false;
  bool levelFound = false;  // of the last level walked
  int searchSite = 0;
  int exactParent = 0;
  int exactChild = 0;
  std::int32_t firstReputation = SQ_REPUTATION_UNKNOWN;
  std::int32_t firstChildReputation = SQ_REPUTATION_UNKNOWN;
  std::unique_ptr<char[]> firstText;
  std::unique_ptr<char[]> firstChildText;
  std::unique_ptr<char[]> lastChildText;
  Lookup level;
  ChildFound child;
  const char* levelText = domain;
  bool protocolPortMatched = false;
  unsigned char searchKey[16] = {};

  // At most kMaxDomainLevels levels are tried; the loop also ends when sq_domain_next_level
  // returns null.
  for (int walked = 0; levelText != nullptr && walked < kMaxDomainLevels; ++walked) {
    const bool base = IsBaseLevel(domain, levelText);
    child = ChildFound{};
    SQ_TRACE(handle, SQ_LOG_INFO, kTestUrlArea, "Testing url domain (%s)", levelText);
    levelFound = LookUp(handle, levelText, category_set, parents.get(), level);
    // LookUp hashes the level text even on a miss, so searchKey always holds the key of the last
    // level tried, unless _process_protocol_port overwrites it with the key of what it matched.
    std::memcpy(searchKey, level.key, sizeof searchKey);
    bool testChildren = false;
    if (!levelFound) {
      SQ_TRACE(handle, SQ_LOG_INFO, kTestUrlArea, "Couldnt find domain (%s) in url data", levelText);
    } else {
      attributes->resultFlags = level.flags;
      // Only the first level found supplies the fallback reputation and its text; the levels after
      // it are shorter suffixes.
      if (!anyLevel) {
        firstReputation = level.reputation;
        if (keepTexts) firstText = CopyText(levelText);
      }
      anyLevel = true;
      if (base) {
        if ((level.flags & kUrlFlagSearchSite) != 0) searchSite = 1;
        // An exact parent also needs the default protocol and port: no scheme or http, and no port
        // or 80.
        if (DefaultProtocolPort(url) && plain) exactParent = 1;
      }
      SQ_TRACE(handle, SQ_LOG_INFO, kTestUrlArea, "Found domain (%s) in url data", levelText);
      if (!OtherThanApply(level.flags)) {
        SQ_TRACE(handle, SQ_LOG_INFO, kTestUrlArea,
                 "Url data entry is a leaf node, using categories assigned to this entry");
      } else {
        if ((level.flags & kUrlFlagProtocolPort) != 0) {
          SQ_TRACE(handle, SQ_LOG_INFO, kTestUrlArea, "PROTOCOL_PORT set on entry");
          int matched = 0;
          // With the masked rating flags, it copies its categories straight into the caller's and
          // sets the reputation itself, so a match ends the walk and skips the copy after it.
          _process_protocol_port(handle, url, levelText, attributes, categories, searchKey, sizeof searchKey,
                                 &matched, out_disable_embedded, rating_flags & kProtocolPortRatingMask,
                                 category_set, text1, size, base ? 1 : 0);
          if (matched != 0) {
            SQ_TRACE(handle, SQ_LOG_INFO, kTestUrlArea, "Protocol/port entry matched, returning its categories");
            protocolPortMatched = true;
            break;
          }
          SQ_TRACE(handle, SQ_LOG_INFO, kTestUrlArea, "No match on protocol/port");
        }
        testChildren = (level.flags & kUrlFlagHasChildren) != 0;
        if (testChildren) SQ_TRACE(handle, SQ_LOG_INFO, kTestUrlArea, "HAS_CHILDREN set on url data flags");
        char pathId[16];
        const char* prefix = ChildPrefix(handle, level, levelText, pathId);
        // In an embedded test, this entry's children are not searched; otherwise the caller is
        // told to stop embedded checks.
        if ((level.flags & kUrlFlagDisableEmbedded) != 0) {
          SQ_TRACE(handle, SQ_LOG_INFO, kTestUrlArea, "DISABLE_EMBEDDED_URL_CHECKING set on flags");
          if (embedded != 0)
            testChildren = false;
          else
            *out_disable_embedded = 1;
        }
        if (testChildren) {
          // Children are formatted without scheme or port.
          child = SearchChildren(search, prefix, 0, 0, children.get());
          if (child.form != ChildForm::None) {
            if (!anyChild) {
              firstChildReputation = child.values.reputation;
              if (keepTexts) firstChildText = CopyText(text1);
            }
            anyChild = true;
            // lastChildText is copied on every hit whether or not texts are kept, but it reaches
            // catBy only when they are.
            lastChildText = CopyText(text1);
            // A URL with three path segments matched by all three gives an exact child; matched by
            // two, it does not. exactChild is overwritten at each hit.
            const bool full = child.form == ChildForm::AllCgi ||
                              (child.form == ChildForm::Path && !HasCgi(url) &&
                               child.segments == static_cast<std::int32_t>(url->path_count));
            exactChild = base && DefaultProtocolPort(url) && full ? 1 : 0;
          }
        }
      }
    }
    // Runs for every level but writes only once, and a child's reputation is chosen over a
    // level's.
    if (NotRated(attributes)) {
      if (anyChild)
        SetReputation(attributes, firstChildReputation, firstChildText);
      else if (anyLevel)
        SetReputation(attributes, firstReputation, firstText);
    }
    // The disable-embedded flag comes from the child when one matched, else from the level when it
    // was found.
    const bool childDisables = child.form != ChildForm::None && (child.values.flags & kUrlFlagDisableEmbedded) != 0;
    const bool levelDisables =
        child.form == ChildForm::None && levelFound && (level.flags & kUrlFlagDisableEmbedded) != 0;
    // Outside an embedded test, the flag is passed up and the walk goes on to the category check.
    if (childDisables || levelDisables) {
      SQ_TRACE(handle, SQ_LOG_INFO, kTestUrlArea,
               childDisables ? "DISABLE_EMBEDDED_URL_CHECKING set on exception flags"
                             : "DISABLE_EMBEDDED_URL_CHECKING set on flags");
      if (embedded != 0) {
        // The embedded URL takes nothing from this entry.
        categories->count = 0;
        parents->count = 0;
        children->count = 0;
        break;
      }
      *out_disable_embedded = 1;
    }
    // The walk stops at the first level that yields categories, whether from a child or from the
    // level itself.
    if (HasCategories(children.get()) || HasCategories(parents.get())) {
      SQ_TRACE(handle, SQ_LOG_INFO, kTestUrlArea, "Found some categories");
      break;
    }
    SQ_TRACE(handle, SQ_LOG_INFO, kTestUrlArea, "No categories at this entry, will check next domain level");
    levelText = sq_domain_next_level(levelText, walkFlags);
    if (levelText == nullptr) break;
    // The lists are cleared only when another level follows, so the last level's lists survive for
    // the copy below.
    children->count = 0;
    parents->count = 0;
  }

  // After a protocol/port match, _process_protocol_port has already written the categories and
  // attributes.
  if (!protocolPortMatched) {
    if (HasCategories(children.get())) {
      SQ_TRACE(handle, SQ_LOG_INFO, kTestUrlArea, "Copying child categories");
      SQ_CategoriesCopy(handle, children.get(), categories);
      attributes->valueA = static_cast<std::uint32_t>(exactChild);
      if (keepTexts) HandOver(attributes->catBy, lastChildText);
    } else if (HasCategories(parents.get())) {
      SQ_TRACE(handle, SQ_LOG_INFO, kTestUrlArea, "Copying parent categories");
      SQ_CategoriesCopy(handle, parents.get(), categories);
      attributes->valueA = static_cast<std::uint32_t>(exactParent);
      // The parent's source text is the level where the walk stopped.
      if (keepTexts && levelText != nullptr) {
        auto copy = CopyText(levelText);
        HandOver(attributes->catBy, copy);
      }
    }
    // resultFlags follow the last level walked: its child's flags when one matched, else the
    // level's own.
    if (child.form != ChildForm::None)
      attributes->resultFlags = child.values.flags;
    else if (levelFound)
      attributes->resultFlags = level.flags;
  }
  // The search site is checked against the categories handed back, using the key of the last level
  // tried or of the protocol/port form that matched.
  if (protocolPortMatched || levelFound) FindSearchSite(handle, categories, searchKey, out_parameter, out_parameter_length);
  // When any level was found, the search-site bit reflects only the base level's entry, overriding
  // flags copied from a child or a shorter level. A base level without the bit and a level "b"
  // with it end with the bit cleared.
  if (anyLevel) {
    if (searchSite != 0)
      attributes->resultFlags |= kUrlFlagSearchSite;
    else
      attributes->resultFlags &= ~static_cast<std::uint32_t>(kUrlFlagSearchSite);
  }
  const int found = anyLevel || protocolPortMatched ? 1 : 0;
  SQ_TRACE(handle, SQ_LOG_INFO, kTestUrlArea, "Returning found: %d", found);
  return found;
}

}  // extern "C"
