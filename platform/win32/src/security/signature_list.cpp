/*
 * Records SHA-1 hashes of file contents in a plain text list under the machine root, one line per
 * record with a kind word, 40 hex digits and a name. HashOfFd and HashOfPath compute a content
 * hash. RecordFileSignature appends a line, and SignatureRecords reads every well-formed line
 * back. ListLock serializes reading and appending within this process.
 */
#include "security/signature_list.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <win32/files/machine.h>
#include <win32/files/path.h>
#include <win32/text/utf.h>
#include <winerror.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "files/file_common.h"
#include "files/file_object.h"

namespace plat::detail {
namespace {

constexpr char kCatalog[] = "catalog";
constexpr char kEmbedded[] = "embedded";

std::filesystem::path ListPath() { return MachineRoot() / "platform" / "signatures"; }

std::mutex& ListLock() {
  static std::mutex lock;
  return lock;
}

struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::string HexOf(const ContentHash& hash) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const BYTE b : hash) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

std::optional<ContentHash> ParseHex(const std::string& text) {
  if (text.size() != 40) return std::nullopt;
  ContentHash hash{};
  for (std::size_t i = 0; i < hash.size(); ++i) {
    unsigned value = 0;
    // Each byte is read from the next two hex digits; a pair that does not scan rejects the whole
    // text.
    if (std::sscanf(text.c_str() + 2 * i, "%2x", &value) != 1) return std::nullopt;
    hash[i] = static_cast<BYTE>(value);
  }
  return hash;
}

}  // namespace

std::optional<ContentHash> HashOfFd(int fd, DWORD* error) {
  const std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
  if (context == nullptr || EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr) != 1) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return std::nullopt;
  }
  std::array<unsigned char, 65536> block;
  // pread with an explicit offset reads the whole file from its start in 64 KiB blocks, without
  // moving the descriptor's own file position.
  for (off_t offset = 0;;) {
    const ssize_t read = ::pread(fd, block.data(), block.size(), offset);
    // An interrupted read is retried at the same offset.
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) {
      *error = errno == EISDIR ? ERROR_ACCESS_DENIED : ERROR_READ_FAULT;
      return std::nullopt;
    }
    if (read == 0) break;
    EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(read));
    offset += read;
  }
  ContentHash hash{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), hash.data(), &length);
  return hash;
}

std::optional<ContentHash> HashOfPath(std::u16string_view path, DWORD* error) {
  const auto host = HostPathOf(path, error);
  if (!host) return std::nullopt;
  const UniqueFd fd(::open(host->c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    *error = ErrorFromErrno(errno, *host);
    return std::nullopt;
  }
  return HashOfFd(fd.get(), error);
}

std::vector<SignatureRecord> SignatureRecords() {
  std::lock_guard guard(ListLock());
  std::vector<SignatureRecord> records;
  std::ifstream in(ListPath());
  // A missing list file simply yields no records. Lines with an unknown kind or a malformed hash
  // are skipped.
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string kind, hex, name;
    fields >> kind >> hex;
    // The name is the rest of the line after the hash, so it may contain spaces.
    std::getline(fields >> std::ws, name);
    const auto hash = ParseHex(hex);
    if (!hash || (kind != kCatalog && kind != kEmbedded)) continue;
    records.push_back({kind == kCatalog ? SignatureKind::Catalog : SignatureKind::Embedded, *hash, Utf8ToUtf16(name)});
  }
  return records;
}

}  // namespace plat::detail

namespace plat {

bool RecordFileSignature(std::u16string_view path, SignatureKind kind, std::u16string_view name) {
  DWORD error = ERROR_SUCCESS;
  // The file is hashed before the lock is taken, so a large file does not hold up readers of the
  // list. If hashing fails, the function returns false and the error is dropped.
  const auto hash = detail::HashOfPath(path, &error);
  if (!hash) return false;
  std::lock_guard guard(detail::ListLock());
  std::error_code ec;
  // Creates the directory first, so the first record can be appended to a list file that does not
  // exist yet. A failure here shows up only through the stream state returned below.
  std::filesystem::create_directories(detail::ListPath().parent_path(), ec);
  std::ofstream out(detail::ListPath(), std::ios::app);
  out << (kind == SignatureKind::Catalog ? detail::kCatalog : detail::kEmbedded) << ' ' << detail::HexOf(*hash) << ' '
      << Utf16ToUtf8(name) << '\n';
  return static_cast<bool>(out);
}

}  // namespace plat
