// CreateProcessW: the program starts detached (as the platform starts every program) and
// its handle is signalled once it has ended. One watcher thread of the process follows
// every started program through a process descriptor.
#include <win32/base/no_destructor.h>
#include <win32/kernel/detached_process.h>
#include <win32/kernel/handle.h>
#include <win32/kernel/lasterror.h>
#include <win32/kernel/process_start.h>
#include <win32/kernel/waitable.h>
#include <winerror.h>

#include <cstdio>

#include <sys/epoll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

class StartedProcessObject final : public plat::Waitable {
 public:
  plat::ObjectKind Kind() const override { return plat::ObjectKind::Process; }
  bool IsSignalledLocked(DWORD) override { return ended_; }
  void EndLocked() {
    ended_ = true;
    WakeWaitersLocked();
  }

 private:
  bool ended_ = false;  // guarded by the sync lock
};

class ProcessWatcher {
 public:
  // False when the program cannot be followed (it then counts as ended).
  bool Watch(pid_t process, const std::shared_ptr<StartedProcessObject>& object) {
    std::call_once(started_, [this] {
      poll_ = epoll_create1(EPOLL_CLOEXEC);
      if (poll_ >= 0) std::thread([this] { Run(); }).detach();  // lives as long as the process
    });
    const int descriptor = static_cast<int>(syscall(SYS_pidfd_open, process, 0));
    if (poll_ < 0 || descriptor < 0) {
      if (descriptor >= 0) close(descriptor);
      return false;
    }
    {
      std::lock_guard guard(lock_);
      watched_[descriptor] = object;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = descriptor;
    if (epoll_ctl(poll_, EPOLL_CTL_ADD, descriptor, &event) != 0) {
      Forget(descriptor);
      return false;
    }
    return true;
  }

 private:
  std::weak_ptr<StartedProcessObject> Forget(int descriptor) {
    std::lock_guard guard(lock_);
    const auto found = watched_.find(descriptor);
    if (found == watched_.end()) return {};
    auto object = std::move(found->second);
    watched_.erase(found);
    close(descriptor);
    return object;
  }

  [[noreturn]] void Run() {
    for (;;) {
      epoll_event events[8];
      const int ready = epoll_wait(poll_, events, 8, -1);
      for (int i = 0; i < ready; ++i) {
        epoll_ctl(poll_, EPOLL_CTL_DEL, events[i].data.fd, nullptr);
        if (auto object = Forget(events[i].data.fd).lock()) {
          auto lock = plat::LockSync();
          object->EndLocked();
        }
      }
    }
  }

  std::once_flag started_;
  int poll_ = -1;
  std::mutex lock_;
  std::map<int, std::weak_ptr<StartedProcessObject>> watched_;  // by process descriptor
};

ProcessWatcher& Watcher() {
  static plat::NoDestructor<ProcessWatcher> watcher;
  return *watcher;
}

}  // namespace

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, void*, void*, BOOL, DWORD, LPVOID, LPCWSTR,
                    LPSTARTUPINFOW, LPPROCESS_INFORMATION information) {
  if (information == nullptr || (applicationName == nullptr && commandLine == nullptr))
    return plat::FailWith(ERROR_INVALID_PARAMETER);
  std::u16string line;
  if (applicationName != nullptr) {
    line = u"\"" + std::u16string(applicationName) + u"\"";
    // The command line's own first word names the program again; its arguments follow it.
    if (commandLine != nullptr) {
      const std::u16string given(commandLine);
      const std::u16string program = plat::ProgramOf(given);
      auto rest = given.find(program);
      rest = rest == std::u16string::npos ? 0 : rest + program.size();
      if (rest < given.size() && given[rest] == u'"') ++rest;
      line += given.substr(rest);
    }
  } else {
    line = commandLine;
  }
  if (!plat::RunnableProgram(line)) return plat::FailWith(ERROR_FILE_NOT_FOUND);
  const auto started = plat::StartDetachedProgram(line, {});
  if (!started) return plat::FailWith(ERROR_ACCESS_DENIED);
  auto object = std::make_shared<StartedProcessObject>();
  if (!Watcher().Watch(*started, object)) {
    // Ended already before it could be followed (its id is gone), or no descriptor left.
    auto lock = plat::LockSync();
    object->EndLocked();
  }
  information->hProcess = plat::InsertHandle(object);
  information->hThread = plat::InsertHandle(object);
  information->dwProcessId = static_cast<DWORD>(*started);
  information->dwThreadId = 0;
  return TRUE;
}

void ExitProcess(UINT exitCode) {
  std::fflush(nullptr);
  _exit(static_cast<int>(exitCode & 0xFF));
}
