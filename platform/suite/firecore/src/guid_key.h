// GUIDs as keys of the stand-in's indexes.
#pragma once

#include <win32/base/guid.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string_view>

namespace hvxfwctl {

struct GuidHash {
  std::size_t operator()(const GUID& guid) const noexcept {
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(&guid), sizeof(GUID)));
  }
};

inline bool IsNullGuid(const GUID& guid) { return guid == GUID_NULL; }

}  // namespace hvxfwctl
