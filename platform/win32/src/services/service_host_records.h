// Which processes of the machine root host which service programs: each process that has
// a plat::ServiceHost records its keys in "platform/service-hosts/<id>-<start>", so that a
// process that starts a service it does not host hands the start to one that does.
#pragma once

#include "kernel/process_mark.h"

#include <string>
#include <vector>

namespace plat::svc {

// Records the keys this process hosts now (none: its record goes).
void RecordHostKeys(const std::vector<std::u16string>& keys);

struct HostRecord {
  ProcessMark process;
  std::vector<std::u16string> keys;
};

// The records of the other processes that still run (records of ended ones are removed).
std::vector<HostRecord> OtherHosts();

}  // namespace plat::svc
