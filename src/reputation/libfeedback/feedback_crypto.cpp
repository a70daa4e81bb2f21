/*
 * Md5 hashes in one EVP_Digest call. Base64 pushes a base64 filter onto a memory BIO, writes the
 * text through the chain and copies the encoded bytes out of the memory buffer.
 */
#include "reputation/libfeedback/feedback_crypto.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/evp.h>

#include <climits>
#include <memory>

namespace feedback {
namespace {

struct BioChainFree {
  void operator()(BIO* bio) const { BIO_free_all(bio); }
};

}  // namespace

bool Md5(const void* data, std::size_t length, std::uint8_t* digest) {
  unsigned int size = 0;
  // Succeeds only when EVP_Digest succeeds and the digest is exactly 16 bytes.
  return EVP_Digest(data, length, digest, &size, EVP_md5(), nullptr) == 1 && size == 16;
}

std::optional<std::string> Base64(std::string_view text) {
  // BIO_write takes an int length, so longer text is refused.
  if (text.size() > INT_MAX) return std::nullopt;
  BIO* memory = BIO_new(BIO_s_mem());
  if (memory == nullptr) return std::nullopt;
  BIO* encoder = BIO_new(BIO_f_base64());
  if (encoder == nullptr) {
    // Before BIO_push the memory BIO has no owner and is freed alone. After the push the chain
    // owns both BIOs and BIO_free_all frees them.
    BIO_free(memory);
    return std::nullopt;
  }
  BIO_set_flags(encoder, BIO_FLAGS_BASE64_NO_NL);
  std::unique_ptr<BIO, BioChainFree> chain(BIO_push(encoder, memory));
  std::optional<std::string> encoded;
  BUF_MEM* buffer = nullptr;
  // The flush emits the last partial group and its padding; "ab" becomes "YWI=" only after it.
  if (BIO_write(chain.get(), text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size()) &&
      BIO_flush(chain.get()) == 1 && BIO_get_mem_ptr(memory, &buffer) == 1 && buffer != nullptr)
    encoded.emplace(buffer->data, buffer->length);
  // The memory buffer is wiped whether or not encoding succeeded; the result has already been
  // copied out.
  if (buffer != nullptr && buffer->data != nullptr) OPENSSL_cleanse(buffer->data, buffer->max);
  return encoded;
}

}  // namespace feedback
