// A stand-in for the suite's protection-status object, an in-process server the installer
// places and registers. It records every problem raised or cleared, per machine root
// (include/protection_status/stand_in.h); the suite's other methods answer E_NOTIMPL.
#include <protection_status/protection_status.h>
#include <protection_status/stand_in.h>
#include <suite_stand_in/class_factory.h>
#include <suite_stand_in/inproc_server.h>
#include <win32/files/machine.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Unmangled and visible, so a test can look the function up by the name in kCallsExport.
#define STAND_IN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using protection_status_stand_in::ProblemCall;

// One instance is shared by the factory, every object it makes and the export, so each sees the
// same record.
struct State {
  std::atomic<int> creations{0};  // for the class factory
  std::mutex lock;
  // Keyed by the machine root in force at the time of each call, so tests under different roots
  // see separate lists.
  std::map<std::string, std::vector<ProblemCall>> calls;  // by machine root; guarded by lock

  void Record(ProblemCall call) {
    std::lock_guard guard(lock);
    calls[plat::MachineRoot().string()].push_back(std::move(call));
  }
};

// Made on first use; the shared pointer lets each object keep the record alive through its own
// copy.
std::shared_ptr<State>& SharedState() {
  static auto state = std::make_shared<State>();
  return state;
}

class ATL_NO_VTABLE ProtectionStatus : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                       public IHvProtectionStatus {
 public:
  BEGIN_COM_MAP(ProtectionStatus)
  COM_INTERFACE_ENTRY(IHvProtectionStatus)
  END_COM_MAP()

  void Init(std::shared_ptr<State> state) { state_ = std::move(state); }

  STDMETHODIMP SuiteMethod3() override { return E_NOTIMPL; }
  STDMETHODIMP SuiteMethod4() override { return E_NOTIMPL; }
  STDMETHODIMP SuiteMethod5() override { return E_NOTIMPL; }
  STDMETHODIMP SuiteMethod6() override { return E_NOTIMPL; }
  STDMETHODIMP SuiteMethod7() override { return E_NOTIMPL; }
  STDMETHODIMP SuiteMethod8() override { return E_NOTIMPL; }

  // A null type returns E_POINTER and records nothing.
  STDMETHODIMP SetProblem(LPCWSTR protectionType, ULONG problem, ULONG value) override {
    if (protectionType == nullptr) return E_POINTER;
    state_->Record({true, protectionType, problem, value});
    return S_OK;
  }
  STDMETHODIMP ClearProblem(LPCWSTR protectionType, ULONG problem) override {
    if (protectionType == nullptr) return E_POINTER;
    // A clear has no value of its own, so 0 is recorded.
    state_->Record({false, protectionType, problem, 0});
    return S_OK;
  }

 private:
  std::shared_ptr<State> state_;
};

using Factory = suite_stand_in::ClassFactory<State, ProtectionStatus>;

}  // namespace

SUITE_STAND_IN_SERVER(CLSID_HvProtectionStatus, Factory(SharedState()),
                      u"{AD6E7ABF-E06F-4FF6-B734-D04F22DAE042}", u"Protection Status")

STAND_IN_EXPORT void ProtectionStatusStandInCalls(std::vector<ProblemCall>* out) {
  auto& state = *SharedState();
  // The list is copied while the lock is held; for a root with no calls, operator[] adds an empty
  // entry and the result is empty.
  std::lock_guard guard(state.lock);
  *out = state.calls[plat::MachineRoot().string()];
}
