// CHvxFireCoreMock: an in-process firewall core for automated tests. It implements the
// core's interfaces well enough for the bridge to bind it, register, build and push its
// policy tree (into nothing: three canned, empty policies stay) and receive callbacks, and
// it hands out two canned network adapters. Its thread "FireCoreMock" fetches the test
// harness's numbered requests and turns them into core callbacks or engine operations;
// every registration, reply and command is reported back to the harness.
//
// Only the engine's test mode binds it (the bridge's load hook becomes one of the two
// factories, the unload hook the release). One simulator exists at a time: both factories
// hand out the same one while it lives, whatever mode it was made with; the release
// deletes it. In mode 1 the rule builder gives no match list.
//
// What the simulator needs of the service around it (the harness, the engine) comes
// through IHvxFireCoreMockHost, which the engine sets before it binds the simulator.
//
// Threads: the bridge calls in on its threads; the command thread calls the bridge's sink
// on its own. The sink is guarded by the sink lock and copied out (with a reference) for a
// callback; the network cursors by a lock of their own.
#pragma once

#include "shared/base/critical_section.h"
#include "shared/util/ptx_thread.h"

#include <hvxfire/hvxfire.h>
#include <oaidl.h>
#include <windows.h>

#include <array>
#include <initializer_list>
#include <memory>

class CMockRequest;
namespace fire_core_mock {
class Cursors;
}

class IHvxFireCoreMockHost {
 public:
  // The harness's next request, and a response to it (ids below).
  virtual HRESULT GetRequest(VARIANT* request) = 0;
  virtual HRESULT SendResponse(INT id, std::initializer_list<const VARIANT*> values) = 0;
  // The engine's operations some commands run; each does nothing without an engine.
  // Command 18: the engine's network information refreshed, before the sink hears of the
  // new IP configuration.
  virtual void RefreshNetworkInformation() = 0;
  // Command 26: the reputation IP rules checked on a pool thread.
  virtual void CheckReputationIpRules() = 0;
  // Commands 27 (off) and 28 (on): the Windows Firewall check asked for, the Windows
  // Firewall's legacy rules read.
  virtual void CheckWindowsFirewall(BOOL turnOn) = 0;
  // Command 30: the product's firewall turned off and on again.
  virtual void CycleFirewallState() = 0;

 protected:
  ~IHvxFireCoreMockHost() = default;
};

class CHvxFireCoreMock final : public CPtxThread {
 public:
  // Responses to the harness.
  static constexpr INT kResponseRegistered = 1;
  static constexpr INT kResponseUnregistered = 2;
  static constexpr INT kResponseCommandReceived = 3;
  static constexpr INT kResponseEventReply = 4;
  // Commands of the harness.
  static constexpr LONG kCommandEvent = 1;
  static constexpr LONG kCommandIpConfigChanged = 18;
  static constexpr LONG kCommandReputationClient = 23;
  static constexpr LONG kCommandReputationIpRules = 26;
  static constexpr LONG kCommandWindowsFirewallOff = 27;
  static constexpr LONG kCommandWindowsFirewallOn = 28;
  static constexpr LONG kCommandFirewallOffOn = 30;
  static constexpr LONG kCommandEnd = 31;
  // After a poll that found no request the thread waits this long on its stop event.
  static constexpr DWORD kIdlePollMs = 20;

  // The canned policies: application, network, intrusion detection.
  static const std::array<GUID, 3> kPolicyIds;
  // The rule prefixes whose deletion fails (cache rules of the application policy,
  // numbered network-application rules of the network policy): the bridge's deletion
  // loops end on them.
  static const GUID kCacheRulePrefix;
  static const GUID kNetworkApplicationRulePrefix;
  // The one extra match of a simulated event.
  static const GUID kExtraMatchGroup;

  // The process's host; null when none (responses and engine commands then do nothing,
  // no request is fetched).
  static void SetHost(IHvxFireCoreMockHost* host);

  // The bridge's load hooks: the simulator, made in mode 0 or 1 when none exists.
  static DWORD CreateMode0(HvxFire::IRegisterPointProduct** pointProduct);
  static DWORD CreateMode1(HvxFire::IRegisterPointProduct** pointProduct);
  // The bridge's unload hook: stops the thread and deletes the simulator.
  static void Release();
  // The simulator while it exists (for tests); null otherwise.
  static CHvxFireCoreMock* Current();

  explicit CHvxFireCoreMock(BYTE mode);
  ~CHvxFireCoreMock() override;

  BYTE Mode() const { return m_mode; }
  HvxFire::IRegisterPointProduct* PointProduct();
  HvxFire::IControl* Control();
  HvxFire::IIpConfigChanged* IpConfig();
  HvxFire::IPolicyManager* PolicyManager();
  // Runs one request as the command thread does; the command number (0 without one).
  LONG RunRequest(const VARIANT& request);

 // ---- For the simulator's interfaces ------------------------------------------------
  // A response to the harness through the host (nothing without one).
  void Respond(INT id, std::initializer_list<const VARIANT*> values);
  // Sets or clears the sink under the sink lock, holding a reference while it is set.
  void SetSink(HvxFire::IPointProductNotify* sink);
  // Starts the command thread unless it runs.
  void StartCommands();
  // Tells the command thread to end without waiting for it: the bridge unregisters while
  // holding the lock that its callbacks on the command thread may wait for. The release
  // waits for the thread.
  void EndCommands();
  fire_core_mock::Cursors& NetworkCursors();

 protected:
  void Proc() override;

 private:
  class Parts;

  // The registered sink with a reference for the caller; null when none.
  HvxFire::IPointProductNotify* ShareSink();
  // The command's work after response 3.
  void RunCommand(LONG command, const CMockRequest& request);
  void RaiseEvent(const CMockRequest& request);
  void RaiseIpConfigChanged();
  void UseReputationClient(const CMockRequest& request);

  const BYTE m_mode;
  std::unique_ptr<Parts> m_parts;
  Fennrock::CCriticalSection m_sinkLock;
  HvxFire::IPointProductNotify* m_sink = nullptr;  // guarded by m_sinkLock
};
