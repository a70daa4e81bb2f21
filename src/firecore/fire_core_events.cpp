// The core's events: how OnEvent sorts them, hands them to the engine, and answers the
// questions of the ask rules from the caches and settings.
#include "firecore/fire_core.h"

#include "firecore/fire_core_log.h"
#include "firecore/fire_event_info.h"
#include "firecore/fire_names.h"
#include "shared/logging/logging.h"
#include "shared/util/ptx_thread.h"

#include <algorithm>
#include <new>

namespace {

constexpr LPCWSTR kOnEvent = u"CFireCore::OnEvent";
// IP protocol numbers, and the DNS port that AnswerAsk checks on UDP.
constexpr BYTE kTcpProtocol = 6;
constexpr BYTE kUdpProtocol = 17;
constexpr USHORT kDnsPort = 53;

// Events of the core that carry nothing for the product.
constexpr GUID kIgnoredEvents[] = {
    {0xC66566F3, 0x813E, 0x4234, {0x9C, 0xE5, 0x6F, 0x5C, 0x08, 0x03, 0xF0, 0x00}},
    {0x87B1AE9F, 0x7968, 0x4B45, {0x99, 0xE4, 0xFB, 0x39, 0x6D, 0x67, 0x92, 0x98}},
    {0xF8F0B335, 0x3313, 0x4296, {0x8C, 0xEE, 0x3B, 0x01, 0xF4, 0xF5, 0xB8, 0x56}},
    {0xA9C3898E, 0xFA95, 0x496C, {0xA1, 0x6A, 0x04, 0x7F, 0xCF, 0xBF, 0x47, 0x1C}},
    {0xD770FBF0, 0x5B54, 0x4C85, {0x8F, 0x49, 0xCE, 0x42, 0x64, 0x68, 0x10, 0xFE}},
    {0xD7D01E1B, 0xDD15, 0x4D28, {0x9D, 0x9B, 0xD4, 0xFD, 0x6A, 0x4D, 0x79, 0x59}},
    {0x3D99219F, 0xCE44, 0x4D53, {0xBD, 0x16, 0x0F, 0xD7, 0x32, 0x32, 0xEF, 0x81}},
};

// A linear match against the fixed list; events with these rule ids are dropped before they are
// read.
bool IsIgnoredEvent(const GUID& uid) {
  return std::any_of(std::begin(kIgnoredEvents), std::end(kIgnoredEvents),
                     [&](const GUID& ignored) { return IsEqualGUID(ignored, uid); });
}

// AnswerAsk allows a process whose digest is all zero bytes, without a remote check and without
// caching it.
bool IsZeroMd5(const std::array<BYTE, 16>& md5) {
  return std::all_of(md5.begin(), md5.end(), [](BYTE b) { return b == 0; });
}

// A traffic record of the event for the engine's log.
FireCoreTrafficEvent TrafficRecord(const FireEventInfo& info, DWORD reason, const std::u16string& ruleNames) {
  // Holds the rule names as reasonText in the form "reason name:names"; the caller sets the IDS
  // rule number and digest text where it needs them.
  FireCoreTrafficEvent record;
  record.reason = reason;
  record.timestamp = info.time;
  record.inbound = info.inbound;
  record.protocol = info.protocol;
  record.sourcePort = info.sourcePort;
  record.destinationPort = info.destinationPort;
  record.source = info.source;
  record.destination = info.destination;
  record.reasonText = plat::FormatW(u"%s:%s", DecisionReasonName(reason), ruleNames);
  record.processId = info.pid;
  record.processPath = info.path;
  return record;
}

bool BothPresent(const FireEventInfo& info) {
  return FireAddressIsPresent(info.source) && FireAddressIsPresent(info.destination);
}

}  // namespace

