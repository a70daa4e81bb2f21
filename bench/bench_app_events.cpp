// The engine's answer to a program's question, through the bridge's event path with the
// process log at its default level (the file logger, level 3 and up written):
//   - a known program, answered from the process verdict cache: the time per decision
//     and decisions per second (one thread, and four threads on one engine);
//   - an unknown program: the time from the core's question to the program's alert being
//     queued for the user (the Application Events thread, the process check on the pool
//     with the application-reputation service's stand-in, the alerter's queue); each
//     question waits until the answer to the one before is stored.
// The core is a recording stand-in that only counts replies; the event is a stand-in too.
#include <benchmark/benchmark.h>

#include <ptxtest/fake_clock.h>
#include <ptxtest/machine_test.h>
#include <qxapi/stand_in.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "engine/core/ptx_core.h"
#include "engine/threads/alert_request.h"
#include "reputation/qxapi_helper.h"
#include "shared/base/init_com.h"
#include "shared/logging/logging.h"
#include "shared/net/fire_address.h"

namespace {

using Clock = std::chrono::steady_clock;

// The core: hands out a control that counts the replies and refuses everything else.
class RecordingControl final : public HvxFire::IControl {
 public:
  std::atomic<ULONGLONG> replies{0};

  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  FWSTATUS GetPolicyManager(HvxFire::IPolicyManager** manager, const IID*) override { return Refuse(manager); }
  FWSTATUS RegisterForNotifications(HvxFire::IPointProductNotify*, const GUID*) override { return FWSTATUS_SUCCESS; }
  FWSTATUS UnregisterForNotifications() override { return FWSTATUS_SUCCESS; }
  FWSTATUS Reserved1() override { return FWSTATUS_SUCCESS; }
  FWSTATUS Reserved2() override { return FWSTATUS_SUCCESS; }
  FWSTATUS GetIpConfigChanged(HvxFire::IIpConfigChanged** ipConfig, const GUID*) override { return Refuse(ipConfig); }
  FWSTATUS ReplyToEvent(ULONGLONG, DWORD, DWORD, DWORD) override {
    replies.fetch_add(1, std::memory_order_relaxed);
    return FWSTATUS_SUCCESS;
  }
  FWSTATUS Reserved3() override { return FWSTATUS_SUCCESS; }
  FWSTATUS GetGlobalConfigBuilder(HvxFire::IGlobalConfigBuilder** builder, const IID*) override {
    return Refuse(builder);
  }
  FWSTATUS GetGlobalConfigAndStateInfo(HvxFire::IGlobalConfigAndStateInfo** info, const IID*) override {
    return Refuse(info);
  }
  FWSTATUS GetConnectionTable(HvxFire::IConnectionTable** table, const IID*) override { return Refuse(table); }
  FWSTATUS GetOpenedEndpointTable(HvxFire::IOpenedEndpointTable** table, const IID*) override { return Refuse(table); }

 private:
  template <class T>
  static FWSTATUS Refuse(T** out) {
    if (out != nullptr) *out = nullptr;
    return FWSTATUS_FAILURE;
  }
};

class RecordingCore final : public HvxFire::IRegisterPointProduct {
 public:
  RecordingControl control;

  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  FWSTATUS Register(HvxFire::IControl** out, const IID*, const GUID*) override {
    *out = &control;
    return FWSTATUS_SUCCESS;
  }
  FWSTATUS Unregister(const GUID*, DWORD) override { return FWSTATUS_SUCCESS; }
  FWSTATUS Reserved1() override { return FWSTATUS_SUCCESS; }
  FWSTATUS Reserved2() override { return FWSTATUS_SUCCESS; }
};

RecordingCore g_core;

DWORD LoadRecordingCore(HvxFire::IRegisterPointProduct** pointProduct) {
  *pointProduct = &g_core;
  return 0;
}
void KeepRecordingCore() {}

// A program's question as the core raises it: outbound TCP to 93.184.216.34:443.
class AskEvent final : public HvxFire::IEventLog {
 public:
  // The program's MD5 begins with the four bytes of `program`.
  AskEvent(const GUID& askRule, ULONGLONG pid, DWORD program) : rule_(askRule), pid_(pid) {
    for (std::size_t i = 0; i < md5_.size(); ++i)
      md5_[i] = i < 4 ? static_cast<BYTE>(program >> (8 * i)) : static_cast<BYTE>(0xA0 + i);
  }
  ULONGLONG id = 0;

  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  const GUID* GetRuleUid() override { return &rule_; }
  FWSTATUS Reserved1() override { return 0; }
  FWSTATUS Reserved2() override { return 0; }
  FWSTATUS Reserved3() override { return 0; }
  ULONGLONG GetEventId() override { return id; }
  DWORD GetAction(const GUID*) override { return FW_ACTION_ASK_POINT_PRODUCT; }
  DWORD GetLogType() override { return FW_LOG_EVENT_TYPE_TRAFFIC; }
  const ULONGLONG* GetTime() override { return &time_; }
  const FireAddress* GetSource() override { return &local_; }
  const FireAddress* GetDestination() override { return &remote_; }
  BYTE GetProtocol() override { return 6; }
  USHORT GetSourcePort() override { return 0x50C3; }       // 50000
  USHORT GetDestinationPort() override { return 0xBB01; }  // 443
  ULONGLONG GetProcessId() override { return pid_; }
  const BYTE* GetMd5() override { return md5_.data(); }
  FWSTATUS Reserved4() override { return 0; }
  DWORD GetDirection() override { return FW_DIRECTION_OUTBOUND; }
  bool NextMatchedRule(GUID*, GUID*, GUID*) override { return false; }
  FWSTATUS Reserved5() override { return 0; }
  FWSTATUS Reserved6() override { return 0; }
  FWSTATUS Reserved7() override { return 0; }
  const WCHAR* GetImagePath(ULONGLONG* length) override {
    if (length != nullptr) *length = path_.size();
    return path_.c_str();
  }
  FWSTATUS Reserved8() override { return 0; }
  FWSTATUS Reserved9() override { return 0; }
  ULONGLONG GetFirstByteCount(ULONG, ULONG) override { return 0; }
  ULONGLONG GetSecondByteCount() override { return 0; }
  FWSTATUS Reserved10() override { return 0; }
  ULONGLONG GetConnectionId() override { return 0; }

