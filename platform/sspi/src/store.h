// Certificate stores: memory stores of the process and the current user's system stores,
// which live below the machine root (sspi/cert_store.h).
#pragma once

#include <wincrypt.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "certificate.h"

namespace sspi {

class Store {
 public:
  static Store* OpenMemory();
  // The system store's certificates as they are on disk now; null when the name is not a
  // usable folder name.
  static Store* OpenSystem(std::string_view name);
  static Store* From(HCERTSTORE handle) { return static_cast<Store*>(handle); }

  // Open handles and contexts taken from the store each hold a reference.
  void AddRef() { ++references_; }
  void Release();

  // Adds a copy of the certificate (with its private key) as the disposition says; a system
  // store writes it to disk. False with the last error set.
  bool Add(const CertificateData& certificate, DWORD disposition, PCCERT_CONTEXT* added);
  std::vector<std::shared_ptr<CertificateData>> Certificates() const;

 private:
  explicit Store(std::optional<std::filesystem::path> folder) : folder_(std::move(folder)) {}
  void Load();

  std::atomic<long> references_{1};
  const std::optional<std::filesystem::path> folder_;
  mutable std::mutex lock_;
  std::vector<std::shared_ptr<CertificateData>> certificates_;
};

// Keeps a store open for as long as it lives.
class StoreRef {
 public:
  StoreRef() = default;
  explicit StoreRef(Store* adopted) : store_(adopted) {}
  StoreRef(StoreRef&& other) noexcept : store_(std::exchange(other.store_, nullptr)) {}
  StoreRef& operator=(StoreRef&& other) noexcept {
    std::swap(store_, other.store_);
    return *this;
  }
  StoreRef(const StoreRef&) = delete;
  StoreRef& operator=(const StoreRef&) = delete;
  ~StoreRef() {
    if (store_ != nullptr) store_->Release();
  }
  Store* get() const { return store_; }
  Store* operator->() const { return store_; }
  explicit operator bool() const { return store_ != nullptr; }

 private:
  Store* store_ = nullptr;
};

// Where the system store `name` keeps its files; nothing for a name that is empty or not
// one folder name.
std::optional<std::filesystem::path> SystemStoreFolder(std::string_view name);
// The file names of a certificate in a system store folder.
std::filesystem::path CertificateFile(const std::filesystem::path& folder, const CertificateData& certificate);
std::filesystem::path KeyFile(const std::filesystem::path& folder, const CertificateData& certificate);
// Writes a certificate (and its private key, owner-only, when it has one) into a folder.
bool WriteCertificate(const std::filesystem::path& folder, const CertificateData& certificate);

}  // namespace sspi
