// One event of the core as the point product reads it during OnEvent.
#include "objects.h"
#include "text_form.h"

namespace hvxfwctl {
namespace {

class EventLog final : public HvxFire::IEventLog {
 public:
  explicit EventLog(const EventSpec& spec) : spec_(spec) {}

  // The event lives for the OnEvent call only, whatever its reference count says.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }

  const GUID* GetRuleUid() override { return &spec_.ruleUid; }
  ULONGLONG GetEventId() override { return spec_.eventId; }
  DWORD GetAction(const GUID*) override { return spec_.action; }
  DWORD GetLogType() override { return spec_.logType; }
  const ULONGLONG* GetTime() override { return &spec_.time; }
  const FireAddress* GetSource() override { return &spec_.source; }
  const FireAddress* GetDestination() override { return &spec_.destination; }
  BYTE GetProtocol() override { return spec_.protocol; }
  USHORT GetSourcePort() override { return SwapPort(spec_.sourcePort); }
  USHORT GetDestinationPort() override { return SwapPort(spec_.destinationPort); }
  ULONGLONG GetProcessId() override { return spec_.processId; }
  const BYTE* GetMd5() override { return spec_.md5 ? spec_.md5->data() : nullptr; }
  DWORD GetDirection() override { return spec_.direction; }
  bool NextMatchedRule(GUID* groupUid, GUID* policyUid, GUID* ruleUid) override {
    if (nextMatch_ == spec_.furtherMatches.size()) return false;
    const MatchedRule& matched = spec_.furtherMatches[nextMatch_++];
    if (groupUid != nullptr) *groupUid = matched.group;
    if (policyUid != nullptr) *policyUid = matched.policy;
    if (ruleUid != nullptr) *ruleUid = matched.rule;
    return true;
  }
  const WCHAR* GetImagePath(ULONGLONG* length) override {
    if (length != nullptr) *length = spec_.imagePath.size();
    return spec_.imagePath.c_str();
  }
  ULONGLONG GetFirstByteCount(ULONG, ULONG) override { return spec_.firstByteCount; }
  ULONGLONG GetSecondByteCount() override { return spec_.secondByteCount; }
  ULONGLONG GetConnectionId() override { return spec_.connectionId; }

  HVXFWCTL_RESERVED(1, 2, 3, 4, 5, 6, 7, 8, 9, 10)

 private:
  const EventSpec spec_;
  std::size_t nextMatch_ = 0;
};

}  // namespace

void DeliverEvent(HvxFire::IPointProductNotify* sink, const EventSpec& spec) {
  // On the heap, so that a point product that keeps the event past the call is caught.
  const auto event = std::make_unique<EventLog>(spec);
  sink->OnEvent(event.get());
}

}  // namespace hvxfwctl
