// The pending application events: joining the list, the replies once the verdicts are
// known, the process's end and the engine's stop, and the reputation rules' refresh that
// a reputation verdict puts off.
//
// The list is only walked under the application-event lock, and nothing else is called
// while it is held: what a walk decides (the replies with their values, the one event to
// hand to the engine, the references to let go) is collected and carried out after the
// lock. The engine's threads complete events while they hold their queue locks, and the
// engine's QueueAppEvent takes those locks; calling it with the list locked could hang
// both.
#include "firecore/fire_core.h"

#include "firecore/fire_core_log.h"
#include "firecore/fire_event_info.h"
#include "firecore/fire_names.h"
#include "shared/logging/logging.h"

#include <utility>
#include <vector>

namespace {

// A reply decided under the lock: the event (with a reference) and the id taken from it.
struct Answer {
  CHvxAppEventPtr event;
  ULONGLONG eventId;
  DWORD action;
};

}  // namespace

bool CFireCore::ReplyToCore(ULONGLONG eventId, DWORD action) {
  Fennrock::CSectionLock guard(m_interfaceLock.Get());
  if (!m_control) return false;
  m_control->ReplyToEvent(eventId, action, 0, 0);
  return true;
}

bool CFireCore::AddAppEvent(CHvxAppEvent* appEvent) {
  CHvxAppEventPtr listed = CHvxAppEventPtr::Share(appEvent);
  Fennrock::CSectionLock guard(m_appEventLock.Get());
  bool joinedSibling = false;
  for (const CHvxAppEventPtr& pending : m_pendingAppEvents) {
    // A process is decided once: a further question of it takes its pending sibling's
    // permission, or waits for it (ReplyAppEvent passes the sibling's verdict on), rather
    // than asking the engine again. A sibling that has a verdict wins over one that
    // has none yet.
    if (pending->pid == appEvent->pid &&
        (appEvent->needsPermission || (joinedSibling && appEvent->action == 0 && pending->action != 0))) {
      appEvent->permission = pending->permission.load();
      appEvent->action = pending->action.load();
      appEvent->needsPermission = FALSE;
      joinedSibling = true;
    }
    // Other processes may talk to the same address; only a verdict that exists is taken,
    // since such a sibling may leave with its process before it has one.
    const DWORD sqVerdict = pending->sqVerdict;
    if (appEvent->needsSqVerdict && sqVerdict != 0 && SameRemote(*pending, *appEvent)) {
      appEvent->sqVerdict = sqVerdict;
      appEvent->needsSqVerdict = FALSE;
    }
  }
  const bool queue = appEvent->needsPermission || appEvent->needsSqVerdict;
  appEvent->queued = queue;
  m_pendingAppEvents.push_back(std::move(listed));
  return queue;
}

void CFireCore::ReplyAppEvent(CHvxAppEvent* appEvent) {
  std::vector<Answer> answers;
  std::vector<CHvxAppEventPtr> leaving;  // list references of the events that left, let go last
  CHvxAppEventPtr toQueue;
  std::size_t ofProcess = 0;
  std::size_t pendingCount = 0;
  {
    Fennrock::CSectionLock guard(m_appEventLock.Get());
    const DWORD action = appEvent->action;
    const DWORD sqVerdict = appEvent->sqVerdict;
    const bool outboundOnly = (appEvent->permission & 0xFF) == PERMISSION_OUTBOUND_ONLY;
    for (const CHvxAppEventPtr& pending : m_pendingAppEvents) {
      if (action != 0 && pending->action == 0 && pending->pid == appEvent->pid && (!outboundOnly || !pending->inbound))
        pending->action = action;
      if (sqVerdict != 0 && pending->sqVerdict == 0 && SameRemote(*pending, *appEvent)) pending->sqVerdict = sqVerdict;
    }
    for (auto it = m_pendingAppEvents.begin(); it != m_pendingAppEvents.end();) {
      CHvxAppEvent* pending = it->get();
      const DWORD pendingAction = pending->action;
      const DWORD pendingSq = pending->sqVerdict;
      if (pendingAction != 0 && pendingSq != 0) {
        if (const ULONGLONG eventId = pending->TakeEventId(); eventId != 0)
          answers.push_back({*it, eventId,
                             pendingAction == FW_ACTION_BLOCK_AND_RESET_CONNECTION ? pendingAction : pendingSq});
        leaving.push_back(std::move(*it));
        it = m_pendingAppEvents.erase(it);
        continue;
      }
      if (pending->pid == appEvent->pid) {
        ++ofProcess;
        // A sibling that waited for this process's verdict and did not get it (an
        // OUTBOUND-ONLY permission for an inbound question) needs a decision of its own.
        // Never queued before, no engine thread reads it now.
        if (!toQueue && pendingAction == 0 && pending != appEvent && !pending->queued) {
          pending->queued = TRUE;
          pending->needsPermission = TRUE;
          toQueue = *it;
        }
      }
      ++it;
    }
    pendingCount = m_pendingAppEvents.size();
  }

  for (const Answer& answer : answers) {
    if (!ReplyToCore(answer.eventId, answer.action)) continue;
    const CHvxAppEvent& event = *answer.event;
    const ConnectionText text = DescribeConnection(event);
    ETW_LOG(3, kFireCoreLogFile, u"CFireCore::ReplyAppEvent", u"[FireCore] %s replied for %s(%d) %s(%d) %s %s(%d)",
            FireActionName(answer.action), event.path, event.pid, text.local, event.localPort, text.arrow, text.remote,
            event.remotePort);
  }
  if (toQueue) {
    const ConnectionText text = DescribeConnection(*toQueue);
    ETW_LOG(3, kFireCoreLogFile, u"CFireCore::ReplyAppEvent",
            u"[FireCore] Following undismissed app event will be put into appevent queue: %s(%d) %s(%d) %s %s(%d)",
            toQueue->path, toQueue->pid, text.local, toQueue->localPort, text.arrow, text.remote, toQueue->remotePort);
    QueueAppEvent(toQueue.get());
  }
  const bool decided = appEvent->action != 0;
  if (appEvent->needsPermission && decided) {
    const BOOL checkReputation = IsSqEnabled() != 0 || appEvent->qxPermission == 0;
    ApplyProcessDecision(static_cast<DWORD>(appEvent->pid), appEvent->md5.data(), appEvent->permission,
                         appEvent->mayAskAgain, checkReputation);
  }
  if (appEvent->needsSqVerdict && decided) ArmSqRuleTimer();
  ETW_LOG(1, kFireCoreLogFile, u"CFireCore::ReplyAppEvent",
          u"[APPEVENT] There are %d pending request(s) for %s (%d), %d pending request(s) for all programs", ofProcess,
          appEvent->path, appEvent->pid, pendingCount);
}

