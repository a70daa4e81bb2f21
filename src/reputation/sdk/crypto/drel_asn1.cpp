/*
 * Reads one BER/DER element, the identifier octets, then the length octets, then the value, and
 * decodes booleans, integers, nulls and object identifiers in place. Drel_Asn1GetElement parses
 * the header and hands the element to Drel_Asn1DecodeValue, which calls the decoder for its tag.
 * Object identifiers become dotted text through Drel_Asn1OidToText and are then named by
 * Drel_Asn1OidName. Each failure goes through Asn1Fail, so a reader returns 0 and stores its error
 * code when given somewhere to store it.
 */
#include "reputation/sdk/crypto/drel_asn1.h"

#include <cinttypes>
#include <iterator>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kErrorTexts[] = {
    "No error",
    "End of input",
    "Invalid Argument",
    "Error parsing object value",
    "Premature end of input",
    "EOC bytes not found for indefinite form",
    "Long form length won't fit in long long",
};

constexpr unsigned char kHighTagNumber = 0x1F;
constexpr unsigned char kIndefiniteLength = 0x80;
constexpr unsigned kMostLengthOctets = 8;
constexpr std::uint64_t kLargestDecodedInteger = 8;

// Stores the code and returns 0, the failure result of every reader here.
int Asn1Fail(int* error, int code) {
  if (error != nullptr) *error = code;
  return 0;
}

// Reads a big-endian base-128 number (7 bits a byte, continuing while the top bit is set)
// from bytes[at] on; false when the input ends first. Numbers beyond 64 bits keep their low
// bits.
bool ReadBase128(const unsigned char* bytes, std::uint64_t end, std::uint64_t& at, std::uint64_t& value) {
  // The bytes 0x86 0x48 give 6 * 128 + 72 = 840. The function stops at 0x48 because its top bit is
  // clear.
  value = 0;
  for (;;) {
    if (at >= end) return false;
    const unsigned char b = bytes[at++];
    value = (value << 7) | (b & 0x7Fu);
    if ((b & 0x80u) == 0) return true;
  }
}

// Counts the piece into the text's whole length and writes what fits before the terminator.
class DottedText {
 public:
  DottedText(char* text, std::size_t capacity) : text_(text), capacity_(capacity) {
    if (text_ != nullptr && capacity_ > 0) text_[0] = '\0';
  }

  void Append(const char* piece) {
    for (; *piece != '\0'; ++piece, ++length_) {
      // Keeps counting past capacity, so the caller learns the whole length. With capacity 4,
      // "1.2.840" stores "1.2" and counts 7.
      if (text_ == nullptr || capacity_ == 0 || length_ >= capacity_ - 1) continue;
      text_[length_] = *piece;
      text_[length_ + 1] = '\0';
    }
  }
  std::uint64_t length() const { return length_; }

 private:
  char* text_;
  std::size_t capacity_;
  std::uint64_t length_ = 0;
};

bool DecodeInteger(Drel_Asn1Element& element) {
  if (element.length > kLargestDecodedInteger) {
    element.decoded.integer = -1;
    element.not_decoded = 1;
    return true;
  }
  if (element.length == 0) return true;
  // Starts from all ones when the first byte is negative, which sign-extends the value. For the
  // bytes FF 7F this gives ...FF7F, which is -129.
  std::uint64_t value = (element.value[0] & 0x80u) != 0 ? ~std::uint64_t{0} : 0;
  for (std::uint64_t i = 0; i < element.length; ++i) value = (value << 8) | element.value[i];
  element.decoded.integer = static_cast<std::int64_t>(value);
  return true;
}

bool DecodeObjectIdentifier(Drel_Asn1Element& element) {
  if (element.length > static_cast<std::uint64_t>(INT64_MAX)) return false;
  const std::int64_t needed = Drel_Asn1OidToText(element.value, static_cast<std::int64_t>(element.length),
                                                 element.decoded.oid, sizeof element.decoded.oid, nullptr);
  if (needed == 0) return false;
  // A text that fills the whole area has lost its end to the terminator: it is not decoded.
  if (needed < static_cast<std::int64_t>(sizeof element.decoded.oid))
    element.oid_name = Drel_Asn1OidName(element.decoded.oid);
  else
    element.not_decoded = 1;
  return true;
}

// Tags outside the switch are accepted as they are, with nothing decoded.
bool DecodeByTag(Drel_Asn1Element& element) {
  switch (element.tag) {
    case DREL_ASN1_BOOLEAN:
      // Accepts only the values 0x00 and 0xFF for a boolean.
      if (element.length != 1 || (element.value[0] != 0x00 && element.value[0] != 0xFF)) return false;
      element.decoded.boolean = element.value[0] == 0xFF ? 1 : 0;
      return true;
    case DREL_ASN1_INTEGER:
      return DecodeInteger(element);
    case DREL_ASN1_NULL:
      return element.length == 0;
    case DREL_ASN1_OBJECT_IDENTIFIER:
      return DecodeObjectIdentifier(element);
    default:
      return true;
  }
}

}  // namespace

