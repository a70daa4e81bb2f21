// A stand-in for the module service host's library "WEXAAPI.DLL": "HvDllGetClassObject"
// hands out its service manager, whose state query answers what the test set through
// "WexaProbeSet"; "WexaProbeCounts" tells how often the manager was released and asked.
#include <wexa/wexa.h>

#include <string_view>

namespace {

constexpr DWORD kNotSupported = 50;
constexpr LONG kNotImplemented = 120;

struct Answers {
  DWORD objectResult = 0;
  LONG queryResult = 0;
  DWORD state = 4;
  int releases = 0;
  int queries = 0;
  bool askedForTheFirewall = true;  // every query named "HvPTXSvc"
};
Answers gAnswers;

class Manager final : public IServiceManager {
 public:
  LONG AddRef() override { return 1; }
  LONG Release() override {
    ++gAnswers.releases;
    return 0;
  }
  LONG QueryServiceState(LPCWSTR serviceName, DWORD* state) override {
    ++gAnswers.queries;
    gAnswers.askedForTheFirewall = gAnswers.askedForTheFirewall && std::u16string_view(serviceName) == u"HvPTXSvc";
    *state = gAnswers.state;
    return gAnswers.queryResult;
  }
  LONG StartService(LPCWSTR, DWORD) override { return kNotImplemented; }
  LONG StopService(LPCWSTR, DWORD) override { return kNotImplemented; }
  LONG DeleteService(LPCWSTR, DWORD) override { return kNotImplemented; }
  LONG CreateService(const BYTE*) override { return kNotImplemented; }
};
Manager gManager;

}  // namespace

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

PROBE_EXPORT DWORD HvDllGetClassObject(LPCWSTR name, void** object) {
  if (gAnswers.objectResult != 0) return gAnswers.objectResult;
  if (std::u16string_view(name) != u"IServiceManager") return kNotSupported;
  *object = static_cast<IServiceManager*>(&gManager);
  return 0;
}

PROBE_EXPORT void WexaProbeSet(DWORD objectResult, LONG queryResult, DWORD state) {
  gAnswers.objectResult = objectResult;
  gAnswers.queryResult = queryResult;
  gAnswers.state = state;
}

// Releases and queries so far; false when a query named another service.
PROBE_EXPORT bool WexaProbeCounts(int* releases, int* queries) {
  *releases = gAnswers.releases;
  *queries = gAnswers.queries;
  return gAnswers.askedForTheFirewall;
}
