/*
 * Finds, records and starts the broker of a machine root. A broker writes its process id and start
 * time as one line in the run folder; a client reads that line, derives the channel name from it
 * and connects, accepting only the recorded process of its own user. When nobody answers,
 * ConnectOrStartBroker takes the starter lock so that one client at a time starts the program,
 * then polls until the new broker answers.
 */
#include "broker_record.h"

#include <win32/files/path.h>
#include <win32/kernel/detached_process.h>
#include <win32/kernel/waitable.h>
#include <windows.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <thread>

namespace msgbus {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartLookPause = 10ms;

std::filesystem::path RecordPath() { return plat::LocalChannelFolder() / ".messagebus"; }
std::filesystem::path StarterLockPath() { return plat::LocalChannelFolder() / ".messagebus.lock"; }

// The run folder, made as the platform makes it (only its owner may make names in it)
// when no process has listened on this machine root yet.
void EnsureRunFolder() {
  const std::filesystem::path folder = plat::LocalChannelFolder();
  std::error_code error;
  std::filesystem::create_directories(folder.parent_path(), error);
  // The umask trims mkdir's mode, so chmod sets 0755 exactly; a folder that already exists keeps
  // its mode.
  if (::mkdir(folder.c_str(), 0755) == 0) ::chmod(folder.c_str(), 0755);
}

// The starter lock, held while it lives.
class StarterLock {
 public:
  StarterLock(RealTime deadline, const std::function<bool()>& giveUp) {
    EnsureRunFolder();
    fd_ = ::open(StarterLockPath().c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    // Polls the non-blocking flock every kStartLookPause; an error other than EWOULDBLOCK or
    // EINTR, the deadline or giveUp leaves the lock not held, and closing the descriptor releases
    // it.
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline || giveUp()) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
      std::this_thread::sleep_for(kStartLookPause);
    }
  }
  ~StarterLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  StarterLock(const StarterLock&) = delete;
  StarterLock& operator=(const StarterLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

std::optional<pid_t> StartProgram(const std::filesystem::path& program) {
  const std::u16string commandLine = u"\"" + plat::WindowsPathOf(program) + u"\"";
  return plat::StartDetachedProgram(commandLine, {});
}

// A process id counts as the started broker only while its start time equals the one read at
// start, so a recycled id is not taken for it; an unreadable start time counts as not running.
bool Runs(pid_t process, std::optional<std::uint64_t> start) {
  return start && plat::ProcessStartTime(static_cast<DWORD>(process)) == start;
}

}  // namespace

BrokerRecord OwnRecord() {
  const DWORD self = GetCurrentProcessId();
  return {self, plat::ProcessStartTime(self).value_or(0)};
}

std::string ChannelNameOf(const BrokerRecord& broker) {
  return plat::ProcessChannelName("messagebus", broker.processId, broker.start);
}

std::optional<BrokerRecord> ReadRecord() {
  std::ifstream in(RecordPath());
  BrokerRecord record;
  if (!(in >> record.processId >> record.start) || record.processId == 0) return std::nullopt;
  return record;
}

bool WriteRecord(const BrokerRecord& broker) {
  const std::filesystem::path path = RecordPath();
  std::filesystem::path staged = path;
  // The staged name carries the writer's process id, so two writers do not share one file; rename
  // replaces the record in one step, so a reader sees the old line or the new one.
  staged += "." + std::to_string(broker.processId);
  {
    std::ofstream out(staged, std::ios::trunc);
    out << broker.processId << ' ' << broker.start << '\n';
    if (!out.flush()) return false;
  }
  std::error_code error;
  std::filesystem::rename(staged, path, error);
  if (error) std::filesystem::remove(staged, error);
  return !error;
}

void RemoveRecord(const BrokerRecord& broker) {
  // Only while the record is still this broker's, so that a broker that ends does not erase a
  // successor's record.
  if (ReadRecord() == broker) {
    std::error_code error;
    std::filesystem::remove(RecordPath(), error);
  }
}

std::optional<plat::LocalConnection> ConnectToBroker() {
  const auto broker = ReadRecord();
  if (!broker) return std::nullopt;
  auto connection = plat::LocalConnection::Connect(ChannelNameOf(*broker), plat::ChannelKind::kStream,
                                                   plat::DeadlineAfter(1000));
  if (!connection) return std::nullopt;
  const plat::PeerCredentials& peer = connection->Peer();
  // The peer must be the recorded process and run under this process's effective user; root
  // accepts any user.
  if (static_cast<DWORD>(peer.pid) != broker->processId || (peer.uid != ::geteuid() && ::geteuid() != 0))
    return std::nullopt;
  return connection;
}

std::optional<plat::LocalConnection> ConnectOrStartBroker(const std::filesystem::path& program, RealTime deadline,
                                                          const std::function<bool()>& giveUp) {
  if (auto connection = ConnectToBroker()) return connection;
  const StarterLock lock(deadline, giveUp);
  if (!lock.Held()) return std::nullopt;
  // Another starter's broker may have come meanwhile.
  if (auto connection = ConnectToBroker()) return connection;
  std::optional<pid_t> started;
  std::optional<std::uint64_t> life;
  bool startedAgain = false;
  while (std::chrono::steady_clock::now() < deadline && !giveUp()) {
    // Trace: the first pass starts the program; if it ends before answering, the next pass starts
    // it again and sets startedAgain; if that one ends too, the call fails, so each call makes at
    // most two starts.
    if (!started || !Runs(*started, life)) {
      // A broker that ended without answering is started once more.
      if (started && startedAgain) return std::nullopt;
      startedAgain = started.has_value();
      started = StartProgram(program);
      if (!started) return std::nullopt;
      life = plat::ProcessStartTime(static_cast<DWORD>(*started));
    }
    if (auto connection = ConnectToBroker()) return connection;
    std::this_thread::sleep_for(kStartLookPause);
  }
  return std::nullopt;
}

}  // namespace msgbus
