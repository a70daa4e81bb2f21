/*
 * Runs one thread that keeps three queues of shared application events and handles them one at a
 * time: events that need the user come first, then reputation alerts, then low-priority reports.
 * Queue refuses an alert once the queues are closed, the thread has stopped or the event's
 * attempts are used up, and a refused event that needed the user is allowed once and completed at
 * once. TakeNext pops the next alert and records it as the current one, so Queue can drop a
 * duplicate of what is being shown; ProcessAlert asks the engine with no lock held, then clears
 * the current alert. CompleteAlert answers an event together with its queued high-priority
 * siblings, and Drain queues failures again without waking the thread.
 */
#include "engine/threads/application_alerter.h"

#include "engine/core/ptx_core.h"
#include "engine/threads/alert_request.h"
#include "reputation/qxapi_helper.h"
#include "shared/base/init_com.h"
#include "shared/logging/log_names.h"
#include "shared/net/fire_address.h"

#include <comdef.h>

#include <utility>
#include <vector>

namespace {

// Two events count as the same program when their MD5 hashes match, whatever their process ids.
bool SameProgram(const CHvxAppEvent& a, const CHvxAppEvent& b) { return a.md5 == b.md5; }

// A linear scan with the given equality, used to keep at most one low-priority alert per program
// and one reputation alert per remote in line.
template <class Same>
bool Holds(const std::deque<CHvxAppEventPtr>& queue, const CHvxAppEvent& appEvent, Same same) {
  for (const CHvxAppEventPtr& queued : queue) {
    if (same(*queued, appEvent)) return true;
  }
  return false;
}

// The first four bytes of an IPv4 address as a number in host order.
DWORD Ipv4HostOrder(const FireAddress& address) {
  // Byte 0 is the most significant: bytes 192, 168, 1, 10 give 0xC0A8010A.
  return static_cast<DWORD>(address.address[0]) << 24 | static_cast<DWORD>(address.address[1]) << 16 |
         static_cast<DWORD>(address.address[2]) << 8 | address.address[3];
}

}  // namespace

CPtxApplicationAlerter::CPtxApplicationAlerter(CPTXCore* engine)
    : CPtxThread(u"Application Alerter"), m_engine(engine) {}

CPtxApplicationAlerter::~CPtxApplicationAlerter() = default;

void CPtxApplicationAlerter::Start(HANDLE stopEvent) {
  {
    Fennrock::CSectionLock guard(DataLock());
    // Reopened under the queue lock before the base class starts the thread; Proc closes it again
    // as it ends.
    m_closed = FALSE;
  }
  CPtxThread::Start(stopEvent);
}

BOOL CPtxApplicationAlerter::AddAlert(CHvxAppEvent* appEvent, DWORD type) {
  if (appEvent == nullptr) return FALSE;
  return Queue(CHvxAppEventPtr::Share(appEvent), type, true);
}

std::size_t CPtxApplicationAlerter::QueuedAlerts() {
  Fennrock::CSectionLock guard(DataLock());
  return m_highQueue.size() + m_sqQueue.size() + m_lowQueue.size();
}