// The event's own rule comes first, then each matched rule, joined by " | "; for example, A with
// matches B and C gives "A | B | C". OnEvent searches this text, so a rule name anywhere in the
// chain counts.
std::u16string CFireCore::RuleNamesOf(const FireEventInfo& info) {
  std::u16string names = GetIdName(info.ruleUid);
  for (const GUID& matched : info.matchedUids) names += u" | " + GetIdName(matched);
  return names;
}

// The checks run in order: a missing or stopped owner thread, an unloaded core, a missing or
// ignored rule, the reputation rules, a blocked application, traffic hand-on, and then either the
// ask path or every other event.
void CFireCore::OnEvent(HvxFire::IEventLog* event) {
  // While the owner thread is missing or stopped, only asking events get a reply, which is ALLOW;
  // all other events are dropped.
  if (m_ownerThread == nullptr || !m_ownerThread->IsRunning()) {
    AllowWhileShuttingDown(event);
    return;
  }
  if (!IsCoreLoaded()) return;
  const GUID* ruleUid = event->GetRuleUid();
  if (ruleUid == nullptr || IsIgnoredEvent(*ruleUid)) return;

  const FireEventInfo info = ReadFireEvent(event);
  const std::u16string ruleNames = RuleNamesOf(info);
  // The line's texts are made only when its level is written.
  if (info.logType != FW_LOG_EVENT_TYPE_INFO && ETWLogging::IsLogLevelEnabled(1)) {
    const ConnectionText text = DescribeConnection(info);
    ETW_LOG(1, kFireCoreLogFile, kOnEvent, u"Event[%s]: %s(%d) %s %s(%d), %s, %s(pid:%d, md5:%s), %s, reason(s): %s",
            FireLogTypeName(info.logType), text.local, info.localPort, text.arrow, text.remote, info.remotePort,
            ProtocolName(info.protocol), info.path, info.pid, info.md5Text, FireActionName(info.action), ruleNames);
  }

  // The block rule is checked first, so a chain naming both rules counts as a block.
  if (ruleNames.find(u"HVXID_SOLVIQUE_BLOCK_RULE") != std::u16string::npos) {
    OnSqRuleMatched(event, TRUE);
    return;
  }
  if (ruleNames.find(u"HVXID_SOLVIQUE_ALLOW_RULE") != std::u16string::npos) {
    OnSqRuleMatched(event, FALSE);
    return;
  }
  // A true result means the event is fully handled.
  if (CheckBlockedApplication(event, ruleNames)) return;

  const bool isAsk = IsEqualGUID(info.ruleUid, GetHvxId(HVXID_ASK_POINTPRODUCT)) ||
                     IsEqualGUID(info.ruleUid, GetHvxId(HVXID_ASK_POINTPRODUCT_KNOWNDOMAIN)) ||
                     IsEqualGUID(info.ruleUid, GetHvxId(HVXID_SOLVIQUE_ASKPP_RULE));
  // Any event that is not handed on here goes either to the ask path or to OnOtherEvent.
  if (HandOnTraffic(event, info, ruleNames, isAsk)) return;
  if (isAsk) {
    AnswerAsk(event, info);
  } else {
    OnOtherEvent(event, info);
  }
}

void CFireCore::AllowWhileShuttingDown(HvxFire::IEventLog* event) {
  // Only events that ask for a verdict need a reply.
  if (event->GetAction(nullptr) != FW_ACTION_ASK_POINT_PRODUCT) return;
  const ULONGLONG eventId = event->GetEventId();
  if (eventId == 0) return;  // nothing to answer
  const FireEventInfo info = ReadFireEvent(event);
  // The line is logged only when a reply actually went out.
  if (!ReplyToCore(eventId, FW_ACTION_ALLOW)) return;
  const ConnectionText text = DescribeConnection(info);
  ETW_LOG(3, kFireCoreLogFile, kOnEvent,
          u"[FireCore] FW_ACTION_ALLOW replied for %s(%d) %s(%d) %s %s(%d) due to service is shutting down", info.path,
          info.pid, text.local, info.localPort, text.arrow, text.remote, info.remotePort);
}

