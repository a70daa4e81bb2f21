// Drawing a random pipe name from the system's cryptographic provider.
#include <windows.h>
#include <wincrypt.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "reputation/sdk/base/sdk_alloc.h"
#include "reputation/sdk/crypto/drel_base64.h"
#include "reputation/sdk/sharing/sq_ipc_pipename.h"

namespace {

// Holds one verify-only provider handle, with no key container and no prompts, for as long as the
// object lives; a failed acquire leaves the handle 0, which Random then refuses.
class CryptContext {
 public:
  CryptContext() {
    if (!CryptAcquireContextA(&provider_, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
      provider_ = 0;
  }
  ~CryptContext() {
    if (provider_ != 0) CryptReleaseContext(provider_, 0);
  }
  CryptContext(const CryptContext&) = delete;
  CryptContext& operator=(const CryptContext&) = delete;

  bool Random(unsigned char* bytes, DWORD n) const { return provider_ != 0 && CryptGenRandom(provider_, n, bytes); }

 private:
  HCRYPTPROV provider_ = 0;
};

}  // namespace

extern "C" int sq_ipc_pipename_generate(char* out_name, uint32_t size) noexcept {
  // The base64 text of `size` bytes has at least `size` characters.
  const std::uint64_t textSize = 4 * static_cast<std::uint64_t>(size) + 1;
  // textSize is 4 * size + 1, at least the base64 text of size bytes plus a terminator; the limit
  // keeps it within the encoder's int32_t sizes.
  if (out_name == nullptr || size < 2 || textSize > static_cast<std::uint64_t>(std::numeric_limits<int32_t>::max()))
    return 0;
  auto random = drel::MakeBytesNoThrow(size);
  auto text = drel::MakeNoThrow<char[]>(static_cast<std::size_t>(textSize));
  // The temporary provider is acquired and released within this one expression.
  if (!random || !text || !CryptContext().Random(random.get(), size)) return 0;
  const int written =
      Drel_Base64Encode(random.get(), static_cast<int32_t>(size), text.get(), static_cast<int32_t>(textSize));
  // Only the first size - 1 characters are kept: with size 32, 32 random bytes give 44 characters,
  // of which 31 are copied and the terminator goes at index 31.
  if (written < static_cast<int>(size)) return 0;
  std::memcpy(out_name, text.get(), size - 1);
  out_name[size - 1] = '\0';
  return 1;
}
