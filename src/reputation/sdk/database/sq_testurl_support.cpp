/*
 * Helpers for the URL test: an owner that destroys category lists through the handle that made
 * them, no-throw text copies moved into attribute texts, a lookup that hashes a text with MD5 and
 * asks the handle's URL hook, and the child search. SearchChildren writes each form it tries into
 * the shared text buffer, so after a hit that buffer holds the matching form and callers copy it
 * from there.
 */
#include "reputation/sdk/database/sq_testurl_support.h"

#include <cstring>

#include "reputation/sdk/api/sq_handle_record.h"
#include "reputation/sdk/api/sq_trace.h"
#include "reputation/sdk/base/drel_string.h"
#include "reputation/sdk/crypto/drel_md5.h"
#include "reputation/sdk/database/sq_testurl.h"
#include "reputation/sdk/url/sq_url_format.h"

namespace sqsdk::testurl {

// The deleter carries the handle it was made with, since destruction goes through that handle.
void CategoriesDeleter::operator()(sq_categories* categories) const noexcept {
  SQ_CategoriesDestroy(handle, &categories);
}

OwnedCategories MakeCategories(sq_handle* handle, const char* what) noexcept {
  sq_categories* categories = nullptr;
  // On failure the owner is empty but still carries the handle; callers test it before use.
  if (SQ_CategoriesCreate(handle, &categories) != SQ_OK) {
    SQ_TRACE(handle, SQ_LOG_ERROR, kAreaUrlRating, "%s", what);
    return OwnedCategories(nullptr, CategoriesDeleter{handle});
  }
  return OwnedCategories(categories, CategoriesDeleter{handle});
}

// Returns null instead of throwing when allocation fails; `text` must not be null.
std::unique_ptr<char[]> CopyText(const char* text) noexcept {
  const std::size_t length = std::strlen(text);
  try {
    auto copy = std::make_unique<char[]>(length + 1);
    std::memcpy(copy.get(), text, length + 1);
    return copy;
  } catch (...) {
    return nullptr;
  }
}

// A null copy leaves the target as it was. size counts the terminator, so "ab" gives 3, and the
// copy is empty afterwards.
void HandOver(OwnedText& target, std::unique_ptr<char[]>& copy) noexcept {
  if (!copy) return;
  target.size = static_cast<std::uint32_t>(std::strlen(copy.get()) + 1);
  target.text = std::move(copy);
}

bool HasCategories(const sq_categories* categories) noexcept {
  // A list whose first item is 1 counts as having no categories.
  return categories->count > 0 && categories->items[0] != 1;
}

bool DefaultProtocolPort(const sq_url* url) noexcept {
  const char* scheme = url->Scheme();
  const char* port = url->Port();
  // "HTTP" with port "80" or with no port is the default; "https", or port "080", is not.
  return (scheme[0] == '\0' || Drel_StrICmp(scheme, "http") == 0) && (port[0] == '\0' || std::strcmp(port, "80") == 0);
}

bool HasCgi(const sq_url* url) noexcept { return url->Cgi()[0] != '\0'; }

bool LookUp(sq_handle* handle, const char* text, std::int32_t set, sq_categories* categories, Lookup& out) noexcept {
  // The key is computed before the hook and kept even on a miss; the lookup counts as found only
  // when the hook returns exactly 1.
  Drel_Md5String(text, out.key, sizeof out.key);
  return handle->urlLookupHook(handle, text, out.key, set, categories, &out.reputation, &out.flags, &out.pathId,
                               handle->urlFetch) == 1;
}

ChildFound SearchChildren(const ChildSearch& search, const char* prefix, int with_scheme, int with_port,
                          sq_categories* children) noexcept {
  sq_handle* handle = search.handle;
  const sq_url* url = search.url;
  ChildFound found;
  const auto segments = static_cast<std::int32_t>(url->path_count);
  // CGI forms come first, unless the rating flag skips them or the URL has no CGI; all three keep
  // every path segment. AllCgi passes -1 parameters and the other two pass 1. CutCgi is tried only
  // when a colon after the '?' was cut.
  if ((search.ratingFlags & kRateSkipCgiChildren) == 0 && HasCgi(url)) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlRating, "Url has CGI parameter(s)");
    for (ChildForm form : {ChildForm::AllCgi, ChildForm::FirstCgi, ChildForm::CutCgi}) {
      const std::int32_t parameters = form == ChildForm::AllCgi ? -1 : 1;
      if (sq_url_format_with_domain(search.text, search.size, prefix, url, parameters, segments, with_scheme,
                                    with_port) != 1)
        continue;
      if (form == ChildForm::CutCgi && sq_url_cut_cgi_at_colon(search.text) == 0) continue;
      SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlRating, search.testingFormat, search.text);
      if (LookUp(handle, search.text, search.set, children, found.values)) {
        found.form = form;
        SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlRating, "Child Url %s found", search.text);
        return found;
      }
      SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlRating, search.cgiMissFormat, search.text);
    }
  }
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlRating, search.pathCountFormat, segments);
  // Path prefixes run from all segments down to one, so three segments try 3, 2 and 1. A URL with
  // no path segments tries none and returns no match.
  for (std::int32_t j = segments; j >= 1; --j) {
    if (sq_url_format_with_domain(search.text, search.size, prefix, url, 0, j, with_scheme, with_port) != 1) continue;
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlRating, search.testingFormat, search.text);
    if (LookUp(handle, search.text, search.set, children, found.values)) {
      found.form = ChildForm::Path;
      found.segments = j;
      SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlRating, "Child Url %s found", search.text);
      return found;
    }
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlRating, search.pathMissFormat, search.text);
  }
  return found;
}

}  // namespace sqsdk::testurl
