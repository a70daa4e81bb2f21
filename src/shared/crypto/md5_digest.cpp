/*
 * Wraps an OpenSSL digest context behind CMd5. Its ok_ flag turns any failure of allocation, init,
 * update or final into a failed result with a zeroed digest. ComputeMd5 and VerifyMd5Digest build
 * on it for single buffers.
 */
#include "shared/crypto/md5_digest.h"

#include <openssl/evp.h>

#include <algorithm>

namespace Fennrock {

struct CMd5::Context {
  struct Free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> evp{EVP_MD_CTX_new()};
};

CMd5::CMd5() : context_(std::make_unique<Context>()) {
  ok_ = context_->evp != nullptr && EVP_DigestInit_ex(context_->evp.get(), EVP_md5(), nullptr) == 1;
}

CMd5::~CMd5() = default;

bool CMd5::Update(const void* data, std::size_t n) {
  // Empty pieces skip the OpenSSL call and leave ok_ unchanged.
  if (ok_ && n != 0) ok_ = EVP_DigestUpdate(context_->evp.get(), data, n) == 1;
  return ok_;
}

bool CMd5::Final(Md5Digest& digest) {
  digest.fill(0);
  unsigned int length = 0;
  // A returned length other than 16 also counts as failure.
  ok_ = ok_ && EVP_DigestFinal_ex(context_->evp.get(), digest.data(), &length) == 1 && length == digest.size();
  if (!ok_) digest.fill(0);
  return ok_;
}

bool ComputeMd5(const void* data, std::size_t n, Md5Digest& digest) {
  CMd5 md5;
  md5.Update(data, n);
  return md5.Final(digest);
}

}  // namespace Fennrock

int VerifyMd5Digest(const BYTE* data, DWORD n, const BYTE* digest, DWORD digestLength) {
  if (data == nullptr || digest == nullptr || n == 0 || digestLength != Fennrock::kMd5DigestLength) return -1;
  Fennrock::Md5Digest actual;
  if (!Fennrock::ComputeMd5(data, n, actual)) return -1;
  // Compares all 16 bytes of the expected digest.
  return std::equal(actual.begin(), actual.end(), digest) ? 0 : -1;
}
