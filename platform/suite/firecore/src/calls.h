// The named operations of the stand-in core that tests can count and make fail, and the
// record of their calls.
#pragma once

#include <hvxfire/hvxfire.h>

#include <array>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace hvxfwctl {

// Every operation that returns a status or hands out an interface: X(Interface, Method).
#define HVXFWCTL_OPERATIONS(X)                         \
  X(IRegisterPointProduct, Register)                   \
  X(IRegisterPointProduct, Unregister)                 \
  X(IControl, GetPolicyManager)                        \
  X(IControl, RegisterForNotifications)                \
  X(IControl, UnregisterForNotifications)              \
  X(IControl, GetIpConfigChanged)                      \
  X(IControl, ReplyToEvent)                            \
  X(IControl, GetGlobalConfigBuilder)                  \
  X(IControl, GetGlobalConfigAndStateInfo)             \
  X(IControl, GetConnectionTable)                      \
  X(IControl, GetOpenedEndpointTable)                  \
  X(IPolicyManager, GetPolicyBuilder)                  \
  X(IPolicyManager, GetRuleBuilder)                    \
  X(IPolicyManager, GetPolicyIterator)                 \
  X(IPolicyManager, GetExistingPolicyList)             \
  X(IPolicyManager, AddPolicy)                         \
  X(IPolicyManager, DeletePolicy)                      \
  X(IPolicyManager, UpdateRule)                        \
  X(IPolicyManager, AddRuleToGroup)                    \
  X(IPolicyManager, DeleteRule)                        \
  X(IPolicyBuilder, Reset)                             \
  X(IPolicyBuilder, SetDefaultAction)                  \
  X(IPolicyBuilder, SetLog)                            \
  X(IPolicyBuilder, SetUid)                            \
  X(IPolicyBuilder, SetName)                           \
  X(IPolicyBuilder, AddGroup)                          \
  X(IPolicyBuilder, AddRuleToGroup)                    \
  X(IPolicyBuilder, AddRule)                           \
  X(IPolicyBuilder, SetPolicyOption)                   \
  X(IPolicyBuilder, SetInspectBeforeRedirect)          \
  X(IRuleBuilder, Reset)                               \
  X(IRuleBuilder, SetUid)                              \
  X(IRuleBuilder, SetEnabled)                          \
  X(IRuleBuilder, SetAction)                           \
  X(IRuleBuilder, SetLog)                              \
  X(IRuleBuilder, SetTarget)                           \
  X(IRuleBuilder, SetInvertMatch)                      \
  X(IRuleBuilder, SetName)                             \
  X(IRuleBuilder, GetMatchListBuilder)                 \
  X(IRuleBuilder, SetEdgeTraversal)                    \
  X(IRuleBuilder, SetPluginData)                       \
  X(IMatchListBuilder, AddPort)                        \
  X(IMatchListBuilder, AddPortRange)                   \
  X(IMatchListBuilder, AddApplication)                 \
  X(IMatchListBuilder, AddProtocol)                    \
  X(IMatchListBuilder, AddAddress)                     \
  X(IMatchListBuilder, AddAddressRange)                \
  X(IMatchListBuilder, AddAddressPrefix)               \
  X(IMatchListBuilder, AddDomain)                      \
  X(IMatchListBuilder, AddApplicationHash)             \
  X(IMatchListBuilder, AddDirection)                   \
  X(IMatchListBuilder, AddEventKind)                   \
  X(IMatchListBuilder, AddTcpFlags)                    \
  X(IMatchListBuilder, AddIcmpType)                    \
  X(IMatchListBuilder, AddIcmpv6Type)                  \
  X(IMatchListBuilder, AddEtherType)                   \
  X(IMatchListBuilder, AddServicePort)                 \
  X(IMatchListBuilder, AddProcessId)                   \
  X(IPolicyIterator, Rewind)                           \
  X(IPolicyIterator, NextGroup)                        \
  X(IPolicyIterator, NextRuleInGroup)                  \
  X(IExistingPolicyList, GetUids)                      \
  X(IGlobalConfigAndStateInfo, Refresh)                \
  X(IGlobalConfigBuilder, Apply)                       \
  X(IGlobalConfigBuilder, SetMaxPointProductReplyTime) \
  X(IConnectionTable, Refresh)                         \
  X(IOpenedEndpointTable, Refresh)                     \
  X(IIpConfigChanged, GetNetworkAdapterIterator)       \
  X(IIpConfigChanged, GetIpAddressIterator)            \
  X(INetworkAdapterIterator, Reset)                    \
  X(INetworkAdapterIterator, GetNextAdapter)           \
  X(IIpAddressIterator, Reset)                         \
  X(IIpAddressIterator, GetNext)                       \
  X(INetworkAdapterInfo, GetMacAddress)                \
  X(INetworkAdapterInfo, GetDhcpServer)                \
  X(INetworkAdapterInfo, GetIpAddressList)             \
  X(INetworkAdapterInfo, GetDnsServerList)             \
  X(INetworkAdapterInfo, GetGatewayMacAddress)         \
  X(ILocalIpAddress, GetAddress)                       \
  X(ILocalIpAddress, GetMask)

// Each entry becomes an enumerator named `Interface_Method`, for example
// `IPolicyManager_UpdateRule`, numbered in list order from 0.
#define HVXFWCTL_OPERATION_ID(interface, method) interface##_##method,
// `Count` comes last, so it equals the number of operations and sizes both `counts_` and the name
// table. Inserting an entry mid-list shifts every later value.
enum class Op : std::size_t { HVXFWCTL_OPERATIONS(HVXFWCTL_OPERATION_ID) Count };
#undef HVXFWCTL_OPERATION_ID

// "IPolicyManager::UpdateRule" to its operation; nothing for an unknown name.
std::optional<Op> OperationNamed(std::string_view name);

// Counts every call and answers which of them must fail.
class CallRecorder {
 public:
  // Called at the start of an operation: the status it must fail with, if any.
  std::optional<FWSTATUS> Enter(Op op);

  // Makes the nth call of `op` from now (1-based) return `status` instead of running. With
  // `fromThenOn`, every call after it fails too. Several failures may be queued for one operation;
  // they count down together and the earliest queued one wins when more than one is due.
  void Fail(Op op, unsigned nth, FWSTATUS status, bool fromThenOn);
  // Drops queued failures but keeps the counts.
  void ClearFailures();
  // Calls counted since the last `Clear`, including calls that were made to fail, because `Enter`
  // counts before it checks the queue.
  unsigned Count(Op op);
  // Forgets counts and failures.
  void Clear();

 private:
  // One queued failure, in the order `Fail` was called.
  struct Failure {
    Op op;
    unsigned remaining;  // calls to let pass before the first failing one
    // Returned by `Enter` in place of running the operation.
    FWSTATUS status;
    // If true, the entry stays queued after firing, so every later call of `op` fails with
    // `status`.
    bool fromThenOn;
  };

  // Guards both `counts_` and `failures_`; every public member takes it, so calls from several
  // threads may count and fail concurrently.
  std::mutex lock_;
  // Indexed by the `Op` value and zero-initialised.
  std::array<unsigned, static_cast<std::size_t>(Op::Count)> counts_{};
  // Queue order decides which status `Enter` returns when several entries for one operation are
  // due on the same call.
  std::vector<Failure> failures_;
};

}  // namespace hvxfwctl
