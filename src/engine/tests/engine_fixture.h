// The engine as a test drives it: a CPTXCore whose service-facing operations record their
// calls (the service core is not built yet), an event of the core made of plain fields,
// and a machine root with the engine made on it.
#pragma once

#include "engine/core/ptx_core.h"
#include "engine/tests/line_recorder.h"
#include "shared/net/fire_address.h"

#include <ptxtest/machine_test.h>
#include <win32/text/utf.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace engine_test {

class RecordingEngine : public CPTXCore, public LineRecorder {
 public:
  RecordingEngine() : CPTXCore(1) {}

  DWORD cachedVerdict = 0;  // what the reputation cache answers
  HANDLE Wake() const { return WakeEvent(); }

  struct SettingsChange {
    ULONG mask = 0;
    bool settingsLockHeld = false;  // by the announcing thread
  };

  BOOL OnLogMessage(DWORD level, LPCWSTR format, plat::FormatArgs args) override {
    Record(level, format, args);
    if (SettingsLockHeldHere()) {
      std::lock_guard guard(lock_);
      linesUnderSettingsLock_.push_back(plat::FormatWV(format, args));
    }
    return TRUE;
  }
  // The lines logged by a thread that held the settings lock.
  std::vector<std::u16string> LinesUnderSettingsLock() {
    std::lock_guard guard(lock_);
    return linesUnderSettingsLock_;
  }
  // The reputation event's handler: the access level it answers.
  ULONG solviqueAccessLevel = NETWORK_TYPE_BANNED;
  HRESULT OnSolviqueEvent(const AddressRecord&, ULONG& accessLevel) override {
    accessLevel = solviqueAccessLevel;
    return S_OK;
  }
  // The reputation service's rating of the IP check; without one, no verdict (0).
  std::function<DWORD(const SolviqueConnection&)> rate;
  DWORD RateReputationRule(const SolviqueConnection& connection) override { return rate ? rate(connection) : 0; }
  // Reputation alerts are recorded; with `alertReputation` they also reach the alerter.
  bool alertReputation = false;
  void QueueReputationAlert(CHvxAppEvent& event) override {
    {
      std::lock_guard guard(lock_);
      reputationAlerts_.push_back(event.path);
    }
    if (alertReputation) CPTXCore::QueueReputationAlert(event);
  }
  std::vector<std::u16string> ReputationAlerts() {
    std::lock_guard guard(lock_);
    return reputationAlerts_;
  }
  HRESULT GetApplicationPermission(CPtxAlertRequest&) override { return E_NOTIMPL; }
  void FireSettingsChanged(ULONG mask) override {
    const bool held = SettingsLockHeldHere();
    std::lock_guard guard(lock_);
    changes_.push_back({mask, held});
  }
  void LogInboundEvent(const FireCoreTrafficEvent&) override {}
  void LogOutboundEvent(const BlockedAppEntry&, ULONGLONG, DWORD) override {}
  HRESULT OnNewNetwork(const CPtxNetworkAdapter&, DWORD*) override { return S_OK; }
  void ReportIPReputationConnection(BOOL allowed) override {
    std::lock_guard guard(lock_);
    reputationConnections_.push_back(allowed);
  }
  DWORD CheckReputationCache(const FireAddress&, USHORT, BOOL, BYTE) override { return cachedVerdict; }
  void SendTestResponse(DWORD code, DWORD value) override {
    std::lock_guard guard(lock_);
    testResponses_.push_back({code, value});
  }

  std::vector<SettingsChange> Changes() {
    std::lock_guard guard(lock_);
    return changes_;
  }
  std::vector<BOOL> ReputationConnections() {
    std::lock_guard guard(lock_);
    return reputationConnections_;
  }
  std::vector<std::pair<DWORD, DWORD>> TestResponses() {
    std::lock_guard guard(lock_);
    return testResponses_;
  }

  // Changes the locked settings and rebuilds the caches, as the engine's writers do.
  template <class Change>
  void Edit(Change change) {
    CSettingsGuard guard;
    change(*LockSettings(guard, TRUE));
    RebuildSettingsCaches();
  }
  template <class Reader>
  auto Read(Reader read) {
    CSettingsGuard guard;
    return read(*LockSettings(guard, TRUE));
  }

