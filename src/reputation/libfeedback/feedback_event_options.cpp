// What every record carries (serial number, product id) and where records go (the store):
// each set once, under the store lock and then the network lock.
#include <cstring>

#include "reputation/libfeedback/feedback_state.h"

namespace {

using feedback::State;

// One routine serves both fields through a member pointer. It takes the store lock before the
// network lock, the order required elsewhere. A second call returns frc_ALREADY_SET even with the
// same text. Bytes are copied by length, so embedded NULs are kept, and length 0 sets an empty
// value.
int SetOnce(State& state, std::optional<std::string> State::*field, const char* bytes, int length) {
  if (bytes == nullptr || length < 0) return frc_BAD_ARG;
  std::lock_guard storeGuard(state.storeLock);
  std::lock_guard networkGuard(state.networkLock);
  if (state.*field) return frc_ALREADY_SET;
  (state.*field).emplace(bytes, static_cast<std::size_t>(length));
  return frc_OK;
}

// `make` fills a local pointer, and the state changes only when it returns frc_OK. A failed
// creation leaves the mode at kNone, so a later call may try again. The mode is checked under the
// store lock, so two racing calls cannot both set a store.
int SetStore(State& state, feedback::StoreMode mode, const auto& make) {
  std::lock_guard guard(state.storeLock);
  if (state.storeMode != feedback::StoreMode::kNone) return frc_ALREADY_SET;
  std::unique_ptr<feedback::Store> store;
  if (const int made = make(store); made != frc_OK) return made;
  state.store = std::move(store);
  state.storeMode = mode;
  return frc_OK;
}

}  // namespace

extern "C" {

int feedback_setopt_serial_number(const char* serial, int length) {
  return feedback::WithState([&](State& state) -> int { return SetOnce(state, &State::serialNumber, serial, length); });
}

int feedback_setopt_product_id(const char* product_id, int length) {
  return feedback::WithState([&](State& state) -> int { return SetOnce(state, &State::productId, product_id, length); });
}

int feedback_setopt_log_dns(int flag) {
  return feedback::WithState([&](State& state) -> int {
    // Any non-zero flag is stored as 1.
    state.logDns = flag != 0 ? 1 : 0;
    return frc_OK;
  });
}

int feedback_setopt_mem_store(unsigned int bytes_per_buffer) {
  return feedback::WithState([&](State& state) -> int {
    // A zero size is refused before any lock is taken.
    if (bytes_per_buffer == 0) return frc_BAD_ARG;
    return SetStore(state, feedback::StoreMode::kMemory, [&](std::unique_ptr<feedback::Store>& store) -> int {
      store = feedback::NewMemoryStore(bytes_per_buffer);
      return store != nullptr ? frc_OK : frc_OUT_OF_MEMORY;
    });
  });
}

int feedback_setopt_file_store(const char* path, int path_length, unsigned int max_bytes_per_file) {
  return feedback::WithState([&](State& state) -> int {
    if (path == nullptr || path_length <= 0 || max_bytes_per_file == 0) return frc_BAD_ARG;
    // The path ends at path_length or at its first NUL, whichever comes first; "log\0xyz" with
    // length 7 gives "log".
    const std::string_view name(path, strnlen(path, static_cast<std::size_t>(path_length)));
    return SetStore(state, feedback::StoreMode::kFile, [&](std::unique_ptr<feedback::Store>& store) -> int {
      return feedback::NewFileStore(name, max_bytes_per_file, store);
    });
  });
}

}  // extern "C"