BOOL CPtxApplicationAlerter::Queue(CHvxAppEventPtr appEvent, DWORD type, bool fresh) {
  CHvxAppEvent& event = *appEvent;
  bool refused = false;
  bool queued = false;
  {
    Fennrock::CSectionLock guard(DataLock());
    // The counter goes up only when the queues are open and the thread runs, because of
    // short-circuiting. It is compared before the increment, so calls that see old values 0 to 20
    // may queue, and the one that sees 21 is refused.
    if (m_closed || !IsRunning() || event.alertRetries.fetch_add(1) >= kMaxAttempts) {
      refused = true;
    } else {
      const LONG retries = event.alertRetries.load();
      // The current lock is taken inside the queue lock here. SetCurrent takes only the current
      // lock, so the two are always taken in this order.
      Fennrock::CSectionLock current(m_currentLock.Get());
      // Alerts that need the user are not deduplicated: each waiting process is queued, and
      // answering one completes the rest in CompleteAlert.
      if (type == kApplicationAlert && event.needAlert) {
        m_engine->CFireCore::Log(3, u"[ALERTER] High priority alert added: %s (%d), alert retries:%d", event.path,
                                 event.pid, retries);
        m_highQueue.push_back(std::move(appEvent));
        queued = true;
      } else if (type == kApplicationAlert) {
        // A report is dropped while the same program is being shown or is already queued as a
        // report.
        const bool shown = m_current != nullptr && m_currentType == kApplicationAlert && SameProgram(*m_current, event);
        if (!shown && !Holds(m_lowQueue, event, SameProgram)) {
          m_engine->CFireCore::Log(1, u"[ALERTER] Low priority alert added: %s (%d), alert retries:%d", event.path,
                                   event.pid, retries);
          m_lowQueue.push_back(std::move(appEvent));
          queued = true;
        }
      } else {
        const bool shown = m_current != nullptr && m_currentType == kReputationAlert && SameRemote(*m_current, event);
        if (!shown && !Holds(m_sqQueue, event, SameRemote)) {
          m_engine->CFireCore::Log(1, u"[ALERTER] Solvique alert added: %s to %s(%d), alert retries:%d", event.path,
                                   FireAddressToString(&event.remoteAddress), event.remotePort, retries);
          m_sqQueue.push_back(std::move(appEvent));
          queued = true;
        }
      }
    }
  }
  // Retries from Drain pass fresh as false, so they wait for the next wake-up or the 10-second
  // time-out instead of looping at once.
  if (queued && fresh) SetEvent(WakeEvent());
  // Done after the queue lock is released, because CompleteAlert calls into the engine and takes
  // the queue lock itself.
  if (refused && event.needAlert) {
    // Nobody can be asked: the core is not left waiting.
    event.mayAskAgain = 0;
    event.permission = PERMISSION_ALLOW_ONCE;
    event.action = FW_ACTION_ALLOW;
    CompleteAlert(event);
  }
  return queued ? TRUE : FALSE;
}

bool CPtxApplicationAlerter::TakeNext(Alert& alert) {
  Fennrock::CSectionLock guard(DataLock());
  // The queues are taken in strict priority order, so reports wait while any other alert is
  // queued.
  std::deque<CHvxAppEventPtr>* queue = !m_highQueue.empty() ? &m_highQueue
                                       : !m_sqQueue.empty() ? &m_sqQueue
                                       : !m_lowQueue.empty() ? &m_lowQueue
                                                             : nullptr;
  if (queue == nullptr) return false;
  alert.type = queue == &m_sqQueue ? kReputationAlert : kApplicationAlert;
  alert.event = std::move(queue->front());
  queue->pop_front();
  // Set while the queue lock is still held, so a Queue call made before ProcessAlert starts
  // already sees this alert as being shown.
  SetCurrent(alert.event.get(), alert.type);
  return true;
}

void CPtxApplicationAlerter::SetCurrent(CHvxAppEvent* appEvent, DWORD type) {
  Fennrock::CSectionLock guard(m_currentLock.Get());
  m_current = appEvent;
  m_currentType = type;
}

bool CPtxApplicationAlerter::ProcessAlert(CHvxAppEvent& appEvent, DWORD type) {
  bool succeeded = false;
  if (IsRunning() && type == kApplicationAlert) {
    CPtxAlertRequest request;
    request.path = appEvent.path;
    request.hash = appEvent.md5;
    request.promptType = static_cast<USHORT>(appEvent.promptFlags.load());
    request.permission = appEvent.permission;
    request.wantsAnswer = appEvent.needAlert;
    // Blocks until the user answers; no lock of the alerter's is held.
    const HRESULT hr = m_engine->GetApplicationPermission(request);
    succeeded = SUCCEEDED(hr);
    if (succeeded) {
      // The answer replaces the permission only when one was asked for. Otherwise the stored
      // permission is only logged.
      if (request.wantsAnswer) appEvent.permission = request.permission;
      m_engine->CFireCore::Log(3, u"[ALERTER] Permission %s received for %s(%d)",
                               GetPermissionName(appEvent.permission), appEvent.path, appEvent.pid);
      if (appEvent.needAlert) {
        appEvent.mayAskAgain = 0;
        CompleteAlert(appEvent);
      }
    }
  } else if (IsRunning()) {
    succeeded = SUCCEEDED(m_engine->ApplySolviqueAccessLevel(&appEvent));
  }
  // Cleared on every path, including when the thread has stopped, so a later duplicate is no
  // longer held back.
  SetCurrent(nullptr, kApplicationAlert);
  return succeeded;
}

