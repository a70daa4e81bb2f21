// The simulator's life (the two factories and the release), its sink and its command
// thread.
#include "firecore/simulator/fire_core_mock.h"

#include "firecore/simulator/fire_core_mock_policy.h"
#include "firecore/simulator/mock_event.h"
#include "firecore/simulator/mock_request.h"
#include "reputation/qxapi_helper.h"
#include "shared/base/init_com.h"
#include "shared/logging/logging.h"

#include <atlbase.h>

#include <atomic>
#include <mutex>
#include <new>

using namespace fire_core_mock;

// The three ids differ only in their second field, 1 to 3, in the header's order of application,
// network and intrusion detection.
const std::array<GUID, 3> CHvxFireCoreMock::kPolicyIds = {{
    {0x50585450, 0x0001, 0x0000, {0x00, 0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60}},
    {0x50585450, 0x0002, 0x0000, {0x00, 0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60}},
    {0x50585450, 0x0003, 0x0000, {0x00, 0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60}},
}};
const GUID CHvxFireCoreMock::kCacheRulePrefix = {0x50585450, 0x0001, 0x0008, {0x00, 0x02, 0, 0, 0, 0, 0, 0}};
const GUID CHvxFireCoreMock::kNetworkApplicationRulePrefix = {0x50585450, 0x0002, 0x0009, {0x00, 0x01, 0, 0, 0, 0, 0, 0}};
const GUID CHvxFireCoreMock::kExtraMatchGroup = {0xE179F170, 0x519B, 0x469D, {0xAF, 0x72, 0xBF, 0x56, 0xE2, 0xB1, 0xEE, 0xD7}};

namespace {

constexpr DWORD kReputationTestAddress = 0x01020304;
constexpr USHORT kReputationTestPort = 80;

std::atomic<IHvxFireCoreMockHost*> g_host{nullptr};

// The one simulator; made by a factory, deleted by the release (the bridge's engine thread
// calls both).
std::mutex g_simulatorLock;
std::unique_ptr<CHvxFireCoreMock> g_simulator;  // guarded by g_simulatorLock

DWORD Create(BYTE mode, HvxFire::IRegisterPointProduct** pointProduct) {
  if (pointProduct == nullptr) return ERROR_INVALID_PARAMETER;
  std::lock_guard guard(g_simulatorLock);
  // A simulator that already exists is handed out again, and `mode` is then ignored.
  if (!g_simulator) g_simulator.reset(new (std::nothrow) CHvxFireCoreMock(mode));
  *pointProduct = g_simulator ? g_simulator->PointProduct() : nullptr;
  // A failed allocation leaves g_simulator empty, sets *pointProduct to null and returns
  // ERROR_NOT_ENOUGH_MEMORY.
  return g_simulator ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
}

}  // namespace

class CHvxFireCoreMock::Parts {
 public:
  explicit Parts(CHvxFireCoreMock& mock)
      : pointProduct(mock), control(mock), policyManager(cursors, mock.Mode()), ipConfig(cursors) {}

  // This is declared first, so it is constructed before policyManager and ipConfig, which take it
  // in their initialisers.
  Cursors cursors;
  RegisterPart pointProduct;
  ControlPart control;
  PolicyManagerPart policyManager;
  fire_core_mock::IpConfig ipConfig;
};

// This is an atomic store. Each user loads the pointer once per call.
void CHvxFireCoreMock::SetHost(IHvxFireCoreMockHost* host) { g_host = host; }

DWORD CHvxFireCoreMock::CreateMode0(HvxFire::IRegisterPointProduct** pointProduct) { return Create(0, pointProduct); }
DWORD CHvxFireCoreMock::CreateMode1(HvxFire::IRegisterPointProduct** pointProduct) { return Create(1, pointProduct); }

void CHvxFireCoreMock::Release() {
  std::unique_ptr<CHvxFireCoreMock> simulator;
  {
    std::lock_guard guard(g_simulatorLock);
    // The simulator is taken out under the lock but stopped and deleted outside it, so Current and
    // the factories never wait on the thread's end. A later factory call makes a fresh simulator.
    simulator = std::move(g_simulator);
  }
  if (simulator) simulator->Stop();
}

CHvxFireCoreMock* CHvxFireCoreMock::Current() {
  std::lock_guard guard(g_simulatorLock);
  return g_simulator.get();
}

// m_parts is declared after m_mode, so PolicyManagerPart reads the final mode through Mode().
CHvxFireCoreMock::CHvxFireCoreMock(BYTE mode)
    : CPtxThread(u"FireCoreMock"), m_mode(mode), m_parts(std::make_unique<Parts>(*this)) {}

CHvxFireCoreMock::~CHvxFireCoreMock() {
  // The command thread is stopped before the sink reference held by SetSink is dropped.
  Stop();
  SetSink(nullptr);
}

HvxFire::IRegisterPointProduct* CHvxFireCoreMock::PointProduct() { return &m_parts->pointProduct; }
HvxFire::IControl* CHvxFireCoreMock::Control() { return &m_parts->control; }
HvxFire::IIpConfigChanged* CHvxFireCoreMock::IpConfig() { return &m_parts->ipConfig; }
HvxFire::IPolicyManager* CHvxFireCoreMock::PolicyManager() { return &m_parts->policyManager; }
Cursors& CHvxFireCoreMock::NetworkCursors() { return m_parts->cursors; }

void CHvxFireCoreMock::Respond(INT id, std::initializer_list<const VARIANT*> values) {
  if (IHvxFireCoreMockHost* host = g_host.load()) host->SendResponse(id, values);
}

