// A stand-in for the suite's telemetry collector, an in-process server the installer
// places and registers: every record it is given is kept, per machine root, for tests
// (include/telemetry/stand_in.h). The collector's first and third arguments mean nothing
// here.
#include <suite_stand_in/class_factory.h>
#include <suite_stand_in/inproc_server.h>
#include <telemetry/collector.h>
#include <telemetry/stand_in.h>
#include <win32/files/machine.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#define STAND_IN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct State {
  std::atomic<int> creations{0};
  std::mutex lock;
  std::map<std::string, std::vector<std::u16string>> records;  // by machine root; guarded by lock
};

std::shared_ptr<State>& SharedState() {
  static auto state = std::make_shared<State>();
  return state;
}

class ATL_NO_VTABLE Collector : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public ITelemetryCollector {
 public:
  BEGIN_COM_MAP(Collector)
  COM_INTERFACE_ENTRY(ITelemetryCollector)
  END_COM_MAP()

  void Init(std::shared_ptr<State> state) { state_ = std::move(state); }

  STDMETHODIMP Record(BSTR, BSTR json, BSTR) override {
    if (json == nullptr) return E_INVALIDARG;
    std::lock_guard guard(state_->lock);
    state_->records[plat::MachineRoot().string()].emplace_back(json, SysStringLen(json));
    return S_OK;
  }

 private:
  std::shared_ptr<State> state_;
};

using Factory = suite_stand_in::ClassFactory<State, Collector>;

Factory& TheFactory() {
  static Factory factory(SharedState());
  return factory;
}

}  // namespace

SUITE_STAND_IN_SERVER(__uuidof(TelemetryCollector), TheFactory(),
                      u"{E782BE15-9936-4A7F-8DF9-9AB95D229DF1}", u"Telemetry Collector")

STAND_IN_EXPORT void TelemetryStandInRecords(std::vector<std::u16string>* out) {
  auto& state = *SharedState();
  std::lock_guard guard(state.lock);
  *out = state.records[plat::MachineRoot().string()];
}
