// Reading the published pipe name back and making the pipe's path of a name.
#include <cstring>

#include "reputation/sdk/sharing/sq_ipc_registry_key.h"

namespace {

// Room for the stored value; a larger value makes the query fail, and one that fits but holds more
// than 246 characters is refused by make_path.
constexpr DWORD kValueBufferSize = 256;
// sizeof of the literal counts its terminator, so this is 9, and 9 + 246 + 1 gives the 256 of
// SQ_IPC_PIPE_PATH_SIZE.
constexpr std::size_t kPrefixLength = sizeof SQ_IPC_PIPE_PREFIX - 1;

// The stored text is a name only when it is REG_SZ, not empty, stored with exactly one
// terminator, and 7-bit throughout.
bool ValidStoredName(DWORD type, const char* value, DWORD size) {
  if (type != REG_SZ || size == 0) return false;
  const std::size_t length = strnlen(value, size);
  // length equal to size means no terminator within the data; length + 1 below size means bytes
  // after the first terminator, as with two characters stored with two terminators (size 4, length
  // 2).
  if (length == 0 || length + 1 != size) return false;
  for (std::size_t i = 0; i < length; ++i)
    if ((static_cast<unsigned char>(value[i]) & 0x80) != 0) return false;
  return true;
}

}  // namespace

extern "C" {

int sq_ipc_pipename_make_path(char* out_path, uint32_t size, uint32_t* out_length, const char* name) noexcept {
  // The scan stops at 247 characters, which is enough to tell that a name is too long.
  const std::size_t nameLength = name != nullptr ? strnlen(name, SQ_IPC_PIPENAME_MAX_LENGTH + 1) : 0;
  const bool usable = nameLength > 0 && nameLength <= SQ_IPC_PIPENAME_MAX_LENGTH;
  // A 31-character name needs 9 + 31 + 1 = 41.
  const auto needed = static_cast<uint32_t>(usable ? kPrefixLength + nameLength + 1 : 0);
  if (out_length != nullptr) *out_length = needed;
  if (!usable) return 0;
  // With no buffer, a usable name only reports its length, so a caller can size a buffer first.
  if (out_path == nullptr) return 1;
  if (size < needed) return 0;
  std::memcpy(out_path, SQ_IPC_PIPE_PREFIX, kPrefixLength);
  std::memcpy(out_path + kPrefixLength, name, nameLength);
  out_path[needed - 1] = '\0';
  return 1;
}

int sq_ipc_pipename_lookup(char* out_path, uint32_t size, uint32_t* out_length,
                           const sq_ipc_registry_location* location) noexcept {
  if (out_path == nullptr && out_length == nullptr) return 0;
  const sharing::RegistryPlace place = sharing::PlaceOf(location);
  plat::UniqueKey key;
  if (RegOpenKeyExA(place.root, place.subkey, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return 0;
  char value[kValueBufferSize];
  DWORD type = REG_NONE;
  DWORD stored = sizeof value;
  // stored goes in as the buffer's capacity and comes back as the bytes written; the data need not
  // end in a terminator, which ValidStoredName checks before the text is used as a string.
  if (RegQueryValueExA(key.get(), SQ_IPC_PIPENAME_VALUE, nullptr, &type, reinterpret_cast<BYTE*>(value), &stored) !=
          ERROR_SUCCESS ||
      !ValidStoredName(type, value, stored))
    return 0;
  return sq_ipc_pipename_make_path(out_path, size, out_length, value);
}

}  // extern "C"
