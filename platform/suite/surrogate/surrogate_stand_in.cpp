// A stand-in for the suite's elevated surrogate, an in-process server the installer places
// and registers. Its helper hands out a surrogate for the calling process, and the
// surrogate creates objects with CoCreateInstance in that same process; helpers,
// surrogates and creations are counted per machine root (include/surrogate/stand_in.h).
#include <suite_stand_in/class_factory.h>
#include <suite_stand_in/inproc_server.h>
#include <surrogate/stand_in.h>
#include <surrogate/surrogate.h>
#include <win32/files/machine.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#define STAND_IN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct RootRecord {
  surrogate_stand_in::Counts counts;
  std::vector<CLSID> creations;
};

struct State {
  std::atomic<int> creations{0};  // helper objects, for the class factory
  std::mutex lock;
  std::map<std::string, RootRecord> records;  // by machine root; guarded by lock

  template <class Change>
  void Record(Change change) {
    std::lock_guard guard(lock);
    change(records[plat::MachineRoot().string()]);
  }
};

std::shared_ptr<State>& SharedState() {
  static auto state = std::make_shared<State>();
  return state;
}

class ATL_NO_VTABLE Surrogate : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>, public IHvSurrogate {
 public:
  BEGIN_COM_MAP(Surrogate)
  COM_INTERFACE_ENTRY(IHvSurrogate)
  END_COM_MAP()

  void Init(std::shared_ptr<State> state) { state_ = std::move(state); }

  STDMETHODIMP CreateInstance(REFCLSID clsid, REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    state_->Record([&](RootRecord& record) { record.creations.push_back(clsid); });
    return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, riid, object);
  }

 private:
  std::shared_ptr<State> state_;
};

class ATL_NO_VTABLE SurrogateHelper : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                      public IHvSurrogateHelper {
 public:
  BEGIN_COM_MAP(SurrogateHelper)
  COM_INTERFACE_ENTRY(IHvSurrogateHelper)
  END_COM_MAP()

  void Init(std::shared_ptr<State> state) {
    state_ = std::move(state);
    state_->Record([](RootRecord& record) { ++record.counts.helpers; });
  }

  // Only the calling process is served: the objects are made in it.
  STDMETHODIMP GetSurrogate(DWORD processId, IUnknown** surrogate) override {
    if (surrogate == nullptr) return E_POINTER;
    *surrogate = nullptr;
    if (processId != GetCurrentProcessId()) return E_INVALIDARG;
    ATL::CComObject<Surrogate>* object = nullptr;
    if (const HRESULT hr = ATL::CComObject<Surrogate>::CreateInstance(&object); FAILED(hr)) return hr;
    const ATL::CComPtr<ATL::CComObject<Surrogate>> held(object);
    object->Init(state_);
    state_->Record([](RootRecord& record) { ++record.counts.surrogates; });
    return object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(surrogate));
  }

 private:
  std::shared_ptr<State> state_;
};

using Factory = suite_stand_in::ClassFactory<State, SurrogateHelper>;

}  // namespace

SUITE_STAND_IN_SERVER(CLSID_CoHvSurrogateHelper, Factory(SharedState()),
                      u"{20966775-18A4-4299-B8E3-772C336B52A7}", u"Surrogate Helper")

STAND_IN_EXPORT void SurrogateStandInCounts(surrogate_stand_in::Counts* out) {
  auto& state = *SharedState();
  std::lock_guard guard(state.lock);
  *out = state.records[plat::MachineRoot().string()].counts;
}

STAND_IN_EXPORT void SurrogateStandInCreations(std::vector<CLSID>* out) {
  auto& state = *SharedState();
  std::lock_guard guard(state.lock);
  *out = state.records[plat::MachineRoot().string()].creations;
}
