// Helpers for the tests of the service manager: handles closed at the end of a scope, a
// fresh machine root, and a service main that tests drive from outside.
#pragma once

#include <ptxtest/machine_test.h>
#include <ptxtest/services.h>
#include <win32/service_host.h>
#include <windows.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace svctest {

struct ScCloser {
  void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
using ScopedSc = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ScCloser>;

// The last error of a call that answered FALSE, or 0 when it succeeded.
inline DWORD ErrorOf(BOOL ok) { return ok ? 0 : GetLastError(); }

class ServiceTest : public ptxtest::MachineTest {
 protected:
  static ScopedSc Manager(DWORD access = SC_MANAGER_ALL_ACCESS) {
    return ScopedSc(OpenSCManagerW(nullptr, nullptr, access));
  }
  // A service of its own process started on demand; null (with the last error) when it
  // cannot be created.
  static ScopedSc Create(const char16_t* name, const char16_t* path = u"C:\\Svc\\svc.exe",
                         const char16_t* dependencies = nullptr, DWORD start = SERVICE_DEMAND_START) {
    return ScopedSc(CreateServiceW(Manager().get(), name, nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, start,
                                   SERVICE_ERROR_NORMAL, path, nullptr, nullptr, dependencies, nullptr, nullptr));
  }
  static ScopedSc Open(const char16_t* name, DWORD access = SERVICE_ALL_ACCESS) {
    return ScopedSc(OpenServiceW(Manager().get(), name, access));
  }
  static SERVICE_STATUS_PROCESS StatusOf(SC_HANDLE service) {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    EXPECT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status,
                                     &needed))
        << GetLastError();
    return status;
  }
  static DWORD StateOf(const char16_t* name) { return StatusOf(Open(name, SERVICE_QUERY_STATUS).get()).dwCurrentState; }
  // Replaces the runtime status of every service with `records`, written as the state
  // file holds them.
  void WriteStateFile(const std::string& records) const {
    std::filesystem::create_directories(HostPath("platform"));
    std::ofstream(HostPath("platform/services.state")) << "# heading\n" << records;
  }
};

// A service main driven from the test: it registers its handler, reports running,
// waits until a stop control arrives (and, once HoldStop was called, until LetStop) and
// reports stopped. Custom control 201 is refused as not implemented; every control is
// remembered.
class DrivenService {
 public:
  // Keeps the service stop-pending after a stop control, until LetStop.
  void HoldStop() {
    std::lock_guard guard(lock_);
    held_ = true;
  }
  void LetStop() {
    std::lock_guard guard(lock_);
    held_ = false;
    changed_.notify_all();
  }

  plat::ServiceMainEntry Entry() {
    return [this](DWORD argc, LPWSTR* argv) { Main(argc, argv); };
  }

  void WaitUntilRunning() {
    std::unique_lock lock(lock_);
    changed_.wait(lock, [&] { return running_; });
  }
  std::vector<std::u16string> Arguments() {
    std::lock_guard guard(lock_);
    return arguments_;
  }
  std::vector<DWORD> Controls() {
    std::lock_guard guard(lock_);
    return controls_;
  }

 private:
  static DWORD WINAPI Handler(DWORD control, DWORD, LPVOID, LPVOID context) {
    auto* self = static_cast<DrivenService*>(context);
    std::lock_guard guard(self->lock_);
    self->controls_.push_back(control);
    if (control == 201) return ERROR_CALL_NOT_IMPLEMENTED;
    if (control == SERVICE_CONTROL_STOP) {
      self->Report(SERVICE_STOP_PENDING, 0);
      self->stopping_ = true;
      self->changed_.notify_all();
    }
    return NO_ERROR;
  }

  void Main(DWORD argc, LPWSTR* argv) {
    std::unique_lock lock(lock_);
    arguments_.assign(argv, argv + argc);
    status_ = RegisterServiceCtrlHandlerExW(argv[0], &Handler, this);
    Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP);
    running_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return stopping_ && !held_; });
    Report(SERVICE_STOPPED, 0);
  }

  void Report(DWORD state, DWORD accepted) {
    SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, state, accepted, NO_ERROR, 0, 0, 0};
    EXPECT_TRUE(SetServiceStatus(status_, &status)) << GetLastError();
  }

  std::mutex lock_;
  std::condition_variable changed_;
  SERVICE_STATUS_HANDLE status_ = nullptr;
  bool running_ = false;
  bool stopping_ = false;
  bool held_ = false;
  std::vector<std::u16string> arguments_;
  std::vector<DWORD> controls_;
};

// A child process that runs `body`. The child tells the parent words through its link,
// and ends at once (without cleaning up, as a crash would) when its body returns or
// when the parent calls End. Each side keeps only its own end of the socket between
// them, so that it sees the other one end.
class ChildProcess {
 public:
  class Link {
   public:
    void Tell(DWORD word) const {
      if (send(socket_, &word, sizeof word, MSG_NOSIGNAL) != sizeof word) _exit(2);
    }
    // Waits until the parent says go (or ends the child).
    void AwaitGo() const {
      char go;
      static_cast<void>(recv(socket_, &go, 1, 0));
    }
    // Tells the parent it may look (word 0), then waits until the parent ends it.
    [[noreturn]] void Ready() const {
      Tell(0);
      AwaitGo();
      _exit(0);
    }

   private:
    friend class ChildProcess;
    explicit Link(int socket) : socket_(socket) {}
    int socket_;
  };

  explicit ChildProcess(const std::function<void(const Link&)>& body) {
    int ends[2] = {-1, -1};
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(ends[0]);
      body(Link(ends[1]));
      _exit(1);
    }
    close(ends[1]);
    socket_ = ends[0];
  }
  ~ChildProcess() { End(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next word the child told; nothing when it ended first.
  std::optional<DWORD> Next() const {
    DWORD word = 0;
    if (recv(socket_, &word, sizeof word, MSG_WAITALL) != sizeof word) return std::nullopt;
    return word;
  }
  void Go() const {
    const char byte = 1;
    EXPECT_EQ(send(socket_, &byte, 1, MSG_NOSIGNAL), 1);
  }
  // Whether the child told that it is ready.
  bool WaitReady() const { return Next() == DWORD{0}; }
  DWORD Id() const { return static_cast<DWORD>(pid_); }
  void End() {
    if (pid_ <= 0) return;
    const char byte = 1;
    static_cast<void>(send(socket_, &byte, 1, MSG_NOSIGNAL));
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    close(socket_);
  }

 private:
  int socket_ = -1;
  pid_t pid_ = -1;
};

}  // namespace svctest
