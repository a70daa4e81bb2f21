// The host's library "WEXAAPI.DLL": its export hands out service managers.
#include "service_runs.h"
#include "service_store.h"

#include <wexa/wexa.h>
#include <win32/text/casefold.h>

#include <atomic>

namespace wexa {
namespace {

// A name counts only when it is non-null and non-empty, and every method checks it first, so an
// empty name gives ERROR_INVALID_PARAMETER before any run or store lookup.
bool Named(LPCWSTR serviceName) { return serviceName != nullptr && *serviceName != u'\0'; }

class ServiceManager final : public IServiceManager {
 public:
  LONG AddRef() override { return ++references_; }
  // The count returned is the one this call's own decrement produced, so a concurrent AddRef
  // cannot change it; the object deletes itself when that count reaches zero, and the count starts
  // at one for the caller who got it from HvDllGetClassObject.
  LONG Release() override {
    const LONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // A running service reports its state from RunningState; otherwise the stored record decides
  // between SERVICE_STOPPED and ERROR_SERVICE_DOES_NOT_EXIST.
  LONG QueryServiceState(LPCWSTR serviceName, DWORD* state) override {
    if (!Named(serviceName) || state == nullptr) return ERROR_INVALID_PARAMETER;
    if (const auto running = RunningState(serviceName)) {
      *state = *running;
    } else {
      if (!LoadService(serviceName)) return ERROR_SERVICE_DOES_NOT_EXIST;
      *state = SERVICE_STOPPED;
    }
    return ERROR_SUCCESS;
  }

  LONG StartService(LPCWSTR serviceName, DWORD timeoutMilliseconds) override {
    if (!Named(serviceName)) return ERROR_INVALID_PARAMETER;
    const auto config = LoadService(serviceName);
    if (!config) return ERROR_SERVICE_DOES_NOT_EXIST;
    return StartRun(*config, timeoutMilliseconds);
  }

  LONG StopService(LPCWSTR serviceName, DWORD timeoutMilliseconds) override {
    if (!Named(serviceName)) return ERROR_INVALID_PARAMETER;
    return StopRun(serviceName, timeoutMilliseconds);
  }

  // A running service is stopped first and StopRun's result is not checked. A service that is
  // running but has no stored record makes ForgetService return 1060, which is reported as success
  // because the service was known.
  LONG DeleteService(LPCWSTR serviceName, DWORD timeoutMilliseconds) override {
    if (!Named(serviceName)) return ERROR_INVALID_PARAMETER;
    const bool running = RunningState(serviceName).has_value();
    if (!running && !LoadService(serviceName)) return ERROR_SERVICE_DOES_NOT_EXIST;
    if (running) StopRun(serviceName, timeoutMilliseconds);
    const DWORD forgotten = ForgetService(serviceName);
    return static_cast<LONG>(forgotten == ERROR_SERVICE_DOES_NOT_EXIST ? ERROR_SUCCESS : forgotten);
  }

  // Records that ReadRecord rejects become ERROR_INVALID_PARAMETER; otherwise the result is
  // StoreService's Win32 code, which either creates the service or updates it.
  LONG CreateService(const BYTE* record) override {
    const auto config = ReadRecord(record);
    if (!config) return ERROR_INVALID_PARAMETER;
    return static_cast<LONG>(StoreService(*config));
  }

 private:
  std::atomic<LONG> references_{1};
};

}  // namespace
}  // namespace wexa

// "IServiceManager" (any letter case): a new manager with one reference for the caller.
extern "C" __attribute__((visibility("default"))) DWORD HvDllGetClassObject(LPCWSTR name, void** object) {
  if (name == nullptr || object == nullptr) return ERROR_INVALID_PARAMETER;
  // Any other name gives ERROR_NOT_SUPPORTED and leaves *object untouched.
  if (!plat::EqualsNoCase(name, u"IServiceManager")) return ERROR_NOT_SUPPORTED;
  IServiceManager* const manager = new wexa::ServiceManager();
  *object = manager;
  return ERROR_SUCCESS;
}
