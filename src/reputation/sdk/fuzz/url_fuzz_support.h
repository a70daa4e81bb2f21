// What the URL fuzz targets share: a started SDK with one handle for the whole run, and the
// promises every URL object keeps whatever text was parsed into it.
#pragma once

#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "reputation/sdk/api/sq_sdk.h"
#include "reputation/sdk/url/sq_url_record.h"

namespace urlfuzz {

using ptxfuzz::Check;

inline sq_handle* Handle() {
  static sq_handle* const handle = [] {
    Check(SQ_Init() == SQ_OK);
    sq_handle* made = nullptr;
    Check(SQ_HandleCreate(&made, "fuzz", "fuzz", nullptr, nullptr) == SQ_OK);
    Check(SQ_LogLevelSet(made, 1, SQ_LOG_AREAS_ALL) == SQ_OK);  // no records on the console
    return made;
  }();
  return handle;
}

// Every component lies inside the buffer and ends there.
inline void CheckUrl(const sq_url* url) {
  Check(sqsdk::url::IsUrl(url));
  Check(url->capacity >= 128 && url->capacity % 128 == 0);
  Check(url->buffer[0] == '\0' && url->buffer[url->capacity - 1] == '\0');
  Check(url->path_count <= SQ_URL_MAX_SEGMENTS);
  for (std::uint32_t offset : {url->scheme, url->user, url->password, url->domain, url->port, url->cgi, url->tld})
    Check(offset < url->capacity);
  for (std::uint32_t i = 0; i < url->path_count; ++i) Check(url->path[i] < url->capacity);
  if (url->HostHeader() != nullptr) Check(std::strlen(url->HostHeader()) < url->host_header_capacity);
}

// A parse ends in one of its own results; memory only runs short when a test says so.
inline bool IsParseResult(int result) {
  return result == SQ_OK || result == SQ_URL_INVALID || result == SQ_URL_TOO_LONG;
}

}  // namespace urlfuzz
