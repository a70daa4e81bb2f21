// Session changes travel through one file of the machine root, appended a line at a time
// ("event session"); while a window is registered, a watcher thread follows the file
// (inotify on its folder, an eventfd to end) and posts what was appended.
#include <win32/base/no_destructor.h>
#include <win32/desktop/session_notifications.h>
#include <win32/desktop/windows.h>
#include <win32/files/machine.h>
#include <win32/kernel/lasterror.h>
#include <win32/kernel/sync.h>
#include <win32/modules/module.h>
#include <win32/system/sessions.h>
#include <winerror.h>

#include "modules/system_modules.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

namespace {

// Lines longer than this are skipped whole; two DWORDs and a space never reach it.
constexpr std::size_t kMaxLine = 64;

std::filesystem::path ChangesFile() { return plat::MachineRoot() / "platform" / "session_changes"; }

// A missing or unreadable file counts as size 0, which Deliver treats as an empty file.
std::uintmax_t FileSize(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

// Holds the registered windows and one watcher thread: the first Register starts the thread, and
// the Unregister that empties the map stops and joins it.
class SessionWatcher {
 public:
  bool Register(HWND window, DWORD flags) {
    std::unique_lock guard(lock_);
    // Registering a window that is already registered just replaces its flags.
    windows_[window] = flags;
    if (!thread_.joinable()) Start();
    return true;
  }

  bool Unregister(HWND window) {
    std::unique_lock guard(lock_);
    // An unknown window returns false, which WTSUnRegisterSessionNotification turns into
    // ERROR_INVALID_PARAMETER.
    if (windows_.erase(window) == 0) return false;
    if (windows_.empty()) StopLocked(guard);
    return true;
  }

 private:
  // Runs under lock_; the offset starts at the file's current end, so lines written before
  // registration are never delivered.
  void Start() {
    file_ = ChangesFile();
    std::filesystem::create_directories(file_.parent_path());
    offset_ = FileSize(file_);
    stop_ = eventfd(0, EFD_CLOEXEC);
    // The thread gets its own copy of the descriptor because StopLocked sets stop_ to -1 before
    // joining.
    thread_ = std::thread([this, stop = stop_] { Run(stop); });
  }

  // Wakes the thread through the eventfd, then drops the lock while joining, because Deliver takes
  // lock_ to copy the map and the join would otherwise wait on a thread that waits on this lock.
  void StopLocked(std::unique_lock<std::mutex>& guard) {
    const std::uint64_t one = 1;
    if (write(stop_, &one, sizeof one) < 0) return;
    std::thread ending = std::move(thread_);
    const int ended = std::exchange(stop_, -1);
    guard.unlock();
    ending.join();
    close(ended);
    // Relocked because the caller's unique_lock still expects to own the mutex when it goes out of
    // scope.
    guard.lock();
  }

  void Run(int stop) {
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    // The folder is watched rather than the file, so a file created after the watch starts still
    // raises events.
    if (watch >= 0) inotify_add_watch(watch, file_.parent_path().c_str(), IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE);
    // What was appended between the registration and the watch raised no event.
    Deliver();
    for (;;) {
      pollfd fds[2] = {{stop, POLLIN, 0}, {watch, POLLIN, 0}};
      // Without inotify the file is looked at every 100 ms.
      const int ready = poll(fds, watch >= 0 ? 2 : 1, watch >= 0 ? -1 : 100);
      // EINTR loops back to poll; any other poll error ends the thread.
      if (ready < 0 && errno != EINTR) break;
      if (fds[0].revents != 0) break;
      if (watch >= 0 && fds[1].revents != 0) {
        char events[4096];
        // The inotify descriptor is nonblocking, so this drains every queued event until read
        // fails; their contents are not needed because Deliver compares file sizes.
        while (read(watch, events, sizeof events) > 0) {
        }
      }
      // Also reached on each 100 ms timeout when inotify is unavailable.
      Deliver();
    }
    if (watch >= 0) close(watch);
  }

  // Posts every complete line appended since the last look.
  void Deliver() {
    const std::uintmax_t size = FileSize(file_);
    if (size < offset_) offset_ = 0;  // the file was made anew
    if (size == offset_) return;
    std::FILE* in = std::fopen(file_.c_str(), "rb");
    if (in == nullptr) return;
    std::fseek(in, static_cast<long>(offset_), SEEK_SET);
    std::string text(size - offset_, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), in));
    std::fclose(in);
    // A last line without its newline is left for the next look, because the offset only moves
    // past the last newline: at offset 0, the text "2 1\n5 3" moves the offset to 4 and posts only
    // 2 1.
    const auto end = text.rfind('\n');
    if (end == std::string::npos) return;
    offset_ += end + 1;
    DWORD ownSession = 0;
    // The caller's session decides which lines reach windows registered for this session only.
    ProcessIdToSessionId(GetCurrentProcessId(), &ownSession);
    std::istringstream lines(text.substr(0, end + 1));
    std::string line;
    while (std::getline(lines, line)) {
      if (line.size() > kMaxLine) continue;
      std::istringstream fields(line);
      DWORD event = 0;
      DWORD session = 0;
      // Lines that do not start with two numbers are skipped.
      if (!(fields >> event >> session)) continue;
      // The map is copied under the lock for each line so that PostMessageW runs without holding
      // it.
      std::map<HWND, DWORD> windows;
      {
        std::lock_guard guard(lock_);
        windows = windows_;
      }
      for (const auto& [window, flags] : windows)
        if (flags == NOTIFY_FOR_ALL_SESSIONS || session == ownSession)
          PostMessageW(window, WM_WTSSESSION_CHANGE, event, session);
    }
  }