extern "C" {

const char* Drel_Asn1ErrorText(int code) noexcept {
  return code >= 0 && code < static_cast<int>(std::size(kErrorTexts)) ? kErrorTexts[code] : "UNKNOWN ERROR";
}

int64_t Drel_Asn1OidToText(const unsigned char* content, int64_t length, char* text, size_t capacity,
                           int* error) noexcept {
  // A capacity of 0 or a null text is allowed; the function then only measures the text.
  if (content == nullptr || length < 0) return Asn1Fail(error, DREL_ASN1_INVALID_ARGUMENT);
  if (length == 0) return Asn1Fail(error, DREL_ASN1_BAD_VALUE);
  const auto end = static_cast<std::uint64_t>(length);
  DottedText dotted(text, capacity);
  char piece[48];
  std::uint64_t at = 0;
  bool first = true;
  while (at < end) {
    std::uint64_t value = 0;
    if (!ReadBase128(content, end, at, value)) return Asn1Fail(error, DREL_ASN1_PREMATURE_END);
    // The first sub-identifier holds two arcs. 0x2A (42) gives "1.2" (42 / 40 and 42 % 40), and
    // any value from 80 up gives "2." followed by value - 80.
    if (!first)
      std::snprintf(piece, sizeof piece, ".%" PRIu64, value);
    else if (value < 80)
      std::snprintf(piece, sizeof piece, "%" PRIu64 ".%" PRIu64, value / 40, value % 40);
    else
      std::snprintf(piece, sizeof piece, "2.%" PRIu64, value - 80);
    first = false;
    dotted.Append(piece);
  }
  if (error != nullptr) *error = DREL_ASN1_OK;
  return static_cast<int64_t>(dotted.length());
}

int Drel_Asn1DecodeValue(Drel_Asn1Element* element, int* error) noexcept {
  if (element == nullptr) return Asn1Fail(error, DREL_ASN1_INVALID_ARGUMENT);
  element->not_decoded = 0;
  element->oid_name = nullptr;
  std::memset(&element->decoded, 0, sizeof element->decoded);
  if (element->value == nullptr && element->length != 0) return Asn1Fail(error, DREL_ASN1_INVALID_ARGUMENT);
  if (!DecodeByTag(*element)) return Asn1Fail(error, DREL_ASN1_BAD_VALUE);
  if (error != nullptr) *error = DREL_ASN1_OK;
  return 1;
}

int64_t Drel_Asn1GetElement(const unsigned char* input, int64_t length, Drel_Asn1Element* element,
                            int* error) noexcept {
  if (input == nullptr || element == nullptr) return Asn1Fail(error, DREL_ASN1_INVALID_ARGUMENT);
  if (length <= 0) return Asn1Fail(error, DREL_ASN1_END_OF_INPUT);
  const auto end = static_cast<std::uint64_t>(length);

  std::uint64_t at = 0;
  // Keeps only the tag number in the low five bits, so class and constructed bits are dropped.
  // 0x1F means the number follows in base 128.
  std::uint64_t tag = input[at++] & kHighTagNumber;
  if (tag == kHighTagNumber && !ReadBase128(input, end, at, tag)) return Asn1Fail(error, DREL_ASN1_PREMATURE_END);

  if (at >= end) return Asn1Fail(error, DREL_ASN1_PREMATURE_END);
  const unsigned char lengthOctet = input[at++];
  std::uint64_t valueLength = 0;
  std::uint64_t occupied = 0;
  if (lengthOctet == kIndefiniteLength) {
    // The value ends before the first two consecutive zero bytes.
    std::uint64_t eoc = at;
    while (eoc + 1 < end && (input[eoc] != 0 || input[eoc + 1] != 0)) ++eoc;
    // Fails when no pair of zero bytes is found before the input ends. The pair itself counts in
    // occupied, but not in the value.
    if (eoc + 1 >= end) return Asn1Fail(error, DREL_ASN1_NO_EOC);
    valueLength = eoc - at;
    occupied = eoc + 2;
  } else {
    if (lengthOctet < 0x80) {
      valueLength = lengthOctet;
    } else {
      // For example, 0x82 0x01 0x00 gives count 2 and length 256. A count of 0 cannot reach here,
      // because 0x80 is the indefinite form.
      const unsigned count = lengthOctet & 0x7Fu;
      if (count > kMostLengthOctets) return Asn1Fail(error, DREL_ASN1_LENGTH_TOO_LONG);
      // Checked as end - at so the sum cannot overflow; at never passes end here.
      if (end - at < count) return Asn1Fail(error, DREL_ASN1_PREMATURE_END);
      for (unsigned i = 0; i < count; ++i) valueLength = (valueLength << 8) | input[at++];
    }
    // The value must lie wholly within the input.
    if (valueLength > end - at) return Asn1Fail(error, DREL_ASN1_PREMATURE_END);
    occupied = at + valueLength;
  }

  element->tag = tag;
  element->length = valueLength;
  element->value = input + at;
  // Decoding errors reach the caller through the same error code, and the element keeps its tag,
  // length and value.
  if (Drel_Asn1DecodeValue(element, error) == 0) return 0;
  return static_cast<int64_t>(occupied);
}

}  // extern "C"
