/*
 * Keeps a process-wide set of registered handle pointers behind one mutex. IsLiveHandle looks the
 * pointer up first and reads its magic only when the pointer is found, so unknown pointers are
 * never dereferenced.
 */
#include "reputation/sdk/api/sq_handle_registry.h"

#include <mutex>
#include <unordered_set>

#include "reputation/sdk/api/sq_handle_record.h"

namespace sqsdk {
namespace {

struct Registry {
  std::mutex lock;
  std::unordered_set<const sq_handle*> live;
};

Registry& HandleRegistry() {
  // A function-local static, so it is built on first use with initialisation the language makes
  // thread-safe.
  static Registry registry;
  return registry;
}

}  // namespace

bool RegisterHandle(const sq_handle* handle) noexcept {
  auto& s = HandleRegistry();
  std::lock_guard guard(s.lock);
  try {
    s.live.insert(handle);
  } catch (...) {
    // A failed insert, such as one that runs out of memory, leaves the handle unregistered.
    return false;
  }
  return true;
}

void UnregisterHandle(const sq_handle* handle) noexcept {
  auto& s = HandleRegistry();
  std::lock_guard guard(s.lock);
  s.live.erase(handle);
}

bool IsLiveHandle(const sq_handle* handle) noexcept {
  if (handle == nullptr) return false;
  auto& s = HandleRegistry();
  std::lock_guard guard(s.lock);
  return s.live.count(handle) != 0 && handle->magic == kHandleMagic;
}

}  // namespace sqsdk
