// Verify-only RSA providers and the keys imported into them.
#pragma once

#include <wincrypt.h>

#include <atomic>
#include <mutex>

#include "openssl_types.h"

namespace sspi {

class Provider {
 public:
  static Provider* Create();
  static Provider* From(HCRYPTPROV handle) { return reinterpret_cast<Provider*>(handle); }
  // Whether the handle is one of a provider that still lives.
  static bool Lives(HCRYPTPROV handle);
  HCRYPTPROV handle() { return reinterpret_cast<HCRYPTPROV>(this); }

  void AddRef() { ++references_; }
  void Release();

  // The key most recently imported; null before any.
  EvpKeyPtr LatestKey() const;
  void Keep(const EvpKeyPtr& key);

 private:
  Provider() = default;

  std::atomic<long> references_{1};
  mutable std::mutex lock_;
  EvpKeyPtr latest_;
};

// A key handle: the key and the provider that holds it.
struct KeyHandle {
  Provider* provider;
  EvpKeyPtr key;
};

}  // namespace sspi
