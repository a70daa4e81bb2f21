// Writes a URL's components into its buffer while a parse reads the text. Every character
// written is followed by a terminator, so the component being built is always a string, and
// every write is checked against the buffer's capacity, which grows (to a multiple of 128)
// where a parse writes more than it read instead of being overrun.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reputation/sdk/url/sq_url_escape.h"
#include "reputation/sdk/url/sq_url_record.h"

namespace sqsdk::url {

class UrlBuilder {
 public:
  UrlBuilder(sq_handle* handle, sq_url& url, bool upper, std::uint32_t options)
      : handle(handle), url(url), upper(upper), options(options), table(ParseTable(upper)) {}
  UrlBuilder(const UrlBuilder&) = delete;
  UrlBuilder& operator=(const UrlBuilder&) = delete;

  sq_handle* const handle;
  sq_url& url;
  const bool upper;
  const std::uint32_t options;
  const DecodeTable& table;
  // The output position: the terminator of the component being built.
  std::uint32_t out = 0;

  bool embedded() const { return (options & SQ_URL_PARSE_EMBEDDED) != 0; }
  char* buffer() { return url.buffer.get(); }

  // The buffer holds at least `needed` bytes; false (traced) when it cannot grow.
  bool Ensure(std::size_t needed) {
    return needed <= url.capacity || GrowForWrite(needed);
  }
  // Writes one character at the output position.
  bool Put(char c) {
    if (!Ensure(std::size_t{out} + 2)) return false;
    buffer()[out++] = c;
    buffer()[out] = '\0';
    return true;
  }
  // A character of the text as the case mode writes it.
  bool PutCased(char c) { return Put(upper ? UpperAscii(c) : c); }
  // The component being built ends; the next starts one byte after the output position.
  bool StartComponent(std::uint32_t& component);
  // Writes the text over the domain from its start; the output position follows it.
  bool ReplaceDomain(const char* text);
  // The escape at p (p[0] is '%', `left` characters from p on): writes what it decodes to
  // and stores the characters taken in *taken (0: it does not decode, nothing written).
  bool PutEscape(const char* p, std::size_t left, std::size_t* taken);

  // The domain is complete: a numeric host becomes dotted decimal (in embedded mode only a
  // dotted quad counts, and stays as written), and the top-level label is found.
  bool NormaliseAddressHost();
  void SetTld();

  // Traces a malformed text (level 3, level 15 in embedded mode) and returns SQ_URL_INVALID.
  int Invalid(const char* message);

 private:
  bool GrowForWrite(std::size_t needed);
};

// Parses text[0 .. length) into the URL behind the builder's output position (the domain's
// start, just reset). SQ_OK, SQ_NOMEM or SQ_URL_INVALID.
int ParseUrlText(UrlBuilder& builder, const char* text, std::size_t length);

}  // namespace sqsdk::url
