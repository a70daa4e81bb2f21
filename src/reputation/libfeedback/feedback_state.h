// The library's one state per process, from set-up to shut-down, and the process-wide library
// lock and running flag. Every exported call runs with the library lock held shared, so the
// state lives while it is used; set-up and shut-down hold the lock exclusively to make and
// destroy it.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>

#include "reputation/libfeedback/feedback.h"
#include "reputation/libfeedback/store/feedback_batch.h"
#include "reputation/libfeedback/transmission/feedback_socket.h"
#include "reputation/libfeedback/store/feedback_store.h"
#include "reputation/libfeedback/transmission/feedback_wait.h"
#include "reputation/libfeedback/secret_text.h"
#include "reputation/libfeedback/whois/whois_cache.h"

namespace feedback {

struct SslContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslFree {
  void operator()(SSL* connection) const { SSL_free(connection); }
};
using SslContextPtr = std::unique_ptr<SSL_CTX, SslContextFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;

enum class StoreMode { kNone = 0, kFile = 1, kMemory = 2 };

struct State {
  State() = default;
  ~State();
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // The network lock guards the connection, the server, proxy and certificate settings and
  // the batch. When both are needed the store lock is taken first.
  std::recursive_mutex networkLock;
  SslContextPtr context;
  SslPtr connection;
  UniqueSocket socket;
  // Changes whenever a connection opens or closes, so that a transmission notices that
  // another one closed the connection it was writing to.
  std::uint64_t connectionGeneration = 0;
  bool certificatesSet = false;
  std::string certificateFile;
  std::string keyFile;
  std::string caFile;
  std::string serverName;     // as the caller gave it: the certificate's name is checked against it
  std::string serverAddress;  // numeric IPv4 text, "" until set
  std::uint16_t serverPort = 0;
  std::string proxyAddress;  // "" for a direct connection
  std::uint16_t proxyPort = 0;
  SecretText proxyCredentials;  // Base64 of "user:password"
  Batch batch;

  // The store lock guards the store and the swap of its halves.
  std::recursive_mutex storeLock;
  std::atomic<StoreMode> storeMode{StoreMode::kNone};  // set once, with the store
  std::unique_ptr<Store> store;

  // Set once each, under the store lock and then the network lock; read under either.
  std::optional<std::string> serialNumber;
  std::optional<std::string> productId;

  std::atomic<int> logDns{0};

  // Whois answers by domain, and the interval and next time of network lookups.
  WhoisCache whois{kWhoisCacheEntries, Now()};

  // The auto-transmit thread: its settings, and its state (0 none, 1 running, -1 stopping)
  // and handle under the thread lock.
  std::atomic<int> intervalCode{0};
  std::atomic<std::uint64_t> sizeTrigger{0};
  std::mutex threadLock;
  int threadState = 0;
  std::thread thread;
  // Rounds the thread has finished before its pause (whoever sees the count sees their work).
  std::atomic<std::uint64_t> autoTransmitRounds{0};

  // Raised when shut-down begins: every wait of a transmission and the thread's sleep end.
  StopSignal stop;
};

std::shared_mutex& LibraryLock();
// 1 after set-up, -1 from the start of shut-down.
std::atomic<int>& RunningFlag();
// The state, guarded by the library lock.
std::unique_ptr<State>& StateSlot();

// Runs `body` on the state with the library lock held shared; frc_NOT_INITIALIZED before
// set-up and once shut-down has begun. No exception leaves.
template <class Body>
int WithState(Body&& body) noexcept {
  try {
    std::shared_lock life(LibraryLock());
    State* state = StateSlot().get();
    if (state == nullptr || RunningFlag() != 1) return frc_NOT_INITIALIZED;
    return body(*state);
  } catch (const std::bad_alloc&) {
    return frc_OUT_OF_MEMORY;
  } catch (...) {
    return frc_SSL_SETUP;
  }
}

// Under the store lock: whether an event or a batch waits (1, 0; -1 without a store), and
// the bytes of records in both halves.
int Pending(State& state);
std::uint64_t PendingBytes(State& state);

// Sends what waits, as feedback_transmit does.
int Transmit(State& state, unsigned int timeoutMs);

// The auto-transmit thread's work, until shut-down begins.
void AutoTransmitProc(State& state);

}  // namespace feedback
