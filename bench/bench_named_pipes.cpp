// Named pipes between two processes: round trips of a 4 KiB request and a 4 KiB reply over
// one pipe, overlapped on both sides (items_per_second: round trips), and client connects
// that the server takes and disconnects (items_per_second: pairs; "busy": connects that
// found every instance taken and were tried again). The program starts a second copy of
// itself that serves both pipes on a machine root of its own; the server ends with it.
#include <benchmark/benchmark.h>
#include <win32/files/machine.h>
#include <win32/kernel/unique_handle.h>
#include <windows.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr DWORD kMessage = 4096;
constexpr DWORD kConnectInstances = 8;
const char* const kEchoPipe = "\\\\.\\pipe\\bench-echo";
const char* const kConnectPipe = "\\\\.\\pipe\\bench-connect";

// An OVERLAPPED with a manual-reset event of its own.
struct Overlapped {
  Overlapped() { record.hEvent = event.get(); }
  Overlapped(const Overlapped&) = delete;
  Overlapped& operator=(const Overlapped&) = delete;
  plat::UniqueHandle event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  OVERLAPPED record{};
};

// The outcome of an overlapped operation that returned `started`: its bytes, 0 on failure.
DWORD Finish(HANDLE pipe, BOOL started, Overlapped& overlapped) {
  if (!started && GetLastError() != ERROR_IO_PENDING) return 0;
  DWORD bytes = 0;
  return GetOverlappedResult(pipe, &overlapped.record, &bytes, TRUE) ? bytes : 0;
}

// Moves exactly `size` bytes, in as many reads as it takes; false when the pipe broke.
bool ReadAll(HANDLE pipe, char* into, DWORD size, Overlapped& overlapped) {
  for (DWORD got = 0; got < size;) {
    const DWORD step = Finish(pipe, ReadFile(pipe, into + got, size - got, nullptr, &overlapped.record), overlapped);
    if (step == 0) return false;
    got += step;
  }
  return true;
}

bool WriteAll(HANDLE pipe, const char* bytes, DWORD size, Overlapped& overlapped) {
  return Finish(pipe, WriteFile(pipe, bytes, size, nullptr, &overlapped.record), overlapped) == size;
}

// Waits for a client on `instance`: whether one came.
bool AwaitClient(HANDLE instance, Overlapped& overlapped) {
  const BOOL connected = ConnectNamedPipe(instance, &overlapped.record);
  if (!connected && GetLastError() == ERROR_PIPE_CONNECTED) return true;
  DWORD bytes = 0;
  return (connected || GetLastError() == ERROR_IO_PENDING) &&
         GetOverlappedResult(instance, &overlapped.record, &bytes, TRUE);
}

// The echo pipe's server: one client at a time, each request answered with a reply of its
// size.
void ServeEcho() {
  const HANDLE pipe = CreateNamedPipeA(kEchoPipe, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, kMessage, kMessage, 0, nullptr);
  std::vector<char> request(kMessage), reply(kMessage, 'r');
  Overlapped read, write, waiting;
  for (;;) {
    if (!AwaitClient(pipe, waiting)) return;
    while (ReadAll(pipe, request.data(), kMessage, read) && WriteAll(pipe, reply.data(), kMessage, write)) {
    }
    DisconnectNamedPipe(pipe);
  }
}

// The connect pipe's server: every client it takes is disconnected at once, and the
// instance waits for the next.
void ServeConnects() {
  std::vector<HANDLE> instances;
  std::vector<std::unique_ptr<Overlapped>> waits;
  for (DWORD i = 0; i < kConnectInstances; ++i) {
    instances.push_back(CreateNamedPipeA(kConnectPipe, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, kConnectInstances, 0, 0, 0,
                                         nullptr));
    waits.push_back(std::make_unique<Overlapped>());
  }
  std::vector<HANDLE> events;
  for (DWORD i = 0; i < kConnectInstances; ++i) {
    // A client that came before the wait: its event is set, the loop takes it.
    ConnectNamedPipe(instances[i], &waits[i]->record);
    events.push_back(waits[i]->record.hEvent);
  }
  for (;;) {
    const DWORD signalled = WaitForMultipleObjects(kConnectInstances, events.data(), FALSE, INFINITE);
    if (signalled >= kConnectInstances) return;
    DisconnectNamedPipe(instances[signalled]);
    ResetEvent(events[signalled]);
    ConnectNamedPipe(instances[signalled], &waits[signalled]->record);
  }
}

int Serve() {
  std::thread connects(ServeConnects);
  ServeEcho();
  connects.join();
  return 0;
}

// The client's side: the server process on a machine root of its own.
class Server {
 public:
  Server() {
    char pattern[] = "/tmp/ptxbench-XXXXXX";
    root_ = ::mkdtemp(pattern);
    plat::SetMachineRoot(root_);
    ::setenv("PTX_ROOT", root_.c_str(), 1);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    server_ = ::fork();
    if (server_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::execl(self.c_str(), self.c_str(), "--serve", nullptr);
      ::_exit(127);
    }
    // The server listens soon after it starts.
    for (int tries = 0; tries < 2000; ++tries) {
      echo_.reset(
          CreateFileA(kEchoPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
      if (echo_.valid()) break;
      ::usleep(5000);
    }
  }
  ~Server() {
    if (server_ > 0) {
      ::kill(server_, SIGKILL);
      ::waitpid(server_, nullptr, 0);
    }
    std::filesystem::remove_all(root_);
  }

  HANDLE echo() const { return echo_.get(); }

 private:
  std::filesystem::path root_;
  pid_t server_ = -1;
  plat::UniqueHandle echo_;
};

Server& Shared() {
  static Server server;
  return server;
}

void BM_RoundTrip4KiB(benchmark::State& state) {
  const HANDLE pipe = Shared().echo();
  if (pipe == INVALID_HANDLE_VALUE) {
    state.SkipWithError("no server");
    return;
  }
  std::vector<char> request(kMessage, 'q'), reply(kMessage);
  Overlapped read, write;
  for (auto _ : state) {
    if (!WriteAll(pipe, request.data(), kMessage, write) || !ReadAll(pipe, reply.data(), kMessage, read)) {
      state.SkipWithError("the pipe broke");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 2 * kMessage);
}
BENCHMARK(BM_RoundTrip4KiB)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(5);

void BM_ConnectAndDisconnect(benchmark::State& state) {
  if (Shared().echo() == INVALID_HANDLE_VALUE) {
    state.SkipWithError("no server");
    return;
  }
  std::int64_t busy = 0;
  for (auto _ : state) {
    HANDLE client;
    for (;;) {
      client = CreateFileA(kConnectPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                           nullptr);
      if (client != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY) break;
      ++busy;
    }
    if (client == INVALID_HANDLE_VALUE) {
      state.SkipWithError("the connect failed");
      break;
    }
    CloseHandle(client);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["busy"] = benchmark::Counter(static_cast<double>(busy), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ConnectAndDisconnect)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--serve") == 0) return Serve();
  Shared();  // the server starts before any benchmark runs
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
