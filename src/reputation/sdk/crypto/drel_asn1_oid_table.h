// The names of the object identifiers that the key parser may meet, by dotted text.
#pragma once

#include <span>

namespace drel {

struct OidName {
  const char* dotted;
  const char* name;
};

std::span<const OidName> OidNameTable() noexcept;

}  // namespace drel