// Returns true when the event is fully handled. An inbound traffic event is logged when both
// addresses are present and nonzero, and either the IDS decided or the event is not an ask; an
// asking traffic event then goes on to the ask path.
bool CFireCore::HandOnTraffic(HvxFire::IEventLog* event, const FireEventInfo& info, const std::u16string& ruleNames,
                              bool isAsk) {
  if (info.logType == FW_LOG_EVENT_TYPE_TRAFFIC && info.inbound) {
    GUID idsRule = GUID_NULL;
    const DWORD reason = GetDecisionReason(event, info.ruleUid, info.matchedUids, &idsRule);
    FireCoreTrafficEvent record = TrafficRecord(info, reason, ruleNames);
    // The rule number is the last field's first part: its low byte names the IDS rule.
    if (!IsEqualGUID(idsRule, GUID_NULL)) record.idsRuleNumber = idsRule.Data4[1];
    record.md5Text = info.md5Text;
    if (BothPresent(info) && !FireAddressIsZero(&info.source) && !FireAddressIsZero(&info.destination) &&
        (reason == PTXP_RULE_MADE_DECISION_BY_IDS || !isAsk))
      OnTrafficEvent(&record);
    if (!isAsk) return true;
  }

  // This case does not end handling; the event goes on to the checks below.
  if (IsEqualGUID(info.ruleUid, GUID_FIRECORE_EVENT_CONNECTION_OPENED)) OnConnectionTraffic(event);
  if (IsEqualGUID(info.ruleUid, GetHvxId(HVXID_BLOCK_UNKNOWN_APP_RULE))) {
    OnConnectionTraffic(event);
    // The unsolicited-data record is made only for inbound TCP or UDP with both addresses present.
    if (info.inbound && (info.protocol == kTcpProtocol || info.protocol == kUdpProtocol) && BothPresent(info)) {
      const FireCoreTrafficEvent record = TrafficRecord(info, PTXP_RULE_MADE_DECISION_BY_UNSOLICITED_DATA, ruleNames);
      OnTrafficEvent(&record);
    }
    return true;
  }
  if (IsEqualGUID(info.ruleUid, GetHvxId(HVXID_LOCKDOWN_MODE))) {
    if (info.inbound && BothPresent(info)) {
      const FireCoreTrafficEvent record = TrafficRecord(info, PTXP_RULE_MADE_DECISION_BY_SECURITY_LEVEL, ruleNames);
      OnTrafficEvent(&record);
    }
    return true;
  }
  if (IsEqualGUID(info.ruleUid, GUID_FIRECORE_EVENT_CONNECTION_CLOSED)) {
    OnEndpointTraffic(event);
    return true;
  }
  return false;
}

// A process start is only logged. On a process's end, its pending application events are answered
// and dropped through DeleteAppEvent. Any other event that still asks is answered with ALLOW, so
// the core is not left waiting.
void CFireCore::OnOtherEvent(HvxFire::IEventLog* event, const FireEventInfo& info) {
  if (IsEqualGUID(info.ruleUid, GUID_FIRECORE_EVENT_PROCESS_CREATED)) {
    ETW_LOG(1, kFireCoreLogFile, kOnEvent, u"[FireCore] Process Start: pid %d: %s", info.pid, info.path);
  } else if (IsEqualGUID(info.ruleUid, GUID_FIRECORE_EVENT_PROCESS_TERMINATED)) {
    ETW_LOG(1, kFireCoreLogFile, kOnEvent, u"[FireCore] Process Terminate: pid %d: %s", info.pid, info.path);
    DeleteAppEvent(event);
  } else if (info.action == FW_ACTION_ASK_POINT_PRODUCT && info.eventId != 0 &&
             ReplyToCore(info.eventId, FW_ACTION_ALLOW)) {
    const ConnectionText text = DescribeConnection(info);
    ETW_LOG(3, kFireCoreLogFile, kOnEvent,
            u"[FireCore] FW_ACTION_ALLOW replied for %s (pid:%d, md5:%s) %s(%d) %s %s(%d) due to unprocessed event with "
            u"action of askpp",
            info.path, info.pid, info.md5Text, text.local, info.localPort, text.arrow, text.remote, info.remotePort);
  }
}

