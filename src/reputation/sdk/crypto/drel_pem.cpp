#include "reputation/sdk/crypto/drel_pem.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "reputation/sdk/base/drel_ascii.h"
#include "reputation/sdk/crypto/drel_base64.h"
#include "reputation/sdk/base/sdk_alloc.h"

namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";
constexpr std::size_t kLettersPerLine = 64;
constexpr int kMostEqualsSigns = 2;

bool IsBase64Letter(unsigned char c) { return Drel_Base64Value(static_cast<char>(c)) != 255; }

// Where the armour's BEGIN line puts the label and the body; without a BEGIN line the body is
// the whole text.
struct Armour {
  bool found = false;
  std::size_t beginAt = 0;
  std::string_view label;
  std::size_t bodyAt = 0;
};

// Finds "-----BEGIN " and the label up to the next "-----". With `expected` the label must be
// exactly that text. False when a BEGIN line is there but malformed.
bool FindArmour(std::string_view text, const char* expected, Armour& armour) {
  const std::size_t begin = text.find(kBegin);
  if (begin == std::string_view::npos) return true;
  const std::size_t labelAt = begin + kBegin.size();
  std::size_t close;
  if (expected != nullptr) {
    const std::string_view wanted(expected);
    const std::string_view rest = text.substr(labelAt);
    if (!rest.starts_with(wanted) || !rest.substr(wanted.size()).starts_with(kDashes)) return false;
    close = labelAt + wanted.size();
  } else {
    close = text.find(kDashes, labelAt);
    if (close == std::string_view::npos) return false;
  }
  armour = Armour{true, begin, text.substr(labelAt, close - labelAt), close + kDashes.size()};
  return true;
}

// The END line that closes a body stopped at a '-': "-----END <label>-----".
bool IsEndLine(std::string_view rest, std::string_view label) {
  if (!rest.starts_with(kEnd)) return false;
  rest.remove_prefix(kEnd.size());
  return rest.starts_with(label) && rest.substr(label.size()).starts_with(kDashes);
}

// Appends to the caller's buffer, always keeping room for the terminator.
class TextWriter {
 public:
  TextWriter(char* out, std::size_t capacity) : out_(out), capacity_(capacity) {}

  bool Put(std::string_view text) {
    if (failed_ || capacity_ == 0 || text.size() > capacity_ - 1 - length_) return Fail();
    std::copy(text.begin(), text.end(), out_ + length_);
    length_ += text.size();
    out_[length_] = '\0';
    return true;
  }
  bool Put(char c) { return Put(std::string_view(&c, 1)); }

  bool EndsWithLineFeed() const { return length_ > 0 && out_[length_ - 1] == '\n'; }
  bool ok() const { return !failed_; }
  std::size_t length() const { return length_; }

 private:
  bool Fail() {
    failed_ = true;
    return false;
  }

  char* out_;
  std::size_t capacity_;
  std::size_t length_ = 0;
  bool failed_ = false;
};

// Copies the base64 body of a canonical text: letters in lines of 64, at most two trailing
// equals signs, white space dropped. Stops at a '-' or the end; false on a byte that does not
// belong in a body.
bool WriteBody(std::string_view text, std::size_t& at, TextWriter& writer) {
  int equalsSigns = 0;
  std::size_t letters = 0;
  for (; at < text.size() && text[at] != '-'; ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if ((c & 0x80) != 0) return false;
    if (drel::IsAsciiSpace(c)) continue;
    if (c == '=') {
      if (++equalsSigns > kMostEqualsSigns) return false;
      writer.Put('=');
      continue;
    }
    if (equalsSigns > 0 || !IsBase64Letter(c)) return false;
    writer.Put(static_cast<char>(c));
    if (++letters % kLettersPerLine == 0) writer.Put('\n');
  }
  if (!writer.EndsWithLineFeed()) writer.Put('\n');
  return writer.ok();
}

}  // namespace

extern "C" {

int Drel_PemToDer(const char* text, size_t text_length, unsigned char* out, size_t* size, char* label,
                  size_t label_size) noexcept {
  if (text == nullptr || out == nullptr || size == nullptr) return 0;
  const std::string_view all(text, text_length);
  Armour armour;
  if (!FindArmour(all, nullptr, armour)) return 0;

  auto work = drel::MakeBytesNoThrow(text_length + 1);
  if (!work) return 0;
  std::size_t kept = 0;
  std::size_t at = armour.bodyAt;
  for (; at < all.size() && all[at] != '\0' && all[at] != '-'; ++at) {
    const auto c = static_cast<unsigned char>(all[at]);
    if ((c & 0x80) != 0) return 0;
    if (!drel::IsAsciiSpace(c)) work[kept++] = c;
  }
  work[kept] = '\0';

  int32_t count = 0;
  const auto capacity = static_cast<int32_t>(std::min<std::size_t>(*size, INT32_MAX));
  if (Drel_Base64Decode(reinterpret_cast<const char*>(work.get()), out, capacity, &count) == 0) return 0;
  if (at < all.size() && all[at] == '-' && !IsEndLine(all.substr(at), armour.label)) return 0;

  *size = static_cast<size_t>(count);
  if (label != nullptr && label_size > 0) {
    const std::size_t n = std::min(armour.label.size(), label_size - 1);
    std::copy_n(armour.label.data(), n, label);
    label[n] = '\0';
  }
  return 1;
}

int Drel_PemNormalize(const char* text, size_t text_length, char* out, size_t* size, const char* label) noexcept {
  if (text == nullptr || out == nullptr || size == nullptr) return 0;
  const std::string_view all(text, text_length);
  Armour armour;
  if (!FindArmour(all, label, armour)) return 0;

  TextWriter writer(out, *size);
  std::string_view endLabel;
  if (armour.found) {
    endLabel = armour.label;
    writer.Put(all.substr(armour.beginAt, armour.bodyAt - armour.beginAt));
    writer.Put('\n');
  } else {
    if (label == nullptr) return 0;
    endLabel = label;
    writer.Put(kBegin);
    writer.Put(endLabel);
    writer.Put(kDashes);
    writer.Put('\n');
  }

  std::size_t at = armour.bodyAt;
  if (!WriteBody(all, at, writer)) return 0;
  if (at < all.size() && !IsEndLine(all.substr(at), endLabel)) return 0;

  writer.Put(kEnd);
  writer.Put(endLabel);
  writer.Put(kDashes);
  writer.Put('\n');
  if (!writer.ok()) return 0;
  *size = writer.length();
  return 1;
}

}  // extern "C"
