/*
 * Checks that a path lies in the pipe namespace and turns the name after it into a channel name.
 * It upper-cases the name, hashes its UTF-8 bytes with SHA-256 and writes the digest in hex, so
 * names that differ only in case share one channel.
 */
#include "pipes/pipe_names.h"

#include <win32/text/casefold.h>
#include <win32/text/codepage.h>
#include <win32/text/utf.h>
#include <winerror.h>

#include <openssl/evp.h>

#include <cstring>
#include <string_view>

namespace plat::detail {
namespace {

constexpr std::string_view kNamespace = "\\\\.\\pipe\\";
constexpr std::size_t kMaxPath = 256;

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ToUpper(AnsiToWideChar(a[i])) != ToUpper(AnsiToWideChar(b[i]))) return false;
  return true;
}

}  // namespace

bool IsPipePath(LPCSTR path) {
  // Only the first characters, up to the prefix's length, are looked at; a shorter path gives a
  // shorter view, which SameLetters rejects on size.
  return path != nullptr && SameLetters(std::string_view(path, ::strnlen(path, kNamespace.size())), kNamespace);
}

std::optional<std::string> PipeChannelName(LPCSTR path, DWORD& error) {
  // Counting stops at 257, which is enough to tell an over-long path without scanning past it.
  const std::size_t length = path == nullptr ? 0 : ::strnlen(path, kMaxPath + 1);
  if (path == nullptr || length > kMaxPath) {
    error = ERROR_INVALID_PARAMETER;
    return std::nullopt;
  }
  // A length equal to the prefix's means nothing follows the prefix.
  if (!IsPipePath(path) || length == kNamespace.size()) {
    error = ERROR_INVALID_NAME;
    return std::nullopt;
  }
  const std::u16string folded = ToUpper(MultiByteToWide(std::string_view(path + kNamespace.size()), CP_ACP));
  const std::string bytes = Utf16ToUtf8(folded);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    error = ERROR_NOT_ENOUGH_MEMORY;
    return std::nullopt;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string channel = "pipe-";
  // Each digest byte becomes two hex digits, so SHA-256's 32 bytes give 64 characters after the
  // prefix.
  for (unsigned int i = 0; i < size; ++i) {
    channel += kHex[digest[i] >> 4];
    channel += kHex[digest[i] & 0xF];
  }
  return channel;
}

}  // namespace plat::detail
