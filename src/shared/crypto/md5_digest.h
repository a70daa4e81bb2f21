// MD5 digests (RFC 1321) of the enciphered containers, computed by OpenSSL.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <memory>

namespace Fennrock {

inline constexpr std::size_t kMd5DigestLength = 16;
using Md5Digest = std::array<BYTE, kMd5DigestLength>;

// A digest computed over several pieces in turn.
class CMd5 {
 public:
  CMd5();
  ~CMd5();
  CMd5(const CMd5&) = delete;
  CMd5& operator=(const CMd5&) = delete;

  // False once any step has failed; Final then fails too.
  bool Update(const void* data, std::size_t n);
  // The digest of everything given; false on failure (the digest is then zero).
  bool Final(Md5Digest& digest);

 private:
  struct Context;
  std::unique_ptr<Context> context_;
  bool ok_;
};

// The digest of one buffer; false on failure.
bool ComputeMd5(const void* data, std::size_t n, Md5Digest& digest);

}  // namespace Fennrock

// 0 when the MD5 of the n bytes equals the 16-byte digest; -1 when it differs, when data
// or digest is null, n is 0 or digestLength is not 16.
int VerifyMd5Digest(const BYTE* data, DWORD n, const BYTE* digest, DWORD digestLength);
