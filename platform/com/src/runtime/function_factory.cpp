/*
 * Gives out class objects that build each instance by calling a plain creator function.
 * ServeClassObject makes a fresh factory on every call and hands it out as the requested
 * interface.
 */
#include "runtime/com_object.h"
#include "runtime/function_factory.h"

namespace plat::com {
namespace {

class FunctionFactory final : public ComObject<IClassFactory> {
 public:
  explicit FunctionFactory(InstanceCreator create) : create_(create) {}

  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // Aggregation is refused, so any non-null outer fails before the creator function runs.
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return create_(riid, object);
  }
  // Locking the server is accepted and does nothing.
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

 private:
  void* Answer(REFIID riid) override {
    return riid == IID_IClassFactory ? static_cast<IClassFactory*>(this) : nullptr;
  }

  InstanceCreator create_;
};

}  // namespace

HRESULT ServeClassObject(InstanceCreator create, REFIID riid, void** object) {
  return HandOut(NewObject<FunctionFactory>(create), riid, object);
}

}  // namespace plat::com
