// COM calls between two processes: the round trip of a method with a BSTR in and a BSTR
// out (read the median of the repetitions), and the calls per second that four client
// threads make through one proxy (items_per_second). The program starts a second copy of
// itself that serves the object on a machine root of its own, in the multithreaded
// apartment; the server ends when this program does.
#include <benchmark/benchmark.h>
#include <com/activation.h>
#include <com/bstr.h>
#include <com/remoting/marshal.h>
#include <com/stream.h>
#include <win32/files/machine.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The one interface carried between the processes; EchoObject's Echo hands back a new BSTR with
// the same characters as `text`, and the caller frees it.
struct IBenchEcho : IUnknown {
  STDMETHOD(Echo)(BSTR text, BSTR* echoed) PURE;
};
DECLARE_INTERFACE_IID(IBenchEcho, "50585450-0032-0000-0002-000000000001")

namespace {

using namespace plat::com::remoting;

// The server's object. Its count starts at 1 for the creator, so Serve drops that reference once
// CoMarshalInterface holds its own, and the last Release deletes the object.
class EchoObject final : public IBenchEcho {
 public:
  // Only IUnknown and IBenchEcho are answered, both with the same pointer, since there is a single
  // base; any other IID leaves *object null.
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    *object = iid == IID_IUnknown || iid == IID_IBenchEcho ? this : nullptr;
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
  // `left` is kept before returning because the object may already be deleted when it reaches
  // zero.
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  // Copying by length keeps embedded null characters; a null `text` has length 0 and comes back
  // empty.
  STDMETHODIMP Echo(BSTR text, BSTR* echoed) override {
    *echoed = SysAllocStringLen(text, SysStringLen(text));
    return S_OK;
  }

 private:
  std::atomic<ULONG> references_{1};
};

// Both processes call this after CoInitializeEx and before marshaling or unmarshaling, so each
// side can build its end of IBenchEcho: Echo's first parameter goes in, its second comes out.
void RegisterTable() {
  static const InterfaceTable* const tables[] = {
      &Describe<IBenchEcho, IUnknown, Method<&IBenchEcho::Echo, In, Out>>("IBenchEcho")};
  RegisterInterfaceTables(tables);
}

// The server: marshals an echo object into `packet`, then serves until its standard
// input (a pipe from the benchmark) closes.
int Serve(const std::filesystem::path& packet) {
  // In the multithreaded apartment, calls are served on the runtime's threads while this thread
  // blocks on standard input below.
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  RegisterTable();
  IStream* stream = nullptr;
  CreateStreamOnHGlobal(nullptr, TRUE, &stream);
  auto* echo = new EchoObject;
  // A failure ends the server before any packet exists, so the client's wait runs out and it finds
  // no proxy.
  if (FAILED(CoMarshalInterface(stream, IID_IBenchEcho, echo, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL))) return 1;
  echo->Release();
  ULARGE_INTEGER size{};
  stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_END, &size);
  stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  std::vector<char> bytes(static_cast<std::size_t>(size.QuadPart));
  stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
  stream->Release();
  {
    // The packet is written under a .part name and then renamed, so the client, which polls for
    // the final name, never reads half a file.
    std::ofstream out(packet.string() + ".part", std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::filesystem::rename(packet.string() + ".part", packet);
  char byte;
  // read returns 0 only when every write end of the pipe is closed, which is when the benchmark
  // ends or dies.
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  return 0;
}

// The client's side: the server process and the proxy of its object.
class Remote {
 public:
  Remote() {
    char pattern[] = "/tmp/ptxbench-XXXXXX";
    root_ = ::mkdtemp(pattern);
    plat::SetMachineRoot(root_);
    ::setenv("PTX_ROOT", root_.c_str(), 1);
    const auto packet = root_ / "echo.packet";
    int ends[2];
    // Without a pipe no server starts and echo_ stays null, so both benchmarks skip with "no
    // server".
    if (::pipe(ends) != 0) return;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    server_ = ::fork();
    // The child gets SIGKILL if this process dies, reads the pipe as its standard input, and
    // closes the write end; otherwise it would hold that end itself and never see end of file.
    // PTX_ROOT is passed on through the environment.
    if (server_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(ends[0], STDIN_FILENO);
      ::close(ends[1]);
      ::execl(self.c_str(), self.c_str(), "--serve", packet.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(ends[0]);
    // Nothing is ever written here; closing it in the destructor tells the server to exit.
    keepAlive_ = ends[1];
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    RegisterTable();
    // Polls every 5 ms for at most 2,000 tries, about 10 seconds.
    for (int tries = 0; tries < 2000 && !std::filesystem::exists(packet); ++tries) ::usleep(5000);
    std::ifstream in(packet, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    IStream* stream = nullptr;
    CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    CoUnmarshalInterface(stream, IID_IBenchEcho, reinterpret_cast<void**>(&echo_));
    stream->Release();
  }
  // The proxy is released while the server still serves, then the pipe closes, the server is
  // reaped, and only then is its root removed.
  ~Remote() {
    if (echo_ != nullptr) echo_->Release();
    ::close(keepAlive_);
    if (server_ > 0) ::waitpid(server_, nullptr, 0);
    std::filesystem::remove_all(root_);
  }

  IBenchEcho* echo() const { return echo_; }

 private:
  std::filesystem::path root_;
  pid_t server_ = -1;
  int keepAlive_ = -1;
  IBenchEcho* echo_ = nullptr;
};

// Built once, on main's first call before any benchmark thread exists, and torn down at exit.
Remote& Shared() {
  static Remote remote;
  return remote;
}

void EchoOnce(benchmark::State& state, IBenchEcho* echo, BSTR text) {
  BSTR echoed = nullptr;
  if (FAILED(echo->Echo(text, &echoed))) state.SkipWithError("the call failed");
  SysFreeString(echoed);
}

void BM_RoundTripBstr(benchmark::State& state) {
  IBenchEcho* echo = Shared().echo();
  if (echo == nullptr) {
    state.SkipWithError("no server");
    return;
  }
  BSTR text = SysAllocString(u"a BSTR of some forty characters, or so..");
  for (auto _ : state) EchoOnce(state, echo, text);
  SysFreeString(text);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoundTripBstr)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(7);

void BM_ThroughputFourThreads(benchmark::State& state) {
  IBenchEcho* echo = Shared().echo();
  if (echo == nullptr) {
    state.SkipWithError("no server");
    return;
  }
  // Each of the four threads joins the process's one multithreaded apartment, the same one the
  // proxy was unmarshaled into, so all four share the proxy directly.
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  BSTR text = SysAllocString(u"a BSTR of some forty characters, or so..");
  for (auto _ : state) EchoOnce(state, echo, text);
  SysFreeString(text);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ThroughputFourThreads)->Threads(4)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  // The server copy takes this branch before the benchmark library parses the arguments.
  if (argc == 3 && std::strcmp(argv[1], "--serve") == 0) return Serve(argv[2]);
  Shared();  // the server starts before any benchmark's threads
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
