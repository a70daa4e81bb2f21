// Runtime status of the services, one line per service in "platform/services.state":
//   name TAB type state controls win32-exit specific-exit checkpoint wait-hint process-id
//   TAB process:handles ...
// The file is replaced whole (temporary file and rename) under "platform/services.lock".
#include "service_database.h"

#include <win32/machine.h>
#include <win32/utf.h>
#include <winerror.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace plat::svc {
namespace {

std::filesystem::path Folder() { return MachineRoot() / "platform"; }
std::filesystem::path StateFile() { return Folder() / "services.state"; }

// This process always counts as alive. For any other, signal 0 only probes, and EPERM means the
// process exists under another user.
bool ProcessAlive(DWORD id) {
  if (id == static_cast<DWORD>(::getpid())) return true;
  return ::kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}

// What is left of a record once ended processes are taken out of it.
void DropEndedProcesses(Runtime& runtime) {
  // Openers with no handles left, or whose process has ended, are dropped.
  std::erase_if(runtime.openers, [](const auto& entry) { return entry.second == 0 || !ProcessAlive(entry.first); });
  // A service whose recorded process has ended reads as stopped with ERROR_PROCESS_ABORTED and its
  // other fields cleared.
  if (runtime.processId == 0 || ProcessAlive(runtime.processId)) return;
  runtime.status.dwCurrentState = SERVICE_STOPPED;
  runtime.status.dwControlsAccepted = 0;
  runtime.status.dwWin32ExitCode = ERROR_PROCESS_ABORTED;
  runtime.status.dwServiceSpecificExitCode = 0;
  runtime.status.dwCheckPoint = 0;
  runtime.status.dwWaitHint = 0;
  runtime.processId = 0;
}

std::optional<std::pair<std::u16string, Runtime>> ParseLine(const std::string& line) {
  const auto tab = line.find('\t');
  // A line needs a nonempty name before its first tab; names cannot hold a tab, so the first tab
  // ends the name.
  if (tab == 0 || tab == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(tab + 1));
  Runtime runtime;
  SERVICE_STATUS& s = runtime.status;
  if (!(fields >> s.dwServiceType >> s.dwCurrentState >> s.dwControlsAccepted >> s.dwWin32ExitCode >>
        s.dwServiceSpecificExitCode >> s.dwCheckPoint >> s.dwWaitHint >> runtime.processId))
    return std::nullopt;
  DWORD process = 0, handles = 0;
  char colon = 0;
  while (fields >> process >> colon >> handles && colon == ':') runtime.openers[process] = handles;
  return std::pair{Utf8ToUtf16(line.substr(0, tab)), std::move(runtime)};
}

std::string LineOf(const std::u16string& name, const Runtime& runtime) {
  const SERVICE_STATUS& s = runtime.status;
  std::ostringstream line;
  line << Utf16ToUtf8(name) << '\t' << s.dwServiceType << ' ' << s.dwCurrentState << ' ' << s.dwControlsAccepted << ' '
       << s.dwWin32ExitCode << ' ' << s.dwServiceSpecificExitCode << ' ' << s.dwCheckPoint << ' ' << s.dwWaitHint << ' '
       << runtime.processId << '\t';
  // The trailing space after the last pair is harmless, because the parser stops at the end of the
  // line.
  for (const auto& [process, handles] : runtime.openers) line << process << ':' << handles << ' ';
  return line.str();
}

// A record worth keeping: a service that ran, or one whose handles are open.
bool Worth(const Runtime& runtime) { return runtime.status.dwCurrentState != 0 || !runtime.openers.empty(); }

// An exclusive lock on the whole file; a wait cut short by a signal is taken up again.
bool LockExclusive(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX) == 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

RuntimeTable ReadRuntime() {
  RuntimeTable table;
  std::ifstream in(StateFile());
  std::string line;
  while (std::getline(in, line)) {
    // Blank lines and the '#' header that Commit writes are skipped.
    if (line.empty() || line.front() == '#') continue;
    if (auto entry = ParseLine(line)) {
      // Ended processes are dropped at every read, so callers do not see them even before a
      // Transaction commits the cleaned record.
      DropEndedProcesses(entry->second);
      // When a name appears twice, the later line wins.
      table.insert_or_assign(std::move(entry->first), std::move(entry->second));
    }
  }
  return table;
}

SERVICE_STATUS_PROCESS StatusOf(const RuntimeTable& table, const ServiceConfig& config) {
  SERVICE_STATUS_PROCESS status{};
  status.dwServiceType = config.type;
  status.dwCurrentState = SERVICE_STOPPED;
  status.dwWin32ExitCode = ERROR_SERVICE_NEVER_STARTED;
  const auto it = table.find(config.name);
  // A service with no record, or a recorded state of 0, reads as stopped with
  // ERROR_SERVICE_NEVER_STARTED and its configured type.
  if (it == table.end() || it->second.status.dwCurrentState == 0) return status;
  const SERVICE_STATUS& s = it->second.status;
  // A recorded type of 0 keeps the configured one.
  if (s.dwServiceType != 0) status.dwServiceType = s.dwServiceType;
  status.dwCurrentState = s.dwCurrentState;
  status.dwControlsAccepted = s.dwControlsAccepted;
  status.dwWin32ExitCode = s.dwWin32ExitCode;
  status.dwServiceSpecificExitCode = s.dwServiceSpecificExitCode;
  status.dwCheckPoint = s.dwCheckPoint;
  status.dwWaitHint = s.dwWaitHint;
  status.dwProcessId = it->second.processId;
  return status;
}

Transaction::Transaction() {
  std::error_code ec;
  std::filesystem::create_directories(Folder(), ec);
  // The lock is held on a separate file because the state file is replaced by rename, and a flock
  // on the old file would not cover the new one.
  lockFd_ = ::open((Folder() / "services.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  // On a failed lock the descriptor is closed and set to -1, and the table is read only when
  // Locked() holds.
  if (lockFd_ >= 0 && !LockExclusive(lockFd_)) {
    ::close(lockFd_);
    lockFd_ = -1;
  }
  // The table is read under the lock, so no other transaction can change the file before this one
  // commits.
  if (Locked()) table_ = ReadRuntime();
}

Transaction::~Transaction() {
  if (lockFd_ >= 0) ::close(lockFd_);  // also releases the lock
}

bool Transaction::Commit() {
  if (!Locked()) return false;
  const auto file = StateFile();
  // The temporary name carries the process id, so writers in different processes use different
  // files.
  const auto temp = file.string() + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::trunc);
    out << "# Runtime status of the services of this machine.\n";
    for (const auto& [name, runtime] : table_)
      if (Worth(runtime)) out << LineOf(name, runtime) << '\n';
    out.flush();
    // On a failed write the temporary file is removed and the old state file stays as it was.
    if (!out) {
      std::error_code ec;
      std::filesystem::remove(temp, ec);
      return false;
    }
  }
  // rename replaces the state file in one step, so a reader sees either the old file or the new
  // one whole.
  if (::rename(temp.c_str(), file.c_str()) == 0) return true;
  ::unlink(temp.c_str());
  return false;
}

// Deletes the configuration of a service marked for delete once it is stopped and has no open
// handles, all while one transaction holds the lock.
void RemoveIfDoomed(std::u16string_view name) {
  Transaction transaction;
  if (!transaction.Locked()) return;
  const auto config = ReadConfig(name);
  if (!config || !config->markedForDelete) return;
  auto& table = transaction.Table();
  const auto it = table.find(config->name);
  // A service with no record has no openers and reads as stopped, so it is deleted.
  if (it != table.end() && (!it->second.openers.empty() || StatusOf(table, *config).dwCurrentState != SERVICE_STOPPED))
    return;
  if (DeleteConfig(config->name) != ERROR_SUCCESS) return;
  // The record is erased and committed only when one existed; otherwise the state file needs no
  // change.
  if (it != table.end()) {
    table.erase(it);
    transaction.Commit();
  }
}

}  // namespace plat::svc
