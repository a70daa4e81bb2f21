// Certificate chains: engines (what they trust) and the chain contexts built by them.
#pragma once

#include <wincrypt.h>

#include <atomic>
#include <ctime>
#include <vector>

#include "certificate.h"
#include "store.h"

namespace sspi {

class ChainEngine {
 public:
  // An engine that trusts only the certificates of `exclusiveRoot`; without one, the
  // machine's "ROOT" store and the host's trusted authorities.
  explicit ChainEngine(StoreRef exclusiveRoot) : exclusiveRoot_(std::move(exclusiveRoot)) {}
  static ChainEngine* From(HCERTCHAINENGINE handle) { return static_cast<ChainEngine*>(handle); }
  Store* exclusiveRoot() const { return exclusiveRoot_.get(); }

 private:
  StoreRef exclusiveRoot_;
};

struct ChainHeader {
  CERT_CHAIN_CONTEXT context;
  class Chain* owner;
};

class Chain {
 public:
  // The chain of `leaf` at time `at`: from the leaf's own store and `additional` to what the
  // engine (null: the default engine) trusts, with its trust status; the usage asked for is
  // checked against the leaf. Null only when memory is short.
  static Chain* Build(const ChainEngine* engine, PCCERT_CONTEXT leaf, std::time_t at, Store* additional,
                      const CERT_CHAIN_PARA* para);
  static Chain* From(PCCERT_CHAIN_CONTEXT context) {
    return context == nullptr ? nullptr : reinterpret_cast<const ChainHeader*>(context)->owner;
  }

  PCCERT_CHAIN_CONTEXT context() const { return &header_.context; }
  void Release();

  std::size_t size() const { return elements_.size(); }
  X509* certificate(std::size_t index) const;

  // Where CertFindChainInStore goes on after this chain.
  void SetFindCursor(Store* store, std::size_t next);
  bool FindCursor(const Store* store, std::size_t& next) const;

 private:
  Chain() = default;
  ~Chain() = default;
  void Link();

  ChainHeader header_{};
  CERT_SIMPLE_CHAIN simple_{};
  PCERT_SIMPLE_CHAIN simplePointer_ = &simple_;
  std::vector<CERT_CHAIN_ELEMENT> elements_;
  std::vector<PCERT_CHAIN_ELEMENT> elementPointers_;
  std::vector<ContextRef> contexts_;
  std::atomic<long> references_{1};
  StoreRef findStore_;
  std::size_t findNext_ = 0;
};

// Seconds since 1970 of a FILETIME, and the current time by the platform clock.
std::time_t UnixTimeOf(const FILETIME& time);
std::time_t PlatformNow();

// Whether the certificate's names cover the server name (see CertVerifyCertificateChainPolicy).
bool ServerNameMatches(X509* certificate, const std::string& name);

}  // namespace sspi
