// The URL object's lifecycle: create, copy, destroy.
#include <cstring>
#include <limits>
#include <memory>

#include "reputation/sdk/api/sq_handle_registry.h"
#include "reputation/sdk/api/sq_trace.h"
#include "reputation/sdk/base/sdk_alloc.h"
#include "reputation/sdk/url/sq_url_record.h"

using namespace sqsdk;
using namespace sqsdk::url;

namespace sqsdk::url {

// Returns at once when the capacity already suffices. Otherwise the need is rounded up to a
// multiple of 128 (300 becomes 384), refused when it would not fit the 32-bit capacity field, and
// recorded only after the resize succeeds, so a failure leaves the URL as it was.
bool GrowBuffer(sq_url& url, std::size_t needed) noexcept {
  if (needed <= url.capacity) return true;
  const std::size_t capacity = RoundUp128(needed);
  if (capacity > std::numeric_limits<std::uint32_t>::max()) return false;
  if (!ResizeBlock(url.buffer, url.capacity, capacity)) return false;
  url.capacity = static_cast<std::uint32_t>(capacity);
  return true;
}

std::size_t TldOffset(const char* domain, std::size_t length) noexcept {
  std::size_t end = length;
  if (end > 0 && domain[end - 1] == '.') --end;
  std::size_t start = end;
  while (start > 0 && domain[start - 1] != '.') --start;
  return start;
}

}  // namespace sqsdk::url

namespace {

// Traces the named function's failure in the URL-object area and hands the result back, so callers
// can return it directly.
int UrlFailure(sq_handle* handle, const char* function, const char* message, int result) {
  return TraceFailure(handle, kAreaUrlObject, function, message, result);
}

// The destination's host header becomes a copy of the source's, or empty when the source
// has none.
bool CopyHostHeader(const sq_url& source, sq_url& destination) {
  // A source without a header empties the destination's header but keeps its block for later
  // copies.
  if (!source.host_header) {
    if (destination.host_header) destination.host_header[0] = '\0';
    return true;
  }
  // The block only grows, to the source's capacity; a larger destination block is reused as it is.
  if (destination.host_header_capacity < source.host_header_capacity) {
    if (!ResizeBlock(destination.host_header, destination.host_header_capacity, source.host_header_capacity))
      return false;
    destination.host_header_capacity = source.host_header_capacity;
  }
  std::memcpy(destination.host_header.get(), source.host_header.get(), std::strlen(source.host_header.get()) + 1);
  return true;
}

}  // namespace

extern "C" {

int SQ_UrlCreate(sq_handle* handle, sq_url** out_url) noexcept {
  if (!IsLiveHandle(handle)) return SQ_ERROR;
  SQ_TRACE_ENTER(handle, kAreaUrlObject, "args(%p, %p)", static_cast<void*>(handle), static_cast<void*>(out_url));
  if (out_url == nullptr) return UrlFailure(handle, __func__, "Invalid (NULL) url parameter", SQ_ERROR);
  *out_url = nullptr;
  // When AllocationAllowed refuses, this is reported just like an out-of-memory failure.
  auto url = AllocationAllowed() ? drel::MakeNoThrow<sq_url>() : nullptr;
  if (!url) return UrlFailure(handle, __func__, "Unable to allocate memory for url object", SQ_NOMEM);
  url->buffer = AllocateBlock(kInitialCapacity);
  // The object is still owned here, so this return frees it along with nothing else.
  if (!url->buffer) return UrlFailure(handle, __func__, "Unable to allocate memory for url buffer", SQ_NOMEM);
  url->capacity = kInitialCapacity;
  url->scheme = 1;  // an empty string of its own, where a parse writes the default scheme
  // The magic is set only after both allocations succeeded.
  url->magic = kUrlMagic;
  *out_url = url.release();
  return TraceExit(handle, kAreaUrlObject, __func__, SQ_OK);
}

int SQ_UrlCopy(sq_handle* handle, const sq_url* source, sq_url* destination) noexcept {
  if (!IsLiveHandle(handle)) return SQ_ERROR;
  SQ_TRACE_ENTER(handle, kAreaUrlObject, "args(%p, %p, %p)", static_cast<void*>(handle),
                 static_cast<const void*>(source), static_cast<void*>(destination));
  if (!IsUrl(source)) return UrlFailure(handle, __func__, "Invalid source parameter", SQ_ERROR);
  if (!IsUrl(destination)) return UrlFailure(handle, __func__, "Invalid destination parameter", SQ_ERROR);
  // Copying a URL onto itself needs no work.
  if (source == destination) return TraceExit(handle, kAreaUrlObject, __func__, SQ_OK);
  // The destination grows to at least the source's capacity, so the whole source buffer copies
  // byte for byte and the offsets copied below point at the same text.
  if (!GrowBuffer(*destination, source->capacity))
    return UrlFailure(handle, __func__, "Failed to grow destination buffer", SQ_NOMEM);
  std::memcpy(destination->buffer.get(), source->buffer.get(), source->capacity);
  destination->scheme = source->scheme;
  destination->user = source->user;
  destination->password = source->password;
  destination->domain = source->domain;
  destination->port = source->port;
  std::memcpy(destination->path, source->path, sizeof destination->path);
  destination->path_count = source->path_count;
  destination->cgi = source->cgi;
  destination->tld = source->tld;
  destination->flags = source->flags;

  // The old raw URL goes first, so a failed duplication leaves the destination with no raw text
  // rather than a stale one.
  destination->raw_url.reset();
  destination->raw_url_capacity = 0;
  destination->raw_url_set = false;
  if (const char* raw = source->RawUrl()) {
    const std::size_t length = std::strlen(raw);
    destination->raw_url = DuplicateText(raw, length);
    if (!destination->raw_url)
      return UrlFailure(handle, __func__, "Failed to to allocate memory for raw url", SQ_NOMEM);
    destination->raw_url_capacity = static_cast<std::uint32_t>(length + 1);
    destination->raw_url_set = true;
  }
  // The host header comes last; when it fails, every other field has already been replaced.
  if (!CopyHostHeader(*source, *destination))
    return UrlFailure(handle, __func__, "Failed to grow destination host_header", SQ_NOMEM);
  return TraceExit(handle, kAreaUrlObject, __func__, SQ_OK);
}

int SQ_UrlDestroy(sq_handle* handle, sq_url** url) noexcept {
  if (!IsLiveHandle(handle)) return SQ_ERROR;
  SQ_TRACE_ENTER(handle, kAreaUrlObject, "args(%p, %p)", static_cast<void*>(handle), static_cast<void*>(url));
  if (url == nullptr || !IsUrl(*url)) return UrlFailure(handle, __func__, "Invalid url parameter", SQ_ERROR);
  // Ownership moves to the unique_ptr before the caller's pointer is nulled, so the object is
  // deleted on return.
  std::unique_ptr<sq_url> owned(*url);
  *url = nullptr;
  *owned = sq_url{};  // the magic and every field cleared, the blocks freed
  return TraceExit(handle, kAreaUrlObject, __func__, SQ_OK);
}

}  // extern "C"
