/*
 * Fakes the service manager of the module service host. HvDllGetClassObject hands out one static
 * Manager for any name, and its calls only count and record into gCalls, which WexaProbeGetCalls
 * exposes. CreateService copies the raw record and also the texts its pointer fields name while
 * the call runs. QueryServiceState reports stopped, and every call returns 0.
 */
#include "wexa_record_probe.h"

#include <wexa/wexa.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

WexaProbeCalls gCalls{};

template <std::size_t N>
void CopyText(const BYTE* record, std::size_t offset, WCHAR (&target)[N]) {
  std::uint64_t value = 0;
  // The pointer field is read as a 64-bit value with memcpy, so its offset in the record need not
  // be aligned.
  std::memcpy(&value, record + offset, sizeof value);
  const auto* text = reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(value));
  // A null pointer is recorded as an empty text.
  const std::u16string_view source = text != nullptr ? text : u"";
  // Keeps at most N-1 characters to leave room for the terminator, so a 70-character name stored
  // into 64 keeps 63.
  const std::size_t length = std::min(source.size(), N - 1);
  std::copy_n(source.begin(), length, target);
  target[length] = u'\0';
}

template <std::size_t N>
void Remember(LPCWSTR name, DWORD timeout, WCHAR (&target)[N]) {
  const std::u16string_view source = name != nullptr ? name : u"";
  const std::size_t length = std::min(source.size(), N - 1);
  std::copy_n(source.begin(), length, target);
  target[length] = u'\0';
  // Start and delete share this field, so it holds the timeout of whichever ran last.
  gCalls.timeout = timeout;
}

class Manager final : public IServiceManager {
 public:
  LONG AddRef() override { return 1; }
  // The manager is static and never deleted; each Release only counts, so a test can check that
  // the host released it.
  LONG Release() override {
    ++gCalls.releases;
    return 0;
  }
  LONG QueryServiceState(LPCWSTR, DWORD* state) override {
    *state = SERVICE_STOPPED;
    return 0;
  }
  LONG StartService(LPCWSTR name, DWORD timeout) override {
    ++gCalls.starts;
    Remember(name, timeout, gCalls.calledName);
    return 0;
  }
  LONG StopService(LPCWSTR, DWORD) override { return 0; }
  LONG DeleteService(LPCWSTR name, DWORD timeout) override {
    ++gCalls.deletes;
    Remember(name, timeout, gCalls.calledName);
    return 0;
  }
  LONG CreateService(const BYTE* record) override {
    ++gCalls.creates;
    // Copies 80 bytes, so the record passed in must be at least that long.
    std::memcpy(gCalls.record, record, sizeof gCalls.record);
    CopyText(record, Wexa::kRecordNameOffset, gCalls.name);
    CopyText(record, Wexa::kRecordGroupOffset, gCalls.group);
    CopyText(record, Wexa::kRecordModuleOffset, gCalls.module);
    CopyText(record, Wexa::kRecordClassOffset, gCalls.serviceClass);
    return 0;
  }
};
Manager gManager;

}  // namespace

extern "C" DWORD HvDllGetClassObject(LPCWSTR, void** object) {
  *object = static_cast<IServiceManager*>(&gManager);
  return 0;
}

extern "C" const WexaProbeCalls* WexaProbeGetCalls() { return &gCalls; }
