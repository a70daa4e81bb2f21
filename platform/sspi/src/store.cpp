/*
 * Keeps certificate stores: a memory store holds copies in a list, while a system store also
 * mirrors each certificate into a folder below the machine root, as a DER file named by the
 * upper-case hex of its SHA-1 digest, with any private key beside it as a PKCS#8 file. OpenSystem
 * reads the folder once when it opens and never rereads it. Add checks the disposition against an
 * entry with the same digest, writes the files for a system store, then appends to the list and
 * can hand back a context tied to the store. AddRef and Release count references, and the last
 * Release deletes the store.
 */
#include "store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <win32/files/machine.h>

#include <openssl/x509.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace sspi {
namespace {

// Two upper-case digits per byte, so a 20-byte digest gives a 40-character name.
std::string Hex(std::span<const BYTE> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (BYTE b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 15]);
  }
  return text;
}

std::vector<BYTE> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file yields an empty vector, which callers treat as absent.
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

// Writes the bytes to a temporary file with the given mode and renames it into place.
bool WriteFile(const std::filesystem::path& path, std::span<const BYTE> bytes, mode_t mode) {
  // Writing beside the target and renaming means the target is replaced only by a fully written
  // file; on any failure the temporary file is removed and the target is left as it was.
  const std::filesystem::path temporary = path.string() + ".tmp";
  const int descriptor = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (descriptor < 0) return false;
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(descriptor, bytes.data() + written, bytes.size() - written);
    // A failed or zero-length write stops the loop, and the short count then fails the check
    // below.
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  const bool ok = close(descriptor) == 0 && written == bytes.size();
  std::error_code error;
  if (ok) std::filesystem::rename(temporary, path, error);
  if (!ok || error) std::filesystem::remove(temporary, error);
  return ok && !error;
}

std::vector<BYTE> Pkcs8(EVP_PKEY* key) {
  std::vector<BYTE> out;
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
  if (info == nullptr) return out;
  unsigned char* bytes = nullptr;
  const int length = i2d_PKCS8_PRIV_KEY_INFO(info, &bytes);
  if (length > 0) out.assign(bytes, bytes + length);
  // The DER key bytes are wiped as they are freed.
  OPENSSL_clear_free(bytes, length > 0 ? static_cast<std::size_t>(length) : 0);
  PKCS8_PRIV_KEY_INFO_free(info);
  return out;
}

}  // namespace

std::optional<std::filesystem::path> SystemStoreFolder(std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::string folder;
  for (char c : name) {
    // Only letters, digits, '_' and '-' pass, so the name cannot hold a separator or dots that
    // would lead out of the certificates folder; the folder is the upper-cased name, e.g. "my"
    // becomes "MY".
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return std::nullopt;
    folder.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  return plat::MachineRoot() / "platform" / "certificates" / folder;
}

std::filesystem::path CertificateFile(const std::filesystem::path& folder, const CertificateData& certificate) {
  return folder / (Hex(certificate.Sha1()) + ".cer");
}

std::filesystem::path KeyFile(const std::filesystem::path& folder, const CertificateData& certificate) {
  return folder / (Hex(certificate.Sha1()) + ".key");
}

bool WriteCertificate(const std::filesystem::path& folder, const CertificateData& certificate) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return false;
  // The key file is written before the certificate file, and a failed key write stops before the
  // certificate file is written; the DER copy is wiped either way.
  if (EvpKeyPtr key = certificate.PrivateKey()) {
    std::vector<BYTE> der = Pkcs8(key.get());
    const bool written = !der.empty() && WriteFile(KeyFile(folder, certificate), der, S_IRUSR | S_IWUSR);
    OPENSSL_cleanse(der.data(), der.size());
    if (!written) return false;
  }
  return WriteFile(CertificateFile(folder, certificate), certificate.der(), S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH);
}

Store* Store::OpenMemory() { return new Store(std::nullopt); }

Store* Store::OpenSystem(std::string_view name) {
  auto folder = SystemStoreFolder(name);
  if (!folder) return nullptr;
  auto* store = new Store(std::move(folder));
  store->Load();
  return store;
}

void Store::Load() {
  std::error_code error;
  // An error opening the folder, such as one not created yet, leaves the store empty; files other
  // than .cer files and certificates that fail to parse are skipped.
  for (const auto& entry : std::filesystem::directory_iterator(*folder_, error)) {
    if (entry.path().extension() != ".cer") continue;
    auto certificate = CertificateData::FromDer(ReadFile(entry.path()));
    if (!certificate) continue;
    const std::vector<BYTE> keyBytes = ReadFile(KeyFile(*folder_, *certificate));
    if (!keyBytes.empty()) {
      const unsigned char* cursor = keyBytes.data();
      // A key file that fails to parse leaves a null stored key, and the certificate is still
      // loaded.
      certificate->SetStoredKey(EvpKeyPtr(d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(keyBytes.size()))));
    }
    certificates_.push_back(std::move(certificate));
  }
}

void Store::Release() {
  if (--references_ == 0) delete this;
}

bool Store::Add(const CertificateData& certificate, DWORD disposition, PCCERT_CONTEXT* added) {
  // The copy is made outside the lock, and a failed copy is reported as out of memory.
  auto copy = certificate.Copy();
  if (!copy) {
    SetLastError(static_cast<DWORD>(E_OUTOFMEMORY));
    return false;
  }
  std::lock_guard guard(lock_);
  const auto digest = copy->Sha1();
  // Duplicates are found by SHA-1 digest, not by comparing the full encoding.
  auto existing = std::find_if(certificates_.begin(), certificates_.end(),
                               [&](const auto& c) { return c->Sha1() == digest; });
  if (existing != certificates_.end()) {
    switch (disposition) {
      case CERT_STORE_ADD_NEW:
        SetLastError(static_cast<DWORD>(CRYPT_E_EXISTS));
        return false;
      // The stored entry is handed back unchanged, and no files are written.
      case CERT_STORE_ADD_USE_EXISTING:
        if (added != nullptr) *added = CertificateContext::Create(*existing, this);
        return true;
      case CERT_STORE_ADD_REPLACE_EXISTING:
        certificates_.erase(existing);
        break;
      // The earlier entry stays and another with the same digest is appended; in a system store
      // the files of both share names, so they are rewritten.
      case CERT_STORE_ADD_ALWAYS:
        break;
      default:
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return false;
    }
  } else if (disposition < CERT_STORE_ADD_NEW || disposition > CERT_STORE_ADD_ALWAYS) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return false;
  }
  if (folder_ && !WriteCertificate(*folder_, *copy)) {
    // Any failure to write the files is reported as access denied.
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  certificates_.push_back(copy);
  if (added != nullptr) *added = CertificateContext::Create(std::move(copy), this);
  return true;
}

std::vector<std::shared_ptr<CertificateData>> Store::Certificates() const {
  std::lock_guard guard(lock_);
  // Returns a copy of the pointer list, so callers can walk it without holding the lock.
  return certificates_;
}

}  // namespace sspi
