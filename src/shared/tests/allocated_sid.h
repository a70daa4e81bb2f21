// A SID made by AllocateAndInitializeSid, freed by FreeSid.
#pragma once

#include <windows.h>

#include <memory>

namespace ptxtest {

struct SidFreer {
  void operator()(PSID sid) const { FreeSid(sid); }
};
using AllocatedSid = std::unique_ptr<void, SidFreer>;

}  // namespace ptxtest