void CFireCore::DeleteAppEvent(HvxFire::IEventLog* event) {
  const ULONGLONG pid = event->GetProcessId();
  m_processCache.Purge(pid);
  std::vector<Answer> answers;
  std::vector<CHvxAppEventPtr> leaving;
  {
    Fennrock::CSectionLock guard(m_appEventLock.Get());
    for (auto it = m_pendingAppEvents.begin(); it != m_pendingAppEvents.end();) {
      if ((*it)->pid != pid) {
        ++it;
        continue;
      }
      if (const ULONGLONG eventId = (*it)->TakeEventId(); eventId != 0)
        answers.push_back({*it, eventId, FW_ACTION_ALLOW});
      leaving.push_back(std::move(*it));
      it = m_pendingAppEvents.erase(it);
    }
  }
  for (const Answer& answer : answers) {
    if (!ReplyToCore(answer.eventId, FW_ACTION_ALLOW)) continue;
    const CHvxAppEvent& ended = *answer.event;
    const ConnectionText text = DescribeConnection(ended);
    ETW_LOG(3, kFireCoreLogFile, u"CFireCore::DeleteAppEvent",
            u"[FireCore] Deleting AppEvent: FW_ACTION_ALLOW replied for %s(%d) %s(%d) %s %s(%d)", ended.path, ended.pid,
            text.local, ended.localPort, text.arrow, text.remote, ended.remotePort);
  }
}

void CFireCore::ClearAppEvents() {
  std::list<CHvxAppEventPtr> cleared;
  {
    Fennrock::CSectionLock guard(m_appEventLock.Get());
    cleared.swap(m_pendingAppEvents);
  }
  for (const CHvxAppEventPtr& event : cleared) {
    const ULONGLONG eventId = event->TakeEventId();
    if (eventId == 0 || !ReplyToCore(eventId, FW_ACTION_ALLOW)) continue;
    const ConnectionText text = DescribeConnection(*event);
    ETW_LOG(3, kFireCoreLogFile, u"CFireCore::ClearAppEvents",
            u"[FireCore] Clearing AppEvent: FW_ACTION_ALLOW replied for %s(%d) %s(%d) %s %s(%d)", event->path,
            event->pid, text.local, event->localPort, text.arrow, text.remote, event->remotePort);
  }
}

std::size_t CFireCore::PendingAppEvents() {
  Fennrock::CSectionLock guard(m_appEventLock.Get());
  return m_pendingAppEvents.size();
}

void CFireCore::ArmSqRuleTimer() {
  HANDLE replaced = nullptr;
  {
    Fennrock::CSectionLock guard(m_timerLock.Get());
    // Uninit marks the shutdown before it takes the timer under this lock: a timer made
    // here after that mark would outlive it.
    if (m_shuttingDown.load() != 0) return;
    HANDLE timer = nullptr;
    if (!CreateTimerQueueTimer(&timer, nullptr, &CFireCore::OnSqRuleUpdateTimer, this, m_sqRuleUpdateDelay * 1000, 0,
                               WT_EXECUTEONLYONCE))
      return;  // the pending refresh, if any, stays
    replaced = std::exchange(m_sqRuleTimer, timer);
  }
  // The refresh it stood for is now the new timer's; a callback already running is
  // waited for.
  if (replaced != nullptr) DeleteTimerQueueTimer(nullptr, replaced, INVALID_HANDLE_VALUE);
}
