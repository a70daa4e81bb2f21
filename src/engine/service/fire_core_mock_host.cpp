#include "engine/service/fire_core_mock_host.h"

#include "engine/module/ptx_evt_module.h"
#include "engine/network/network_adapter.h"
#include "shared/util/service_ut_helper.h"
#include "engine/service/svc_core.h"
#include "firecore/windows_firewall_rules.h"

#include <memory>
#include <vector>

namespace {

// The address whose link-layer address is looked up when the engine knows no adapter.
constexpr DWORD kFallbackGatewayAddress = 1234;
// Every address role, for the tag formatting.
constexpr DWORD kAllAddressRoles = 31;

std::shared_ptr<CPTXSvcCore> RunningEngine() {
  CPtxEvtModule* module = CPtxEvtModule::Get();
  return module != nullptr ? module->GetSvcCore() : nullptr;
}

DWORD WINAPI CheckReputationIpRulesWork(LPVOID context) {
  const std::unique_ptr<std::shared_ptr<CPTXSvcCore>> engine(static_cast<std::shared_ptr<CPTXSvcCore>*>(context));
  (*engine)->CheckSolviqueIPRules();
  return 0;
}

class EngineHost final : public IHvxFireCoreMockHost {
 public:
  HRESULT GetRequest(VARIANT* request) override { return CPTXServiceUTHelper::GetRequest(request); }
  HRESULT SendResponse(INT id, std::initializer_list<const VARIANT*> values) override {
    return CPTXServiceUTHelper::SendResponse(id, values);
  }

  // The engine's adapters come from the core's IP configuration, which the sink is handed
  // next; here the gateway's link-layer address is looked up and the role tags formatted,
  // as a network change does.
  void RefreshNetworkInformation() override {
    const auto engine = RunningEngine();
    if (!engine) return;
    CPtxNetworkInfo& network = engine->NetworkInfo();
    DWORD gateway = kFallbackGatewayAddress;
    {
      Fennrock::CSectionLock guard(network.Lock());
      if (!network.Adapters().empty()) gateway = network.Adapters().front().GatewayIp();
    }
    BYTE mac[CPtxNetworkAdapter::kMaxMacLength] = {};
    network.ResolveMacAddress(gateway, mac, FALSE);
    FormatAdapterAddressTags(0);
    FormatAdapterAddressTags(kAllAddressRoles);
  }

  void CheckReputationIpRules() override {
    const auto engine = RunningEngine();
    if (!engine) return;
    auto context = std::make_unique<std::shared_ptr<CPTXSvcCore>>(engine);
    if (QueueUserWorkItem(&CheckReputationIpRulesWork, context.get(), WT_EXECUTEDEFAULT)) context.release();
  }

  void CheckWindowsFirewall(BOOL turnOn) override {
    const auto engine = RunningEngine();
    if (!engine) return;
    engine->RequestWindowsFirewallCheck(turnOn);
    const CWindowsFW reader(engine.get());
    std::vector<WindowsFirewallRule> first;
    std::vector<WindowsFirewallRule> second;
    reader.ReadLegacyProfile(first);
    reader.ReadLegacyProfile(second);
  }

  // The product's firewall off and on again, switched as the end of a suspension does.
  void CycleFirewallState() override {
    const auto engine = RunningEngine();
    if (!engine) return;
    engine->UtilThread().SetFirewallState(FALSE);
    engine->UtilThread().SetFirewallState(TRUE);
  }
};

}  // namespace

IHvxFireCoreMockHost& EngineFireCoreMockHost() {
  static EngineHost host;
  return host;
}