void CPtxApplicationAlerter::CompleteAlert(CHvxAppEvent& appEvent) {
  const DWORD permission = appEvent.permission;
  const DWORD mayAskAgain = appEvent.mayAskAgain;
  // The permission and mayAskAgain are read once, so every sibling gets exactly the values used
  // for this event.
  appEvent.action = PermissionToFireAction(permission, appEvent.inbound, mayAskAgain);
  m_engine->CompleteAppEvent(&appEvent);

  // The other processes of the program waiting for the same question take the answer;
  // collected under the queue lock, completed after it.
  std::vector<CHvxAppEventPtr> siblings;
  {
    Fennrock::CSectionLock guard(DataLock());
    for (auto it = m_highQueue.begin(); it != m_highQueue.end();) {
      // The event itself is skipped, since it may also still be in the high queue.
      if (it->get() != &appEvent && SameProgram(**it, appEvent)) {
        siblings.push_back(std::move(*it));
        it = m_highQueue.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const CHvxAppEventPtr& sibling : siblings) {
    sibling->permission = permission;
    sibling->qxPermission = appEvent.qxPermission.load();
    sibling->mayAskAgain = mayAskAgain;
    // Its own direction: an OUTBOUND-ONLY answer does not let a sibling's inbound traffic in.
    sibling->action = PermissionToFireAction(permission, sibling->inbound, mayAskAgain);
    m_engine->CompleteAppEvent(sibling.get());
  }

  // Only a user decision about an IPv4 remote is submitted, and only when the permission's low
  // byte is at most PERMISSION_FULL.
  if (!appEvent.needAlert || appEvent.remoteAddress.version != 4 || (permission & 0xFF) > PERMISSION_FULL) return;
  const HRESULT hr = CQXAPIHelper::SubmitPermission(appEvent.path.c_str(), permission,
                                                    Ipv4HostOrder(appEvent.remoteAddress), appEvent.remotePort);
  if (FAILED(hr)) {
    m_engine->CFireCore::Log(4, u"Failed to submit QX permission for %s: 0x%x %s", appEvent.path, hr,
                             _com_error(hr).ErrorMessage());
  } else {
    m_engine->CFireCore::Log(3, u"Successfully submitted QX permission for %s", appEvent.path);
  }
}

void CPtxApplicationAlerter::Drain() {
  std::vector<Alert> retries;
  Alert alert;
  while (TakeNext(alert)) {
    const bool succeeded = ProcessAlert(*alert.event, alert.type);
    // An alert that failed is retried only while it still needs an answer or a verdict; any other
    // is dropped here.
    if (!succeeded && (alert.event->needAlert || alert.event->needsSqVerdict)) retries.push_back(std::move(alert));
    alert = Alert();
  }
  // Tried again at the next wake-up or time-out; a refused one is answered or let go.
  for (Alert& kept : retries) Queue(std::move(kept.event), kept.type, false);
}

void CPtxApplicationAlerter::Proc() {
  CInitCom com;
  while (IsRunning()) {
    HANDLE handles[] = {StopEvent(), WakeEvent()};
    const DWORD result = WaitForMultipleObjects(2, handles, FALSE, kRetryWaitMs);
    // The stop event or a failed wait ends the loop; a wake-up or a time-out drains the queues.
    if (result != WAIT_OBJECT_0 + 1 && result != WAIT_TIMEOUT) break;
    Drain();
  }
  {
    Fennrock::CSectionLock guard(DataLock());
    // Closed before the last drain, so retries from that drain are refused, and those that needed
    // the user are allowed once.
    m_closed = TRUE;
  }
  Drain();
  m_engine->ResetApplicationEventHandlers();
}
