// The service side: hosts, service threads, control handlers and status reports.
#include "services/service_process.h"

#include "services/service_api.h"
#include "services/service_control_channel.h"
#include "services/service_host_records.h"
#include "services/service_launch.h"

#include <win32/base/no_destructor.h>
#include <win32/services/service_host.h>
#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace plat::svc {
namespace {

// The wait hint of a service that is being started, until it reports.
constexpr DWORD kStartWaitHint = 2000;

struct Host {
  std::uint64_t id;
  std::u16string key;
  ServiceMainEntry entry;
  std::vector<HANDLE> threads;  // the service mains it started
};

// A service run by this process, from its start until it reports that it stopped.
struct Hosted {
  explicit Hosted(std::u16string serviceName) : name(std::move(serviceName)) {}
  std::u16string name;
  std::uintptr_t statusHandle = 0;  // 0 until a handler is registered
  LPHANDLER_FUNCTION_EX handlerEx = nullptr;
  LPHANDLER_FUNCTION handler = nullptr;
  LPVOID context = nullptr;
  bool running = true;
  std::mutex controls;  // one control at a time
};

struct ProcessServices {
  std::mutex lock;
  std::condition_variable changed;
  std::uint64_t nextHost = 1;
  std::uintptr_t nextStatusHandle = 0x20000;
  std::vector<std::unique_ptr<Host>> hosts;
  std::map<std::u16string, std::shared_ptr<Hosted>, LessNoCase> services;
};

ProcessServices& Services() {
  static NoDestructor<ProcessServices> services;
  return services.get();
}

// The service's program: its image path up to the first blank, or its quoted part.
std::u16string ProgramOf(const ServiceConfig& config) {
  const std::u16string path = ExpandEnvironment(config.imagePath);
  if (!path.empty() && path.front() == u'"') return path.substr(1, path.find(u'"', 1) - 1);
  return path.substr(0, path.find_first_of(u" \t"));
}

std::u16string_view FileNameOf(std::u16string_view path) {
  const auto slash = path.find_last_of(u"\\/");
  return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

bool KeyNamesProgram(std::u16string_view key, const ServiceConfig& config) {
  const std::u16string program = ProgramOf(config);
  return EqualsNoCase(key, program) || EqualsNoCase(key, FileNameOf(program));
}

// Caller holds the lock.
Host* FindHost(ProcessServices& s, const ServiceConfig& config) {
  const auto byKey = [&](auto matches) {
    const auto it = std::find_if(s.hosts.begin(), s.hosts.end(), [&](const auto& h) { return matches(h->key); });
    return it == s.hosts.end() ? nullptr : it->get();
  };
  if (Host* host = byKey([&](const auto& key) { return EqualsNoCase(key, config.name); })) return host;
  return byKey([&](const auto& key) { return KeyNamesProgram(key, config); });
}

// Caller holds the lock.
void RecordKeys(const ProcessServices& s) {
  std::vector<std::u16string> keys;
  for (const auto& host : s.hosts) keys.push_back(host->key);
  RecordHostKeys(keys);
}

bool ProgramExists(const ServiceConfig& config) {
  const DWORD attributes = GetFileAttributesW(ProgramOf(config).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Writes a status of a service this process runs (or ran).
DWORD Record(std::u16string_view name, const SERVICE_STATUS& status, const ProcessMark& process) {
  Transaction transaction;
  Runtime& runtime = transaction.Table()[std::u16string(name)];
  runtime.status = status;
  runtime.process = process;
  return transaction.Commit() ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

// After a status was recorded: whether this process still runs the service.
void Settle(const std::shared_ptr<Hosted>& hosted, DWORD state) {
  auto& s = Services();
  {
    std::lock_guard guard(s.lock);
    hosted->running = state != SERVICE_STOPPED;
  }
  s.changed.notify_all();
  if (state == SERVICE_STOPPED) RemoveIfDoomed(hosted->name);
}

struct ServiceThreadStart {
  ServiceMainEntry entry;
  std::vector<std::u16string> args;  // the service's name first
  std::shared_ptr<Hosted> hosted;
};

DWORD WINAPI ServiceThread(LPVOID parameter) {
  const std::unique_ptr<ServiceThreadStart> start(static_cast<ServiceThreadStart*>(parameter));
  std::vector<LPWSTR> argv;
  for (auto& arg : start->args) argv.push_back(arg.data());
  start->entry(static_cast<DWORD>(argv.size()), argv.data());
  // A service main that returns without a handler leaves nothing that could report or
  // stop the service: it is over, as when a service never answers its start.
  bool abandoned;
  {
    std::lock_guard guard(Services().lock);
    abandoned = start->hosted->statusHandle == 0 && start->hosted->running;
  }
  if (abandoned) {
    Record(start->hosted->name, {0, SERVICE_STOPPED, 0, ERROR_SERVICE_REQUEST_TIMEOUT, 0, 0, 0}, {});
    Settle(start->hosted, SERVICE_STOPPED);
  }
  return 0;
}

std::shared_ptr<Hosted> FindByStatusHandle(ProcessServices& s, SERVICE_STATUS_HANDLE handle) {
  const auto value = reinterpret_cast<std::uintptr_t>(handle);
  for (const auto& [name, hosted] : s.services)
    if (value != 0 && hosted->statusHandle == value) return hosted;
  return nullptr;
}

// Gives a service this process runs its handler (one of the two kinds) and its status
// handle.
SERVICE_STATUS_HANDLE RegisterHandler(LPCWSTR serviceName, LPHANDLER_FUNCTION_EX handlerEx, LPHANDLER_FUNCTION handler,
                                      LPVOID context) {
  if (serviceName == nullptr || (handlerEx == nullptr && handler == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto& s = Services();
  std::lock_guard guard(s.lock);
  const auto it = s.services.find(std::u16string_view(serviceName));
  if (it == s.services.end() || !it->second->running) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  Hosted& hosted = *it->second;
  if (hosted.statusHandle == 0) hosted.statusHandle = s.nextStatusHandle += 4;
  hosted.handlerEx = handlerEx;
  hosted.handler = handler;
  hosted.context = context;
  return reinterpret_cast<SERVICE_STATUS_HANDLE>(hosted.statusHandle);
}

}  // namespace

bool HostedHere(const ServiceConfig& config) {
  auto& s = Services();
  std::lock_guard guard(s.lock);
  return FindHost(s, config) != nullptr;
}

bool HostsService(std::u16string_view key, const ServiceConfig& config) {
  return EqualsNoCase(key, config.name) || KeyNamesProgram(key, config);
}

DWORD RunHosted(const ServiceConfig& config, const std::vector<std::u16string>& args) {
  auto& s = Services();
  std::lock_guard guard(s.lock);
  Host* host = FindHost(s, config);
  if (host == nullptr) return ProgramExists(config) ? ERROR_SERVICE_NO_THREAD : ERROR_FILE_NOT_FOUND;
  // Other processes may control the service: it does not run where they cannot reach it.
  if (const DWORD error = ListenForControls(); error != ERROR_SUCCESS) return error;
  {
    Transaction transaction;
    if (StatusOf(transaction.Table(), config).dwCurrentState != SERVICE_STOPPED) return ERROR_SERVICE_ALREADY_RUNNING;
    Runtime& runtime = transaction.Table()[config.name];
    runtime.status = {config.type, SERVICE_START_PENDING, 0, NO_ERROR, 0, 0, kStartWaitHint};
    runtime.process = ThisProcess();
    if (!transaction.Commit()) return ERROR_CANTWRITE;
  }
  auto hosted = std::make_shared<Hosted>(config.name);
  auto start = std::make_unique<ServiceThreadStart>(ServiceThreadStart{host->entry, {config.name}, hosted});
  start->args.insert(start->args.end(), args.begin(), args.end());
  const HANDLE thread = CreateThread(nullptr, 0, &ServiceThread, start.get(), 0, nullptr);
  if (thread == nullptr) {
    Record(config.name, {config.type, SERVICE_STOPPED, 0, ERROR_SERVICE_NO_THREAD, 0, 0, 0}, {});
    return ERROR_SERVICE_NO_THREAD;
  }
  static_cast<void>(start.release());  // the thread owns it now
  host->threads.push_back(thread);
  s.services[config.name] = std::move(hosted);
  return ERROR_SUCCESS;
}

DWORD DeliverControl(std::u16string_view name, DWORD control) {
  std::shared_ptr<Hosted> hosted;
  {
    auto& s = Services();
    std::lock_guard guard(s.lock);
    const auto it = s.services.find(name);
    if (it == s.services.end() || !it->second->running || it->second->statusHandle == 0)
      return ERROR_SERVICE_REQUEST_TIMEOUT;
    hosted = it->second;
  }
  std::lock_guard one(hosted->controls);
  if (hosted->handlerEx != nullptr) return hosted->handlerEx(control, 0, nullptr, hosted->context);
  hosted->handler(control);
  return NO_ERROR;
}

void WaitUntilStopped(const std::vector<std::u16string>& names) {
  auto& s = Services();
  std::unique_lock lock(s.lock);
  s.changed.wait(lock, [&] {
    return std::none_of(names.begin(), names.end(), [&](const auto& name) {
      const auto it = s.services.find(name);
      return it != s.services.end() && it->second->running;
    });
  });
}

}  // namespace plat::svc

using namespace plat::svc;

namespace plat {

ServiceHost::ServiceHost(std::u16string_view key, ServiceMainEntry entry) {
  // Other processes hand it the starts of the services it hosts, once its keys are
  // recorded: it listens first, so that none finds the record before the channel.
  static_cast<void>(ListenForControls());
  auto& s = Services();
  {
    std::lock_guard guard(s.lock);
    id_ = s.nextHost++;
    s.hosts.push_back(std::make_unique<Host>(Host{id_, std::u16string(key), std::move(entry), {}}));
    RecordKeys(s);
  }
  RunHandedStart(key);
}

ServiceHost::~ServiceHost() {
  std::unique_ptr<Host> host;
  {
    auto& s = Services();
    std::lock_guard guard(s.lock);
    const auto it = std::find_if(s.hosts.begin(), s.hosts.end(), [&](const auto& h) { return h->id == id_; });
    host = std::move(*it);
    s.hosts.erase(it);
    RecordKeys(s);
  }
  for (const HANDLE thread : host->threads) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
}

DWORD RecordServiceStatus(std::u16string_view name, const SERVICE_STATUS& status) {
  const auto config = ReadConfig(name);
  if (!config) return ERROR_SERVICE_DOES_NOT_EXIST;
  if (const DWORD error = Record(config->name, status, {}); error != ERROR_SUCCESS) return error;
  std::shared_ptr<Hosted> hosted;
  {
    auto& s = Services();
    std::lock_guard guard(s.lock);
    if (const auto it = s.services.find(config->name); it != s.services.end()) {
      hosted = it->second;  // no process of its own runs it any more
      s.services.erase(it);
    }
  }
  if (hosted) Settle(hosted, SERVICE_STOPPED);
  if (status.dwCurrentState == SERVICE_STOPPED) RemoveIfDoomed(config->name);
  return ERROR_SUCCESS;
}

}  // namespace plat

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR serviceName, LPHANDLER_FUNCTION_EX handler,
                                                    LPVOID context) {
  return RegisterHandler(serviceName, handler, nullptr, context);
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(LPCWSTR serviceName, LPHANDLER_FUNCTION handler) {
  return RegisterHandler(serviceName, nullptr, handler, nullptr);
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE statusHandle, LPSERVICE_STATUS status) {
  std::shared_ptr<Hosted> hosted;
  {
    auto& s = Services();
    std::lock_guard guard(s.lock);
    hosted = FindByStatusHandle(s, statusHandle);
  }
  if (!hosted) return plat::FailWith(ERROR_INVALID_HANDLE);
  if (status == nullptr) return plat::FailWith(ERROR_INVALID_PARAMETER);
  if (status->dwCurrentState < SERVICE_STOPPED || status->dwCurrentState > SERVICE_PAUSED)
    return plat::FailWith(ERROR_INVALID_DATA);
  const bool stopped = status->dwCurrentState == SERVICE_STOPPED;
  if (const DWORD error = Record(hosted->name, *status, stopped ? plat::ProcessMark{} : plat::ThisProcess());
      error != ERROR_SUCCESS)
    return plat::FailWith(error);
  Settle(hosted, status->dwCurrentState);
  return TRUE;
}
