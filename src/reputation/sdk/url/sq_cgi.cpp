/*
 * Extracts CGI parameter names and values from query text into caller buffers, cutting each to the
 * buffer's size. sq_get_cgi_parm reads the name at a cursor and leaves the cursor on its '=',
 * where sq_get_cgi_value picks up the value up to the next '&' and decodes it in place.
 * _get_search_parm walks names separated by NUL bytes up to an end pointer. Each function first
 * empties its output buffer, so a lookup that gives up leaves an empty string.
 */
#include "reputation/sdk/url/sq_cgi.h"

#include <cstring>

#include "reputation/sdk/api/sq_trace.h"

using namespace sqsdk;

namespace sqsdk::url {
namespace {

// Copies [text, end) into the buffer, cut to its size; false for a buffer of size 0.
bool CopyCut(char* out, std::size_t size, const char* text, const char* end) {
  if (out == nullptr || size == 0) return false;
  std::size_t length = static_cast<std::size_t>(end - text);
  // One byte is kept for the terminator: size 4 with text "abcdef" gives "abc".
  if (length > size - 1) length = size - 1;
  std::memcpy(out, text, length);
  out[length] = '\0';
  return true;
}

void Clear(char* out, std::size_t size) {
  if (out != nullptr && size != 0) out[0] = '\0';
}

const char* NextAmpersandOrEnd(const char* text) {
  const char* found = std::strchr(text, '&');
  return found != nullptr ? found : text + std::strlen(text);
}

}  // namespace
}  // namespace sqsdk::url

using namespace sqsdk::url;

extern "C" {

void sq_get_cgi_parm(sq_handle* handle, const char** cursor, char* name, std::size_t size,
                     std::uint32_t options) noexcept {
  Clear(name, size);
  if (cursor == nullptr || *cursor == nullptr) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlRating, "NULL loc, no more CGI keywords to find");
    return;
  }
  // A leading '&' is skipped, so the cursor may sit on the separator between parameters.
  const char* start = **cursor == '&' ? *cursor + 1 : *cursor;
  const char* equals = std::strchr(start, '=');
  const char* end = equals;
  // With an '=', the cursor is left on it, ready to pass to sq_get_cgi_value.
  if (equals != nullptr) {
    *cursor = equals;
  } else {
    if ((options & SQ_CGI_REQUIRE_EQUALS) != 0) {
      SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlRating, "Unable to locate a CGI keyword with a '=' at location '%p'",
               static_cast<const void*>(start));
      return;
    }
    // Without an '=', the name runs to the next '&' or the end, and the cursor stays at the name's
    // start.
    end = NextAmpersandOrEnd(start);
    *cursor = start;
  }
  if (CopyCut(name, size, start, end)) SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlRating, "CGI parm: '%s'", name);
}

void sq_get_cgi_value(sq_handle* handle, const char* position, char* value, std::size_t size,
                      std::uint32_t options) noexcept {
  Clear(value, size);
  if (position == nullptr) return;
  const char* equals = std::strchr(position, '=');
  const char* start = equals != nullptr ? equals + 1 : nullptr;
  // A missing '=' or an empty value ("a=&b") is refused when equals are required; otherwise the
  // text from position itself up to the next '&' becomes the value.
  if (start == nullptr || *start == '\0' || *start == '&') {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlRating,
             "CGI parameter does not have an '=' character or value after the '=' is empty.");
    if ((options & SQ_CGI_REQUIRE_EQUALS) != 0) return;
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlRating, "Using entire CGI parameter at value: %s", position);
    start = position;
  }
  if (!CopyCut(value, size, start, NextAmpersandOrEnd(start))) return;
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlRating, "CGI value: '%s'", value);
  // Decoding runs in place after the copy, so the value can only shrink; only the
  // reserved-characters bit of the options is passed on.
  sq_cgi_decode(value, options & SQ_CGI_DECODE_RESERVED);
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlRating, "Decoded CGI value: '%s'", value);
}

void _get_search_parm(sq_handle* handle, const char** cursor, const char* end, char* name,
                      std::size_t size) noexcept {
  Clear(name, size);
  if (cursor == nullptr || *cursor == nullptr || *cursor >= end) return;
  const char* start = *cursor;
  // A NUL at the cursor is an empty name: the cursor steps over it and the name stays empty.
  if (*start == '\0') {
    *cursor = start + 1;
    return;
  }
  const char* stop = start;
  while (stop < end && *stop != '\0') ++stop;
  // The cursor moves one past the byte where copying stopped, so the next call starts at the
  // following name.
  if (CopyCut(name, size, start, stop)) SQ_TRACE(handle, SQ_LOG_INFO, kAreaUrlRating, "search parm: '%s'", name);
  *cursor = stop + 1;
}

}  // extern "C"