  const std::array<BYTE, 16>& Md5() const { return md5_; }
  void SetPath(std::u16string path) { path_ = std::move(path); }

 private:
  GUID rule_;
  ULONGLONG pid_;
  std::array<BYTE, 16> md5_{};
  ULONGLONG time_ = 0;
  FireAddress local_ = MakeFireAddress(4, {10, 0, 0, 2});
  FireAddress remote_ = MakeFireAddress(4, {93, 184, 216, 34});
  std::u16string path_ = u"C:\\Program Files\\Browser\\browser.exe";
};

// The engine with its thread idle (running, so the bridge serves questions), the user
// answering every alert with FULL at once, and the moment an alert is queued noted.
class BenchEngine final : public CPTXCore {
 public:
  BenchEngine() : CPTXCore(1) {}
  std::atomic<ULONGLONG> alertsQueued{0};
  std::atomic<Clock::rep> checkDone{0};  // when the last process check ended

  BOOL OnLogMessage(DWORD, LPCWSTR format, plat::FormatArgs) override {
    constexpr std::u16string_view kQueued = u"[ALERTER] High priority alert added";
    constexpr std::u16string_view kChecked = u"[Process Check] %s granted";
    const std::u16string_view text(format);
    if (text.substr(0, kChecked.size()) == kChecked) checkDone = Clock::now().time_since_epoch().count();
    if (text.substr(0, kQueued.size()) == kQueued) alertsQueued.fetch_add(1);
    return FALSE;  // the process log decides by its level
  }
  HRESULT OnSolviqueEvent(const AddressRecord&, ULONG&) override { return S_OK; }
  HRESULT GetApplicationPermission(CPtxAlertRequest& request) override {
    if (request.wantsAnswer) request.permission = PERMISSION_FULL;
    return S_OK;
  }
  void FireSettingsChanged(ULONG) override { settingsAnnounced.fetch_add(1); }
  void LogInboundEvent(const FireCoreTrafficEvent&) override {}
  void LogOutboundEvent(const BlockedAppEntry&, ULONGLONG, DWORD) override {}
  HRESULT OnNewNetwork(const CPtxNetworkAdapter&, DWORD*) override { return S_OK; }
  void ReportIPReputationConnection(BOOL) override {}

  std::atomic<ULONGLONG> settingsAnnounced{0};  // answers stored as rules, saved