  std::mutex lock_;
  std::map<HWND, DWORD> windows_;  // guarded by lock_
  std::thread thread_;
  int stop_ = -1;
  std::filesystem::path file_;
  std::uintmax_t offset_ = 0;  // the watcher thread's
};

SessionWatcher& Watcher() {
  static plat::NoDestructor<SessionWatcher> watcher;
  return *watcher;
}

}  // namespace

BOOL WTSRegisterSessionNotification(HWND window, DWORD flags) {
  // Only windows in this process's table qualify, and flags must be exactly one of the two
  // notification modes.
  if (!IsWindow(window)) return plat::FailWith(ERROR_INVALID_WINDOW_HANDLE);
  if (flags != NOTIFY_FOR_THIS_SESSION && flags != NOTIFY_FOR_ALL_SESSIONS) return plat::FailWith(ERROR_INVALID_PARAMETER);
  return Watcher().Register(window, flags) ? TRUE : FALSE;
}

BOOL WTSUnRegisterSessionNotification(HWND window) {
  return Watcher().Unregister(window) ? TRUE : plat::FailWith(ERROR_INVALID_PARAMETER);
}

// Opens the file, appends one line and closes it on each call: event 5 in session 2 writes "5 2"
// and a newline. Returns false when the file cannot be opened or the write is short.
bool plat::WriteSessionChange(DWORD event, DWORD sessionId) {
  const auto file = ChangesFile();
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  const int out = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) return false;
  const std::string line = std::to_string(event) + " " + std::to_string(sessionId) + "\n";
  const bool written = write(out, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  close(out);
  return written;
}

// Makes the two registration calls reachable by name under the wtsapi32.dll system path.
void plat::detail::RegisterWtsapi32() {
  RegisterSystemModule(u"C:\\Windows\\System32\\wtsapi32.dll",
                       {{"WTSRegisterSessionNotification", reinterpret_cast<void*>(&WTSRegisterSessionNotification)},
                        {"WTSUnRegisterSessionNotification", reinterpret_cast<void*>(&WTSUnRegisterSessionNotification)}});
}
