// The maker's enciphered registry value, as its installer writes the reputation client's
// credentials: a 32-byte header (the magic 0x47525648, version 1, the body's length, the
// plain value's registry type, then the MD5 of the whole blob taken while those 16 bytes
// are zero) and the body, the plain value enciphered in one round of the maker's stream
// cipher (an RC4 key schedule and keystream with a feedback byte that accumulates the
// plain text) under the registry value key. Written here from the format alone, so that the
// product's reader checks it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace loopbackcloud {

std::vector<std::uint8_t> EncipheredRegistryValue(std::uint32_t type, std::string_view plain);

}  // namespace loopbackcloud
