#include "kernel/process_mark.h"

#include <win32/base/no_destructor.h>

#include <unistd.h>

#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

namespace plat {
namespace {

struct ProcessStat {
  char state = 0;
  std::uint64_t start = 0;
};

// From "/proc/<id>/stat": the state (field 3) and the start time (field 22). The
// program name (field 2) is in parentheses and may hold blanks and parentheses itself.
std::optional<ProcessStat> ReadStat(DWORD id) {
  std::ifstream in("/proc/" + std::to_string(id) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return std::nullopt;
  const auto name = text.rfind(')');
  if (name == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(name + 1));
  ProcessStat stat;
  std::string skipped;
  fields >> stat.state;
  for (int field = 4; field < 22; ++field) fields >> skipped;
  if (!(fields >> stat.start)) return std::nullopt;
  return stat;
}

bool Ended(char state) { return state == 'Z' || state == 'X' || state == 'x'; }

}  // namespace

ProcessMark ThisProcess() {
  // A forked child has an id and a start time of its own.
  static NoDestructor<std::mutex> lock;
  static ProcessMark known;
  const auto id = static_cast<DWORD>(::getpid());
  std::lock_guard guard(*lock);
  if (known.id != id) {
    const auto stat = ReadStat(id);
    known = {id, stat ? stat->start : 0};
  }
  return known;
}

std::optional<ProcessMark> MarkOf(DWORD id) {
  const auto stat = ReadStat(id);
  if (!stat || Ended(stat->state)) return std::nullopt;
  return ProcessMark{id, stat->start};
}

bool StillRuns(const ProcessMark& process) {
  if (process.id == 0) return false;
  if (process.id == static_cast<DWORD>(::getpid())) {
    const ProcessMark self = ThisProcess();
    return process.start == 0 || self.start == 0 || process.start == self.start;
  }
  const auto stat = ReadStat(process.id);
  return stat && !Ended(stat->state) && (process.start == 0 || process.start == stat->start);
}

}  // namespace plat