 protected:
  void Proc() override {
    while (IsRunning()) WaitForSingleObject(StopEvent(), INFINITE);
  }
};

// One machine for the process: a root, the file logger at its default level, the fake
// clock (moved past the engine's start delay), the reputation service's stand-in, and the
// engine bound to the recording core with 100 program rules.
class Machine {
 public:
  Machine() {
    plat::SetClock(&clock_);
    ETWLogging::SetLogIdentity(nullptr, u"PTX", nullptr, nullptr, 0);
    CFireCore::SetLoadHook(&LoadRecordingCore);
    CFireCore::SetUnloadHook(&KeepRecordingCore);
    engine_ = std::make_unique<BenchEngine>();
    {
      CSettingsGuard guard;
      CPTXSettings& settings = *engine_->LockSettings(guard, TRUE);
      for (int i = 0; i < 100; ++i) {
        AskEvent program(GUID_NULL, 1, static_cast<DWORD>(i));
        auto rule = std::make_unique<CPTXAppRule>();
        rule->path = u"C:\\Programs\\program" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) + u".exe";
        rule->md5Hash = program.Md5();
        rule->permission = PERMISSION_FULL;
        settings.appRules.push_back(std::move(rule));
      }
      settings.smartRecommendation = 0;
      settings.securityLevel = 2;
    }
    engine_->Start(nullptr);
    engine_->CFireCore::Init();
    clock_.Advance(std::chrono::seconds(engine_->PnpDelay() + 1));
    ResetEvent(engine_->ThreadsStopEvent());
    engine_->ApplicationEvents().Start(engine_->ThreadsStopEvent());
    engine_->Alerter().Start(engine_->ThreadsStopEvent());
  }
  ~Machine() {
    SetEvent(engine_->ThreadsStopEvent());
    engine_->ApplicationEvents().Stop();
    engine_->Alerter().Stop();
    engine_->CFireCore::Uninit();
    engine_->Stop();
    engine_.reset();
    CQXAPIHelper::Release(TRUE);
    plat::SetClock(nullptr);
  }

  BenchEngine& Engine() { return *engine_; }
  RecordingControl& Core() { return g_core.control; }
  GUID AskRule() const { return engine_->GetHvxId(HVXID_ASK_POINTPRODUCT); }

 private:
  ptxtest::ScopedMachineRoot root_;
  ptxtest::FakeClock clock_;
  CInitCom com_;
  qxapi_stand_in::ScopedQxService qx_;
  std::unique_ptr<BenchEngine> engine_;
};

Machine* g_machine = nullptr;

void BM_KnownProgramAnsweredFromCache(benchmark::State& state) {
  BenchEngine& engine = g_machine->Engine();
  // A program with a rule, whose process the cache already knows (reputation off for it).
  const auto pid = static_cast<ULONGLONG>(7000 + state.thread_index());
  AskEvent ask(g_machine->AskRule(), pid, 42);
  engine.ProcessCache().Update(pid, ask.Md5().data(), PERMISSION_FULL, TRUE, FALSE);
  const ULONGLONG repliesBefore = g_machine->Core().replies.load();
  ULONGLONG id = (static_cast<ULONGLONG>(state.thread_index()) + 1) << 40;
  for (auto _ : state) {
    ask.id = ++id;
    engine.OnEvent(&ask);
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0 && state.threads() == 1 &&
      g_machine->Core().replies.load() - repliesBefore != static_cast<ULONGLONG>(state.iterations()))
    state.SkipWithError("not every decision was answered");
}
BENCHMARK(BM_KnownProgramAnsweredFromCache)->Threads(1)->Threads(4)->UseRealTime()->Unit(benchmark::kNanosecond);

// Spins until `done` holds; false after two seconds.
template <class Done>
bool WaitFor(Done done) {
  const auto end = Clock::now() + std::chrono::seconds(2);
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

void BM_UnknownProgramAskToAlertQueued(benchmark::State& state) {
  BenchEngine& engine = g_machine->Engine();
  static ULONGLONG next = 0;
  double toCheck = 0;  // seconds from the question to the end of the process check, summed
  for (auto _ : state) {
    ++next;
    AskEvent ask(g_machine->AskRule(), 100000 + next, static_cast<DWORD>(1000 + next));
    ask.SetPath(u"C:\\Apps\\unknown" + std::u16string(1, static_cast<char16_t>(u'a' + next % 26)) + u".exe");
    ask.id = (ULONGLONG{1} << 50) + next;
    const ULONGLONG queued = engine.alertsQueued.load();
    const ULONGLONG stored = engine.settingsAnnounced.load();
    const auto start = Clock::now();
    engine.OnEvent(&ask);
    if (!WaitFor([&] { return engine.alertsQueued.load() > queued; })) {
      state.SkipWithError("the alert was not queued");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    toCheck += std::chrono::duration<double>(Clock::time_point(Clock::duration(engine.checkDone.load())) - start).count();
    // The user's answer is stored (a rule, saved under the settings lock) before the next
    // question, whose check would otherwise wait for that save.
    if (!WaitFor([&] { return engine.settingsAnnounced.load() > stored; })) {
      state.SkipWithError("the answer was not stored");
      break;
    }
    engine.ProcessCache().Purge(ask.GetProcessId());
  }
  if (state.iterations() > 0) state.counters["to_check_us"] = toCheck * 1e6 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_UnknownProgramAskToAlertQueued)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Machine machine;
  g_machine = &machine;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_machine = nullptr;
  return 0;
}
