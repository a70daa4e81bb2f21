// The standard folders and system files of a fresh machine root, made once per root
// before the first path lookup (see plat::EnsureMachinePrepared).
#pragma once

#include <filesystem>

namespace plat::detail {

void PrepareMachineLayout(const std::filesystem::path& root);

}  // namespace plat::detail
