// The standard folders and system files of a fresh machine root, made once per root
// before the first path lookup (see plat::EnsureMachinePrepared).
#pragma once

#include <filesystem>
#include <vector>

namespace plat::detail {

// The folders a preparation makes, the user's profile folders among them.
std::vector<std::filesystem::path> MachineLayoutFolders(const std::filesystem::path& root);

void PrepareMachineLayout(const std::filesystem::path& root);

}  // namespace plat::detail
