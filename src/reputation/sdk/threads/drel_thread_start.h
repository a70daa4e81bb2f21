// How the resolver and the DNS queries start their threads: Drel_ThreadCreate, unless a test
// put a starter in its place to see what happens when a thread cannot be started.
#pragma once

#include <cstdint>

#include "reputation/sdk/threads/drel_thread.h"

namespace drel {

using ThreadStarter = int (*)(Drel_Thread* out_thread, std::uint32_t flags, std::uint32_t stack_kb,
                              Drel_ThreadFunc start, void* user_data);

// Drel_ThreadCreate's contract, through the current starter.
int StartThread(Drel_Thread* out_thread, std::uint32_t flags, std::uint32_t stack_kb, Drel_ThreadFunc start,
                void* user_data) noexcept;

// Installs a starter (null: Drel_ThreadCreate again) and returns the one it replaces.
ThreadStarter InstallThreadStarter(ThreadStarter starter) noexcept;

}  // namespace drel
