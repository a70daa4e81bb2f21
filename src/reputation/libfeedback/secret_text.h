// Text that is wiped from memory whenever it is replaced or dropped: the proxy credentials.
#pragma once

#include <openssl/crypto.h>

#include <string>
#include <utility>

namespace feedback {

class SecretText {
 public:
  SecretText() = default;
  ~SecretText() { Clear(); }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;

  bool Empty() const { return text_.empty(); }
  const std::string& Get() const { return text_; }

  // Takes the text over; the caller's copy is left empty.
  void Set(std::string& text) {
    Clear();
    text_.swap(text);
  }
  void Clear() {
    if (!text_.empty()) OPENSSL_cleanse(text_.data(), text_.size());
    text_.clear();
  }

 private:
  std::string text_;
};

}  // namespace feedback
