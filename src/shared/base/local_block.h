// A block of LocalAlloc freed at the end of its owner's life.
#pragma once

#include <windows.h>

#include <memory>

namespace Fennrock {

struct LocalFreer {
  void operator()(void* block) const { LocalFree(block); }
};

template <class T = void>
using LocalBlock = std::unique_ptr<T, LocalFreer>;

}  // namespace Fennrock