// Joins two verdicts: the process's (from the cache, then from the application rule) and the
// remote address's. A reply goes out only when both are nonzero; a process block wins, and
// otherwise the remote verdict is sent. If either verdict is missing, the event is queued.
void CFireCore::AnswerAsk(HvxFire::IEventLog* event, const FireEventInfo& info) {
  DWORD permission = 0;
  DWORD qxPermission = 0;
  BOOL sqEnabled = TRUE;
  bool updateCache = false;
  const BOOL ruleDecides = GetApplicationRulePermission(event, permission, qxPermission, sqEnabled);
  // Zero means the cache holds no verdict for this process and direction.
  DWORD verdict = m_processCache.Lookup(info.pid, info.inbound, permission, sqEnabled);
  bool skipRemoteCheck = !sqEnabled || IsEqualGUID(info.ruleUid, GetHvxId(HVXID_ASK_POINTPRODUCT_KNOWNDOMAIN));
  const ConnectionText text = DescribeConnection(info);

  // An ask-rule event whose action is not an ask gets ALLOW, and nothing is cached.
  if (info.action != FW_ACTION_ASK_POINT_PRODUCT) {
    if (info.eventId != 0 && ReplyToCore(info.eventId, FW_ACTION_ALLOW))
      ETW_LOG(3, kFireCoreLogFile, kOnEvent,
              u"[FireCore] FW_ACTION_ALLOW replied for %s(%d) %s(%d) %s %s(%d) due to nFireCoreAction (%d) is not "
              u"FW_ACTION_ASK_POINT_PRODUCT",
              info.path, info.pid, text.local, info.localPort, text.arrow, text.remote, info.remotePort, info.action);
    return;
  }

  if (verdict == 0) {
    if (info.pid == GetCurrentProcessId()) {
      ETW_LOG(3, kFireCoreLogFile, kOnEvent, u"[FireCore] Host traffic will be allowed for %s(%d) %s(%d) %s %s(%d)",
              info.path, info.pid, text.local, info.localPort, text.arrow, text.remote, info.remotePort);
      // The service itself always has full access, as Init puts it in the cache.
      permission = PERMISSION_FULL;
      verdict = FW_ACTION_ALLOW;
      sqEnabled = FALSE;
      updateCache = true;
      skipRemoteCheck = true;
    } else if (info.protocol == kUdpProtocol && info.remotePort == kDnsPort) {
      ETW_LOG(3, kFireCoreLogFile, kOnEvent, u"[FireCore] nActionSq will be set to ALLOW for %s(%d) %s(%d) %s %s(%d)",
              info.path, info.pid, text.local, info.localPort, text.arrow, text.remote, info.remotePort);
      sqEnabled = FALSE;
      skipRemoteCheck = true;
    } else if (ruleDecides) {
      // Cached only when the rule's permission converts to a nonzero verdict.
      verdict = PermissionToFireAction(permission, info.inbound, TRUE);
      updateCache = verdict != 0;
      if (!sqEnabled) skipRemoteCheck = true;
    }
    // An all-zero digest gives ALLOW but is never cached.
    if (verdict == 0 && IsZeroMd5(info.md5)) {
      verdict = FW_ACTION_ALLOW;
      skipRemoteCheck = true;
      sqEnabled = FALSE;
      updateCache = false;
      ETW_LOG(3, kFireCoreLogFile, kOnEvent,
              u"[FireCore] Zero MD5 was passed for %s(pid:%d) and connection will be allowed", info.path, info.pid);
    }
  }

  DWORD remote = 0;
  // A blocked process needs no remote check: the block is the remote verdict too.
  if (verdict == FW_ACTION_BLOCK_AND_RESET_CONNECTION)
    remote = FW_ACTION_BLOCK_AND_RESET_CONNECTION;
  else
    remote = skipRemoteCheck ? FW_ACTION_ALLOW
                             : GetRemoteAddressVerdict(info.remoteAddress, info.remotePort, info.inbound, info.protocol);
  if (verdict != 0 && remote != 0) {
    // For example, a verdict of ALLOW with the remote check skipped replies ALLOW, and a verdict
    // of FW_ACTION_BLOCK_AND_RESET_CONNECTION always replies with that block.
    const DWORD reply = verdict == FW_ACTION_BLOCK_AND_RESET_CONNECTION ? verdict : remote;
    if (info.eventId != 0 && ReplyToCore(info.eventId, reply))
      ETW_LOG(3, kFireCoreLogFile, kOnEvent,
              u"[FireCore] %s replied using cache for %s (pid:%d, md5:%s) %s(%d) %s %s(%d), bEnableSq=%d",
              FireActionName(reply), info.path, info.pid, info.md5Text, text.local, info.localPort, text.arrow,
              text.remote, info.remotePort, sqEnabled);
    // The cache is updated after the reply, and only for a verdict taken from this process or from
    // the rule.
    if (updateCache) ApplyProcessDecision(static_cast<DWORD>(info.pid), info.md5.data(), permission, TRUE, sqEnabled);
    return;
  }
  QueueNewAppEvent(info, permission, verdict, remote);
}

