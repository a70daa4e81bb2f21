// Reads the input as a series of ASN.1 elements and the values of constructed ones as nested
// series, as the key parser walks a private key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "reputation/sdk/crypto/drel_asn1.h"

namespace {

// Caps the nesting followed, so deeply nested input cannot recurse without bound.
constexpr int kDeepest = 8;

void Check(bool condition) {
  if (!condition) std::abort();
}

// Each element must either fail with a nonzero error that has text, or take no more than the bytes
// left, with its value lying within the bytes it took.
void ReadSeries(const unsigned char* input, int64_t length, int depth) {
  while (length > 0) {
    Drel_Asn1Element element;
    int error = -1;
    const int64_t occupied = Drel_Asn1GetElement(input, length, &element, &error);
    if (occupied == 0) {
      Check(error != 0 && std::strlen(Drel_Asn1ErrorText(error)) > 0);
      return;
    }
    Check(error == 0 && occupied <= length);
    Check(element.value >= input && element.length <= static_cast<uint64_t>(occupied));
    Check(element.value + element.length <= input + occupied);
    if (element.oid_name != nullptr) Check(std::strlen(element.decoded.oid) < sizeof element.decoded.oid);
    // Every nonempty value is read again as a nested series, down to depth 8.
    if (depth < kDeepest && element.length > 0)
      ReadSeries(element.value, static_cast<int64_t>(element.length), depth + 1);
    input += occupied;
    length -= occupied;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReadSeries(data, static_cast<int64_t>(size), 0);
  char text[16] = {};
  int error = -1;
  const int64_t needed = Drel_Asn1OidToText(data, static_cast<int64_t>(size), text, sizeof text, &error);
  // The OID text must end inside the 16-byte buffer, and when a length is reported, the text must
  // be that length cut to 15.
  Check(std::strlen(text) < sizeof text && (needed == 0 || std::strlen(text) == static_cast<size_t>(needed < 15 ? needed : 15)));
  return 0;
}
