// What the network manager's thread waits on besides its sockets: the events its ipc
// connection asks for, gathered before each wait.
#pragma once

#include <windows.h>

#include <cstddef>

struct sq_net_waitset_entry {
  HANDLE handle = nullptr;
  void (*callback)(void* user) = nullptr;
  void* user = nullptr;
};

struct sq_net_waitset {
  static constexpr std::size_t kCapacity = 8;
  sq_net_waitset_entry entries[kCapacity];
  std::size_t count = 0;
};

// Appends the handle (a manual-reset event) with its callback and user data; 1, or 0 when
// the set is full or no set is given.
inline int sq_net_waitset_add(sq_net_waitset* set, HANDLE handle, void (*callback)(void*), void* user) noexcept {
  if (set == nullptr || set->count >= sq_net_waitset::kCapacity) return 0;
  set->entries[set->count++] = {handle, callback, user};
  return 1;
}
