/*
 * Decides whether the process listening on a class's channel may answer for that class. The
 * constructor gathers everything once: the channel folder owner's user, the file ids of the
 * class's LocalServer32 program and of its service's ImagePath program, and the service's current
 * process. Admit then checks a publisher's credentials against these without reading the registry
 * again. Each refusal goes to NoteRefusal, which writes one log line per class and process pair.
 */
#include "local_servers/class_publisher.h"

#include "activation/registry_text.h"
#include "local_servers/class_channel.h"

#include <win32/kernel/detached_process.h>
#include <win32/services/service_handle.h>
#include <win32/system/system_log.h>

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace plat::com {
namespace {

// Yields nullopt when stat fails, for example on a missing folder or one this process may not look
// into. The owner then stays unknown.
std::optional<struct stat> StatusOf(const std::string& path) {
  struct stat status{};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return status;
}

// The process the service control manager records as running the service.
std::optional<pid_t> ServiceProcess(const std::u16string& service) {
  const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  // If the manager cannot be opened, OpenServiceW is skipped and the null handle makes the check
  // below give nullopt.
  const ServiceHandle handle(manager ? OpenServiceW(manager.get(), service.c_str(), SERVICE_QUERY_STATUS) : nullptr);
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  // A stopped service or a zero process id counts as no process, so an empty optional compares
  // unequal to every publisher pid.
  if (!handle || !QueryServiceStatusEx(handle.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                                       sizeof status, &needed) ||
      status.dwCurrentState == SERVICE_STOPPED || status.dwProcessId == 0)
    return std::nullopt;
  return static_cast<pid_t>(status.dwProcessId);
}

// Used only for the log text: its link target names the program the process runs.
std::string ProcessProgram(pid_t process) { return "/proc/" + std::to_string(process) + "/exe"; }

// Notes a refused publisher once per class and process.
void NoteRefusal(REFCLSID clsid, const PeerCredentials& publisher) {
  static std::mutex lock;
  static std::set<std::pair<std::string, pid_t>> noted;
  constexpr std::size_t kMostNoted = 1024;
  const std::string channel = ClassChannelName(clsid);
  {
    std::lock_guard guard(lock);
    // Emptying the set wholesale at 1024 entries keeps its memory bounded. A pair logged earlier
    // may then be logged again.
    if (noted.size() >= kMostNoted) noted.clear();
    // A pair already present ends here. The lock is released before the slower link read and
    // logging.
    if (!noted.emplace(channel, publisher.pid).second) return;
  }
  std::error_code error;
  // The link may be unreadable because the process has ended or is not this user's; the message
  // then says "program unknown".
  const auto program = std::filesystem::read_symlink(ProcessProgram(publisher.pid), error);
  LogSystemEvent("COM", "process " + std::to_string(publisher.pid) + " (user " + std::to_string(publisher.uid) +
                            ", " + (error ? std::string("program unknown") : program.string()) + ") listens on " +
                            channel + " but is not the class's registered server: refused");
}

}  // namespace

ClassPublishers::ClassPublishers(REFCLSID clsid) : clsid_(clsid) {
  if (const auto folder = StatusOf(LocalChannelFolder().string())) owner_ = folder->st_uid;
  // A command line that is absent, names no runnable program or has no file id adds nothing, so
  // programs_ may stay empty.
  const auto addProgram = [this](const std::optional<std::u16string>& commandLine) {
    const auto program = commandLine ? RunnableProgram(*commandLine) : std::nullopt;
    if (const auto file = program ? FileIdOf(*program) : std::nullopt) programs_.push_back(*file);
  };
  const std::u16string classKey = u"CLSID\\" + BracedGuid(clsid);
  addProgram(RegistryText(HKEY_CLASSES_ROOT, classKey + u"\\LocalServer32", nullptr));
  const auto appId = RegistryText(HKEY_CLASSES_ROOT, classKey, u"AppID");
  const auto service = appId ? RegistryText(HKEY_CLASSES_ROOT, u"AppID\\" + *appId, u"LocalService") : std::nullopt;
  // A class without an AppID, or with an empty LocalService, has no service: serviceProcess_ stays
  // empty.
  if (!service || service->empty()) return;
  // The pid is taken now. If the service restarts under another pid, that process is admitted only
  // by running the ImagePath program.
  serviceProcess_ = ServiceProcess(*service);
  addProgram(RegistryText(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\" + *service, u"ImagePath"));
}

bool ClassPublishers::Admit(const PeerCredentials& publisher) const {
  bool trusted = false;
  // With no known folder owner, this test fails and every publisher is refused.
  if (owner_ && publisher.uid == *owner_) {
    // Only the owner may listen in the channel folder, so a publisher of another user than
    // this client's is the owner's own (whose program this client may not even read); one
    // of this client's user could be any program of that user, and must be the server.
    if (publisher.uid != ::geteuid() || publisher.pid == serviceProcess_) {
      trusted = true;
    } else if (const auto program = ProgramFileId(publisher.pid)) {
      for (const FileId& registered : programs_) trusted = trusted || registered == *program;
    }
  }
  // Every refusal is logged; NoteRefusal itself drops repeats.
  if (!trusted) NoteRefusal(clsid_, publisher);
  return trusted;
}

}  // namespace plat::com