// Uses the nothrow form, so a failed allocation yields an empty pointer, and QueueNewAppEvent then
// answers with ALLOW.
CHvxAppEventPtr CFireCore::NewAppEvent() { return CHvxAppEventPtr::Adopt(new (std::nothrow) CHvxAppEvent); }

void CFireCore::QueueNewAppEvent(const FireEventInfo& info, DWORD permission, DWORD verdict, DWORD remote) {
  CHvxAppEventPtr appEvent;
  try {
    appEvent = NewAppEvent();
    if (appEvent) {
      appEvent->eventId = info.eventId;
      appEvent->pid = info.pid;
      appEvent->path = info.path;
      appEvent->inbound = info.inbound;
      appEvent->md5 = info.md5;
      appEvent->md5Text = info.md5Text;
      appEvent->protocol = info.protocol;
      appEvent->remoteAddress = info.remoteAddress;
      appEvent->localAddress = info.localAddress;
      appEvent->remotePort = info.remotePort;
      appEvent->localPort = info.localPort;
      appEvent->permission = permission;
      appEvent->action = verdict;
      appEvent->sqVerdict = remote;
      // These flags mark which verdicts are still missing; AddAppEvent may fill them in from
      // pending siblings.
      appEvent->needsPermission = verdict == 0;
      appEvent->needsSqVerdict = remote == 0;
      appEvent->preExists = verdict != 0;
    }
  } catch (const std::bad_alloc&) {
    appEvent.reset();
  }
  if (!appEvent) {
    if (info.eventId != 0 && ReplyToCore(info.eventId, FW_ACTION_ALLOW)) {
      const ConnectionText text = DescribeConnection(info);
      ETW_LOG(3, kFireCoreLogFile, kOnEvent,
              u"[FireCore] FW_ACTION_ALLOW replied for %s (pid:%d, md5:%s) %s(%d) %s %s(%d) due to lack of memory",
              info.path, info.pid, info.md5Text, text.local, info.localPort, text.arrow, text.remote, info.remotePort);
    }
    return;
  }
  // AddAppEvent returns true while a verdict is still missing, and the event goes to the engine's
  // queue. Otherwise both verdicts are known, and ReplyAppEvent answers the event and removes it
  // from the list.
  if (AddAppEvent(appEvent.get()))
    QueueAppEvent(appEvent.get());
  else
    ReplyAppEvent(appEvent.get());
}
