#include <openssl/err.h>
#include <poll.h>

#include "reputation/libfeedback/transmission/feedback_connection.h"
#include "reputation/libfeedback/feedback_state.h"

namespace feedback {
namespace {

// Offers the batch's unwritten bytes to the TLS connection once (network lock held). When the
// TLS layer wants the socket first, waits until it is ready, the deadline passes or shut-down
// begins; the caller's loop looks at those. frc_OK, or frc_NETWORK_WRITE on any other error.
int WriteBatch(State& state, const Deadline& deadline, Waiter& waiter) {
  Batch& batch = state.batch;
  ERR_clear_error();
  std::size_t written = 0;
  const std::size_t length = batch.length;
  if (SSL_write_ex(state.connection.get(), batch.bytes.get() + batch.sent, length - batch.sent, &written) == 1) {
    batch.sent += written;
    if (batch.sent == length) {
      batch.sent = 0;
      batch.length = 0;
    }
    return frc_OK;
  }
  switch (SSL_get_error(state.connection.get(), 0)) {
    case SSL_ERROR_WANT_WRITE:
      waiter.WaitForSocket(state.socket.get(), POLLOUT, deadline);
      return frc_OK;
    case SSL_ERROR_WANT_READ:
      waiter.WaitForSocket(state.socket.get(), POLLIN, deadline);
      return frc_OK;
    default:
      return frc_NETWORK_WRITE;
  }
}

}  // namespace

int Transmit(State& state, unsigned int timeoutMs) {
  if (state.storeMode == StoreMode::kNone) return frc_NO_STORAGE_SET;
  const Deadline deadline = timeoutMs != 0 ? Deadline(AddMillis(Now(), timeoutMs)) : Deadline();
  Waiter waiter(state.stop);
  bool connected = false;
  std::uint64_t generation = 0;
  // Closes this transmission's own connection; one that another transmission opened since is
  // that one's.
  const auto closeOwn = [&] {
    if (connected && state.connectionGeneration == generation) CloseConnection(state, &waiter, deadline);
  };
  for (;;) {
    std::unique_lock storeGuard(state.storeLock);
    std::lock_guard networkGuard(state.networkLock);
    if (connected && state.connectionGeneration != generation) return frc_NETWORK_WRITE;
    if (waiter.Stopped()) {
      closeOwn();
      return frc_TIMEOUT;
    }
    if (Passed(deadline)) {
      closeOwn();
      return connected ? frc_OK : frc_TIMEOUT;
    }
    if (state.batch.length == 0) {
      if (const int loaded = LoadBatch(*state.store, state.batch, state.serverPort); loaded != frc_OK) {
        closeOwn();
        return loaded;
      }
    }
    storeGuard.unlock();
    if (state.batch.length == 0) {
      closeOwn();
      return connected ? frc_OK : frc_NO_PENDING_EVENTS;
    }
    if (!connected) {
      if (const int opened = OpenConnection(state, deadline, waiter); opened != frc_OK) return opened;
      connected = true;
      generation = state.connectionGeneration;
      state.batch.sent = 0;
    }
    if (WriteBatch(state, deadline, waiter) != frc_OK) {
      CloseConnection(state, &waiter, deadline);
      return frc_NETWORK_WRITE;
    }
  }
}

}  // namespace feedback

extern "C" int feedback_transmit(unsigned int timeout_ms) {
  return feedback::WithState([&](feedback::State& state) -> int { return feedback::Transmit(state, timeout_ms); });
}