 private:
  bool SettingsLockHeldHere() {
    // The owner field is written atomically by whichever thread takes the lock.
    return std::atomic_ref<DWORD>(SettingsLock().OwningThread).load() == GetCurrentThreadId();
  }

  std::mutex lock_;
  std::vector<SettingsChange> changes_;
  std::vector<std::u16string> linesUnderSettingsLock_;
  std::vector<BOOL> reputationConnections_;
  std::vector<std::pair<DWORD, DWORD>> testResponses_;
  std::vector<std::u16string> reputationAlerts_;
};

// One event of the core, from plain fields.
class FakeEvent final : public HvxFire::IEventLog {
 public:
  GUID ruleUid = GUID_NULL;
  ULONGLONG time = 0;
  FireAddress source{};
  FireAddress destination{};
  BYTE protocol = 6;
  USHORT sourcePort = 0;
  USHORT destinationPort = 0;
  ULONGLONG processId = 0;
  bool hasMd5 = false;
  std::array<BYTE, 16> md5{};
  DWORD direction = FW_DIRECTION_OUTBOUND;
  std::u16string imagePath;
  ULONGLONG firstBytes = 0;
  ULONGLONG secondBytes = 0;
  ULONGLONG connectionId = 0;

  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  const GUID* GetRuleUid() override { return &ruleUid; }
  FWSTATUS Reserved1() override { return 0; }
  FWSTATUS Reserved2() override { return 0; }
  FWSTATUS Reserved3() override { return 0; }
  ULONGLONG GetEventId() override { return 0; }
  DWORD GetAction(const GUID*) override { return 0; }
  DWORD GetLogType() override { return 0; }
  const ULONGLONG* GetTime() override { return &time; }
  const FireAddress* GetSource() override { return &source; }
  const FireAddress* GetDestination() override { return &destination; }
  BYTE GetProtocol() override { return protocol; }
  USHORT GetSourcePort() override { return sourcePort; }
  USHORT GetDestinationPort() override { return destinationPort; }
  ULONGLONG GetProcessId() override { return processId; }
  const BYTE* GetMd5() override { return hasMd5 ? md5.data() : nullptr; }
  FWSTATUS Reserved4() override { return 0; }
  DWORD GetDirection() override { return direction; }
  bool NextMatchedRule(GUID*, GUID*, GUID*) override { return false; }
  FWSTATUS Reserved5() override { return 0; }
  FWSTATUS Reserved6() override { return 0; }
  FWSTATUS Reserved7() override { return 0; }
  const WCHAR* GetImagePath(ULONGLONG* length) override {
    if (length != nullptr) *length = imagePath.size();
    return imagePath.empty() ? nullptr : imagePath.c_str();
  }
  FWSTATUS Reserved8() override { return 0; }
  FWSTATUS Reserved9() override { return 0; }
  ULONGLONG GetFirstByteCount(ULONG, ULONG) override { return firstBytes; }
  ULONGLONG GetSecondByteCount() override { return secondBytes; }
  FWSTATUS Reserved10() override { return 0; }
  ULONGLONG GetConnectionId() override { return connectionId; }
};

inline Md5Hash Hash(BYTE seed) {
  Md5Hash hash{};
  for (std::size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<BYTE>(seed + i);
  return hash;
}

inline GUID AsGuid(const std::array<BYTE, 16>& bytes) {
  GUID uid;
  std::memcpy(&uid, bytes.data(), sizeof(uid));
  return uid;
}

inline FireAddress V4(BYTE a, BYTE b, BYTE c, BYTE d) { return MakeFireAddress(4, {a, b, c, d}); }

inline AddressRecord Record4(BYTE a, BYTE b, BYTE c, BYTE d) {
  AddressRecord record;
  record.family = 2;
  record.address[0] = a;
  record.address[1] = b;
  record.address[2] = c;
  record.address[3] = d;
  return record;
}

// A machine root with the engine on it; the engine's threads are not started.
class EngineTest : public ptxtest::MachineTest {
 protected:
  EngineTest() = default;
  explicit EngineTest(std::chrono::nanoseconds upTime) : ptxtest::MachineTest(upTime) {}

  RecordingEngine engine;
};

}  // namespace engine_test
