// The simulated processes of the table (win32/kernel/sync.h) as they are now, by id.
#pragma once

#include <win32/base/types.h>

#include <string>
#include <utility>
#include <vector>

namespace plat::detail {

std::vector<std::pair<DWORD, std::u16string>> SimulatedProcessList();

}  // namespace plat::detail
