// A program started for a service learns which from its environment: kServiceStartVariable
// holds the service's name and the start's arguments, in UTF-8, each ended by a zero byte,
// written in hexadecimal.
#include "services/service_launch.h"

#include "services/service_control_channel.h"
#include "services/service_host_records.h"
#include "services/service_process.h"

#include <win32/files/env.h>
#include <win32/kernel/detached_process.h>
#include <win32/text/utf.h>
#include <win32/threads/thread.h>
#include <winerror.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace plat::svc {
namespace {

// How long a started program has to take the start, in real time (a program started by a
// test that speeds the platform clock up takes as long to come up as any other), and how
// often the starter looks.
std::atomic<std::chrono::milliseconds::rep> gHandedStartPatience{30000};
constexpr auto kHandedStartLook = std::chrono::milliseconds(20);

std::string Encode(std::u16string_view name, const std::vector<std::u16string>& args) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text = Utf16ToUtf8(name) + '\0';
  for (const auto& arg : args) text += Utf16ToUtf8(arg) + '\0';
  std::string hex;
  for (const unsigned char c : text) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 15]);
  }
  return hex;
}

// The name first, then the arguments; nothing for a text that does not read.
std::optional<std::vector<std::u16string>> Decode(std::string_view hex) {
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string text;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]), low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    text.push_back(static_cast<char>(high << 4 | low));
  }
  std::vector<std::u16string> parts;
  for (std::size_t at = 0; at < text.size();) {
    const auto end = text.find('\0', at);
    if (end == std::string::npos || !IsValidUtf8(std::string_view(text).substr(at, end - at))) return std::nullopt;
    parts.push_back(Utf8ToUtf16(std::string_view(text).substr(at, end - at)));
    at = end + 1;
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

// The service stopped again since `before`, with another status: a start ran and ended
// between two looks.
bool StoppedAgain(const SERVICE_STATUS_PROCESS& before, const SERVICE_STATUS_PROCESS& now) {
  return now.dwCurrentState == SERVICE_STOPPED &&
         (now.dwWin32ExitCode != before.dwWin32ExitCode ||
          now.dwServiceSpecificExitCode != before.dwServiceSpecificExitCode || now.dwProcessId != before.dwProcessId);
}

// The program started for a start, and its process group: the session it was started in
// holds it and what it starts, and nothing else.
class StartedProgram {
 public:
  explicit StartedProgram(pid_t id) : id_(id), mark_(MarkOf(static_cast<DWORD>(id))), group_(GroupOf(id)) {}

  // Whether the program still runs (without its mark: whether its group does).
  bool Runs() const { return mark_ ? StillRuns(*mark_) : group_ > 0 && ::kill(-group_, 0) == 0; }

  // Whether `process`, which a service's status names, is the program or one it started.
  bool Holds(DWORD process) const {
    if (process == 0) return false;
    return process == static_cast<DWORD>(id_) || (group_ > 0 && GroupOf(static_cast<pid_t>(process)) == group_);
  }

  // Ends the program and what it started.
  void End() const {
    if (group_ > 0)
      ::kill(-group_, SIGKILL);
    else if (mark_ && StillRuns(*mark_))
      ::kill(id_, SIGKILL);
  }

 private:
  // The group of `process`; 0 when it has none of its own here (never this process's).
  static pid_t GroupOf(pid_t process) {
    const pid_t group = ::getpgid(process);
    return group > 0 && group != ::getpgrp() ? group : 0;
  }

  const pid_t id_;
  const std::optional<ProcessMark> mark_;
  const pid_t group_;
};

DWORD StartProgram(const ServiceConfig& config, const std::vector<std::u16string>& args) {
  const std::u16string commandLine = ExpandEnvironment(config.imagePath);
  if (!RunnableProgram(commandLine)) return ERROR_FILE_NOT_FOUND;
  const SERVICE_STATUS_PROCESS before = StatusOf(ReadRuntime(), config);
  const std::string variable = std::string(kServiceStartVariable) + "=" + Encode(config.name, args);
  const auto started = StartDetachedProgram(commandLine, {}, std::span<const std::string>(&variable, 1));
  if (!started) return ERROR_FILE_NOT_FOUND;
  const StartedProgram program(*started);
  const auto since = std::chrono::steady_clock::now();
  const auto patient = [&] {
    return std::chrono::steady_clock::now() - since <
           std::chrono::milliseconds(gHandedStartPatience.load(std::memory_order_relaxed));
  };
  for (;;) {
    const bool running = program.Runs();
    const SERVICE_STATUS_PROCESS now = StatusOf(ReadRuntime(), config);
    if (now.dwCurrentState != SERVICE_STOPPED) {
      if (program.Holds(now.dwProcessId)) return ERROR_SUCCESS;
      // Another start took the service meanwhile: the program started for this one is
      // not needed.
      program.End();
      return ERROR_SERVICE_ALREADY_RUNNING;
    }
    if (StoppedAgain(before, now)) return ERROR_SUCCESS;
    // As at home: a program that does not take its start is ended.
    if (!running || !patient()) {
      program.End();
      return ERROR_SERVICE_REQUEST_TIMEOUT;
    }
    std::this_thread::sleep_for(kHandedStartLook);
  }
}

}  // namespace

void SetHandedStartPatience(std::chrono::milliseconds patience) {
  gHandedStartPatience.store(patience.count(), std::memory_order_relaxed);
}

DWORD RunAnywhere(const ServiceConfig& config, const std::vector<std::u16string>& args) {
  if (HostedHere(config)) return RunHosted(config, args);
  // The hosts share one deadline: each that does not answer does not cost its own.
  const auto deadline = AnswerDeadline();
  for (const auto& host : OtherHosts()) {
    const bool hosts =
        std::any_of(host.keys.begin(), host.keys.end(), [&](const auto& key) { return HostsService(key, config); });
    if (!hosts) continue;
    const DWORD result = SendStart(host.process, config.name, args, deadline);
    // A host that could not be reached (ended, or another user's) leaves the start to
    // the next one.
    if (result != ERROR_SERVICE_REQUEST_TIMEOUT && result != ERROR_ACCESS_DENIED) return result;
  }
  return StartProgram(config, args);
}

void RunHandedStart(std::u16string_view key) {
  static std::mutex lock;
  static bool taken = false;
  std::lock_guard guard(lock);
  if (taken) return;
  const char* variable = std::getenv(kServiceStartVariable);
  if (variable == nullptr) {
    taken = true;
    return;
  }
  const auto parts = Decode(variable);
  const auto config = parts ? ReadConfig(parts->front()) : std::nullopt;
  if (!config) {
    taken = true;
    return;
  }
  if (!HostsService(key, *config)) return;  // another host of this process may run it
  taken = true;
  static_cast<void>(RunHosted(*config, std::vector<std::u16string>(parts->begin() + 1, parts->end())));
}

}  // namespace plat::svc

namespace plat {

std::optional<std::u16string> HandedServiceStart() {
  const char* variable = std::getenv(kServiceStartVariable);
  if (variable == nullptr) return std::nullopt;
  const auto parts = svc::Decode(variable);
  if (!parts) return std::nullopt;
  return parts->front();
}

}  // namespace plat
