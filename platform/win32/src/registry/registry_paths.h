// Where the keys named below the predefined roots live in the two hives.
#pragma once

#include "registry/registry_store.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::reg {

enum class Root { ClassesRoot, CurrentUser, LocalMachine, Users, CurrentConfig };

using Path = std::vector<std::u16string>;

// The deepest a key may lie below its hive's root, as at home: deeper keys are neither
// made nor opened (ERROR_INVALID_PARAMETER), and a hive file naming one is damaged.
inline constexpr std::size_t kMaxKeyDepth = 512;
// The longest name of one key, in characters.
inline constexpr std::size_t kMaxKeyName = 255;

std::optional<Root> PredefinedRoot(HKEY key);

// Appends the names of a sub-key path ("a\b\c"; a trailing backslash is allowed) to
// `path`. ERROR_BAD_PATHNAME for a leading backslash or an empty name inside,
// ERROR_INVALID_PARAMETER for a name longer than 255 characters.
LONG AppendPath(std::u16string_view text, Path& path);

struct Location {
  HiveId hive;
  Path path;
};

// The places of the key `logical` below `root`, most important first; new keys are made
// at the last one. `view32` selects the 32-bit view.
std::vector<Location> Locate(Root root, const Path& logical, bool view32, std::u16string_view userSid);

// The key at `location`, or null.
std::shared_ptr<Key> Walk(Session& session, const Location& location);

}  // namespace plat::reg
