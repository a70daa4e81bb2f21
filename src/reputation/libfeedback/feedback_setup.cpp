// Set-up and shut-down of the library, with the TLS library and Windows Sockets.
//
// OpenSSL 3 stands for the 1.0.2 library these calls were made for: set-up initialises it
// through OPENSSL_init_ssl and OPENSSL_init_crypto, which load the error texts and register
// the ciphers and digests. Shut-down releases none of the TLS library's global data: OpenSSL 3
// frees it at the end of the process, and its one explicit release (OPENSSL_cleanup) cannot be
// undone, which would end TLS for the rest of the process. Data-execution prevention is the
// system's own here; there is no per-process switch to turn on.
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include "reputation/libfeedback/transmission/feedback_connection.h"
#include "reputation/libfeedback/feedback_state.h"
#include "reputation/libfeedback/ssl_thread_lock.h"
#include "reputation/libfeedback/windows_sockets.h"

namespace feedback {
namespace {

bool StartTlsLibrary() {
  return OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) == 1 &&
         RAND_status() == 1 &&
         OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr) == 1;
}

int SetUp(bool withThreadLocks) noexcept {
  try {
    std::unique_lock life(LibraryLock());
    if (StateSlot() != nullptr) return frc_OK;
    if (!StartTlsLibrary()) return frc_SSL_SETUP;
    if (withThreadLocks && !ssl_thread_lock::Install()) return frc_SSL_SETUP;
    auto state = std::make_unique<State>();
    if (!StartSockets()) {
      if (withThreadLocks) ssl_thread_lock::Remove();
      return frc_SSL_SETUP;
    }
    StateSlot() = std::move(state);
    RunningFlag() = 1;
    return frc_OK;
  } catch (const std::bad_alloc&) {
    if (withThreadLocks) ssl_thread_lock::Remove();
    return frc_OUT_OF_MEMORY;
  }
}

// Stops the auto-transmit thread first: shut-down ends its waits, and it is joined before
// anything it may be using goes away.
void StopAutoTransmit() {
  std::thread thread;
  {
    std::shared_lock life(LibraryLock());
    State* state = StateSlot().get();
    if (state == nullptr) return;
    RunningFlag() = -1;
    state->stop.Raise();
    std::lock_guard guard(state->threadLock);
    state->threadState = -1;
    thread = std::move(state->thread);
  }
  if (thread.joinable()) thread.join();
}

void DestroyState() {
  std::unique_lock life(LibraryLock());
  std::unique_ptr<State>& slot = StateSlot();
  if (slot == nullptr) return;
  {
    std::lock_guard storeGuard(slot->storeLock);
    std::lock_guard networkGuard(slot->networkLock);
    CloseConnection(*slot);
  }
  slot.reset();
  StopSockets();
}

int ShutDown(bool withThreadLocks) noexcept {
  StopAutoTransmit();
  DestroyState();
  if (withThreadLocks) ssl_thread_lock::Remove();
  return frc_OK;
}

}  // namespace

std::shared_mutex& LibraryLock() {
  static std::shared_mutex lock;
  return lock;
}

std::atomic<int>& RunningFlag() {
  static constinit std::atomic<int> running{0};
  return running;
}

State::~State() {
  // Only a process that ends without shutting the library down gets here with the thread.
  if (thread.joinable()) {
    RunningFlag() = -1;
    stop.Raise();
    thread.join();
  }
}

std::unique_ptr<State>& StateSlot() {
  static std::unique_ptr<State> state;
  return state;
}

}  // namespace feedback

extern "C" {

int feedback_setup_ssl(void) { return feedback::SetUp(false); }
int feedback_setup_ssl_threads(void) { return feedback::SetUp(true); }
int feedback_shutdown_ssl(void) { return feedback::ShutDown(false); }
int feedback_shutdown_ssl_threads(void) { return feedback::ShutDown(true); }

}  // extern "C"