void CHvxFireCoreMock::SetSink(HvxFire::IPointProductNotify* sink) {
  // The new sink gains its reference before the swap, so passing the sink already set cannot drop
  // its count to zero. The old sink is released outside the lock, so its Release never runs under
  // m_sinkLock.
  if (sink != nullptr) sink->AddRef();
  HvxFire::IPointProductNotify* previous = nullptr;
  {
    Fennrock::CSectionLock guard(m_sinkLock.Get());
    previous = std::exchange(m_sink, sink);
  }
  if (previous != nullptr) previous->Release();
}

HvxFire::IPointProductNotify* CHvxFireCoreMock::ShareSink() {
  Fennrock::CSectionLock guard(m_sinkLock.Get());
  // The reference is taken under the lock, so a concurrent SetSink(nullptr) cannot free the sink
  // before the caller's Release.
  if (m_sink != nullptr) m_sink->AddRef();
  return m_sink;
}

void CHvxFireCoreMock::StartCommands() {
  if (!IsRunning()) Start(nullptr);
}

// This only clears the running flag. Proc sees it at its next loop check, after the current
// request or idle wait.
void CHvxFireCoreMock::EndCommands() { SetRunning(FALSE); }

void CHvxFireCoreMock::Proc() {
  // COM stays initialised for the thread's lifetime, since the requests are VARIANTs.
  CInitCom com;
  while (IsRunning()) {
    // The stop event is checked before each fetch. Any result but a timeout, a failed wait
    // included, ends the thread.
    if (WaitForSingleObject(StopEvent(), 0) != WAIT_TIMEOUT) return;
    IHvxFireCoreMockHost* host = g_host.load();
    ATL::CComVariant request;
    if (host != nullptr && SUCCEEDED(host->GetRequest(&request)) && request.vt != VT_EMPTY) {
      // After a request the loop fetches again at once, so queued requests run without the idle
      // wait. Command 31 ends the thread.
      if (RunRequest(request) == kCommandEnd) return;
      continue;
    }
    // Nothing to do: wait a little rather than spin.
    if (WaitForSingleObject(StopEvent(), kIdlePollMs) != WAIT_TIMEOUT) return;
  }
}

LONG CHvxFireCoreMock::RunRequest(const VARIANT& request) {
  // This log is used for a request without a command. It is built once for all calls.
  static constexpr MockRequestLog kLog{kLogFile, u"CHvxFireCoreMock::RunRequest",
                                       u"[FireCoreMock] Request without a command skipped"};
  return RunMockRequest(
      request, kLog, kResponseCommandReceived,
      [this](INT id, std::initializer_list<const VARIANT*> values) { Respond(id, values); },
      [this](LONG command, const CMockRequest& elements) { RunCommand(command, elements); });
}

void CHvxFireCoreMock::RunCommand(LONG command, const CMockRequest& request) {
  IHvxFireCoreMockHost* host = g_host.load();
  switch (command) {
    case kCommandEvent:
      RaiseEvent(request);
      break;
    case kCommandIpConfigChanged:
      // The engine's information is refreshed before the sink is told, and the sink is told even
      // without a host.
      if (host != nullptr) host->RefreshNetworkInformation();
      RaiseIpConfigChanged();
      break;
    case kCommandReputationClient:
      UseReputationClient(request);
      break;
    case kCommandReputationIpRules:
      if (host != nullptr) host->CheckReputationIpRules();
      break;
    case kCommandWindowsFirewallOff:
    case kCommandWindowsFirewallOn:
      if (host != nullptr) host->CheckWindowsFirewall(command == kCommandWindowsFirewallOn ? TRUE : FALSE);
      break;
    case kCommandFirewallOffOn:
      if (host != nullptr) host->CycleFirewallState();
      break;
    // Unknown numbers and the end command do nothing here. Proc acts on the end command through
    // RunRequest's returned number.
    default:
      break;
  }
}

void CHvxFireCoreMock::RaiseEvent(const CMockRequest& request) {
  MockEventParse parsed = ParseMockEvent(request);
  if (!parsed.values) {
    ETW_LOG(4, kLogFile, u"CHvxFireCoreMock::RaiseEvent",
            u"[FireCoreMock] Command %d ignored: element %d is missing or invalid", kCommandEvent,
            static_cast<int>(parsed.badElement));
    return;
  }
  HvxFire::IPointProductNotify* sink = ShareSink();
  // Without a sink, a parsed event is dropped with no log.
  if (sink == nullptr) return;
  // The event lives in this frame, so it exists only during OnEvent.
  MockEvent event(std::move(*parsed.values));
  sink->OnEvent(&event);
  sink->Release();
}

void CHvxFireCoreMock::RaiseIpConfigChanged() {
  HvxFire::IPointProductNotify* sink = ShareSink();
  if (sink == nullptr) return;
  sink->OnIpConfigChanged(IpConfig());
  sink->Release();
}

void CHvxFireCoreMock::UseReputationClient(const CMockRequest& request) {
  std::u16string path;
  if (!request.GetText(1, path)) {
    ETW_LOG(4, kLogFile, u"CHvxFireCoreMock::UseReputationClient",
            u"[FireCoreMock] Command %d ignored: element %d is missing or invalid", kCommandReputationClient, 1);
    return;
  }
  // The reputation client runs one fixed sequence for the path: initialise, read the permission,
  // submit it for the fixed test address and port, remove it, empty the memory cache, and release.
  // No step's result is checked.
  CQXAPIHelper::Init();
  DWORD permission = 0;
  CQXAPIHelper::GetApplicationPermission(path.c_str(), &permission, TRUE, TRUE);
  CQXAPIHelper::SubmitPermission(path.c_str(), permission, kReputationTestAddress, kReputationTestPort);
  CQXAPIHelper::RemovePermission(path.c_str());
  CQXAPIHelper::EmptyMemoryCache();
  CQXAPIHelper::Release(TRUE);
}
