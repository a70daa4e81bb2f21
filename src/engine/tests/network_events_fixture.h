// A stand-in engine for the "Network Events" thread and its loggers: it records what
// they write and log, answers the local-subnet and start-delay questions as the test
// sets them, and can hold a write until the test lets it go.
#pragma once

#include "engine/tests/line_recorder.h"
#include "engine/threads/network_events.h"
#include "reputation/solvique.h"
#include "shared/base/scoped_handle.h"

#include <ptxtest/machine_test.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace engine_test {

class NetworkEventsHost final : public IPtxNetworkEventsHost, public LineRecorder {
 public:
  struct Outbound {
    BlockedAppEntry record;
    ULONGLONG time = 0;
    DWORD extra = 0;
  };

  std::atomic<bool> running{true};
  std::atomic<bool> delayOver{true};
  std::atomic<int> delayChecks{0};
  std::atomic<int> handlerResets{0};
  BYTE localSubnetFirstByte = 192;  // addresses starting with it are local
  // While set, an outbound write waits for `release` (bounded) before it returns.
  std::atomic<bool> holdOutbound{false};
  Fennrock::CScopedHandle release{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  Fennrock::CScopedHandle outboundEntered{CreateEventW(nullptr, TRUE, FALSE, nullptr)};

  BOOL IsEngineRunning() override { return running ? TRUE : FALSE; }
  BOOL IsInLocalSubnet(const FireAddress& address) override {
    return address.version == 4 && address.address[0] == localSubnetFirstByte ? TRUE : FALSE;
  }
  void WriteInboundEvent(const FireCoreTrafficEvent& record) override {
    std::lock_guard guard(lock_);
    inbound_.push_back(record);
  }
  void WriteOutboundEvent(const BlockedAppEntry& record, ULONGLONG time, DWORD extra) override {
    if (holdOutbound) {
      SetEvent(outboundEntered.get());
      WaitForSingleObject(release.get(), 20000);
    }
    std::lock_guard guard(lock_);
    outbound_.push_back({record, time, extra});
  }
  void LogLine(DWORD level, LPCWSTR format, plat::FormatArgs args) override { Record(level, format, args); }
  LONGLONG NowSeconds() override { return SolviqueNow(); }
  BOOL IsStartDelayOver() override {
    ++delayChecks;
    return delayOver ? TRUE : FALSE;
  }
  void ResetLogEventHandlers() override { ++handlerResets; }

  std::vector<FireCoreTrafficEvent> Inbound() {
    std::lock_guard guard(lock_);
    return inbound_;
  }
  std::vector<Outbound> OutboundWrites() {
    std::lock_guard guard(lock_);
    return outbound_;
  }

 private:
  std::mutex lock_;
  std::vector<FireCoreTrafficEvent> inbound_;
  std::vector<Outbound> outbound_;
};

}  // namespace engine_test
