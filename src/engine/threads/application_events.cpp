// The "Application Events" thread's queue, its loop and the checks it runs on the pool.
#include "engine/threads/application_events.h"

#include "engine/core/ptx_core.h"
#include "firecore/fire_names.h"
#include "shared/net/fire_address.h"
#include "shared/base/init_com.h"
#include "shared/logging/fennrock_logger.h"
#include "shared/registry/reg_key.h"

#include <memory>
#include <utility>

// One check on the pool: the thread and the event, with a reference of the check's.
struct CPtxApplicationEvents::WorkItem {
  CPtxApplicationEvents* thread;
  CHvxAppEventPtr event;
};

CPtxApplicationEvents::CPtxApplicationEvents(CPTXCore* engine)
    : CPtxThread(u"Application Events"), m_engine(engine) {}

CPtxApplicationEvents::~CPtxApplicationEvents() = default;

void CPtxApplicationEvents::Start(HANDLE stopEvent) {
  {
    Fennrock::CSectionLock guard(DataLock());
    m_closed = FALSE;
  }
  {
    std::lock_guard guard(m_busyLock);
    m_mostRunning = 0;
  }
  CPtxThread::Start(stopEvent);
}

bool CPtxApplicationEvents::InStartDelay() {
  return SolviqueNow() - m_engine->TimeStartOrResume() < static_cast<LONGLONG>(m_engine->PnpDelay());
}

void CPtxApplicationEvents::AllowOnce(CHvxAppEvent* appEvent) {
  // Only the halves nobody decided: a verdict a sibling of the event passed on stays (a
  // BLOCK is not turned into ALLOW), and that sibling's completion already stored and
  // applied it, so the event does not do it again.
  DWORD undecided = 0;
  if (appEvent->action.compare_exchange_strong(undecided, FW_ACTION_ALLOW))
    appEvent->permission = PERMISSION_ALLOW_ONCE;
  else
    appEvent->needsPermission = FALSE;
  undecided = 0;
  if (!appEvent->sqVerdict.compare_exchange_strong(undecided, FW_ACTION_ALLOW)) appEvent->needsSqVerdict = FALSE;
  m_engine->CompleteAppEvent(appEvent);
}

void CPtxApplicationEvents::AddEvent(CHvxAppEvent* appEvent) {
  if (appEvent == nullptr) return;
  bool queued = false;
  if (m_engine->IsRunning() && !InStartDelay()) {
    Fennrock::CSectionLock guard(DataLock());
    if (!m_closed) {
      m_queue.push_back(CHvxAppEventPtr::Share(appEvent));
      queued = true;
    }
  }
  // Completed with no lock of this thread's held: the completion answers the core and may
  // hand a sibling of the event back here.
  if (!queued) {
    AllowOnce(appEvent);
    return;
  }
  SetEvent(WakeEvent());
}

LONG CPtxApplicationEvents::RunningChecks() {
  std::lock_guard guard(m_busyLock);
  return m_busyCount - 1;
}

LONG CPtxApplicationEvents::MostRunningChecks() {
  std::lock_guard guard(m_busyLock);
  return m_mostRunning;
}

void CPtxApplicationEvents::Proc() {
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  const DWORD processors = system.dwNumberOfProcessors != 0 ? system.dwNumberOfProcessors : 1;
  BuildControlledFolders();

  Fennrock::CRegKey key;
  const Fennrock::CScopedHandle registryChanged(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  const LONG opened = key.Create(HKEY_LOCAL_MACHINE, kApplicationInfoKey, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_READ | KEY_NOTIFY);
  if (opened != ERROR_SUCCESS) {
    m_engine->CFireCore::Log(4, u"[Vorn] Failed to open key HKLM\\%s for monitoring with error %d",
                             kApplicationInfoKey, opened);
  }
  // Values set or deleted, and keys made or deleted ("qvo" tells by its presence). The
  // watch is set before each read, so that a change made while the list is read is seen.
  auto watch = [&] {
    if (key.GetHandle() != nullptr)
      key.NotifyChangeKeyValue(TRUE, REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_NAME, registryChanged.get(), TRUE);
  };
  watch();
  ReadExclusionList();

  // A change that came too soon after the last read is read once the interval allows:
  // the up-time (ms) from which it may be, 0 when no change waits.
  ULONGLONG rereadAt = 0;
  while (IsRunning()) {
    HANDLE handles[] = {StopEvent(), WakeEvent(), registryChanged.get()};
    DWORD timeout = INFINITE;
    if (rereadAt != 0) {
      const ULONGLONG now = GetTickCount64();
      timeout = rereadAt > now ? static_cast<DWORD>(rereadAt - now) : 0;
    }
    const DWORD result = WaitForMultipleObjects(3, handles, FALSE, timeout);
    if (result == WAIT_TIMEOUT) {
      rereadAt = ReadExclusionList();
    } else if (result == WAIT_OBJECT_0 + 2) {
      watch();
      rereadAt = ReadExclusionList();
      if (rereadAt != 0) {
        m_engine->CFireCore::Log(1, u"[Vorn] %s changed within 6 seconds of the last read, it is read again later",
                                 kApplicationInfoKey);
      }
    } else if (result == WAIT_OBJECT_0 + 1) {
      SubmitNext(processors);
    } else {
      break;
    }
  }

  // The queued events are allowed once; collected under the queue lock and completed after
  // it, since a completion may hand a sibling back to AddEvent.
  std::deque<CHvxAppEventPtr> left;
  {
    Fennrock::CSectionLock guard(DataLock());
    m_closed = TRUE;
    left.swap(m_queue);
  }
  for (const CHvxAppEventPtr& appEvent : left) AllowOnce(appEvent.get());
  // The checks still running use this object: they end before the thread does.
  std::unique_lock busy(m_busyLock);
  m_busyDone.wait(busy, [this] { return m_busyCount == 1; });
}

void CPtxApplicationEvents::SubmitNext(DWORD processors) {
  {
    std::lock_guard busy(m_busyLock);
    if (m_busyCount > static_cast<LONG>(processors)) return;  // a finishing check wakes the thread
  }
  auto item = std::make_unique<WorkItem>();
  item->thread = this;
  {
    Fennrock::CSectionLock guard(DataLock());
    if (m_queue.empty()) return;
    item->event = std::move(m_queue.front());
    m_queue.pop_front();
    if (!m_queue.empty()) SetEvent(WakeEvent());
  }
  {
    std::lock_guard busy(m_busyLock);
    ++m_busyCount;
    m_mostRunning = std::max(m_mostRunning, m_busyCount - 1);
  }
  WorkItem* submitted = item.get();
  if (QueueUserWorkItem(&CPtxApplicationEvents::RunWorkItem, submitted, WT_EXECUTEDEFAULT)) {
    static_cast<void>(item.release());  // the work item owns it now
    return;
  }
  const DWORD error = GetLastError();
  m_engine->CFireCore::Log(4, u"QueueUserWorkItem failed with error 0x%x %s", error,
                           Fennrock::FormatSystemMessage(error));
  {
    std::lock_guard busy(m_busyLock);
    --m_busyCount;
  }
  // Queued again, the event would be taken and refused again at once: the thread would
  // spin while the core waits. Nobody can decide it now, so it is allowed once.
  AllowOnce(item->event.get());
}

DWORD WINAPI CPtxApplicationEvents::RunWorkItem(LPVOID context) {
  std::unique_ptr<WorkItem> item(static_cast<WorkItem*>(context));
  CPtxApplicationEvents* thread = item->thread;
  thread->Decide(*item->event);
  item.reset();
  thread->FinishWorkItem();
  // Window messages that reached the pool thread meanwhile.
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  return 0;
}

void CPtxApplicationEvents::Decide(CHvxAppEvent& appEvent) {
  // Completed once, after both checks: a completion stores the decision as a rule and
  // applies it, which a second one would repeat.
  bool complete = false;
  if (appEvent.needsPermission) {
    CInitCom com;
    CheckProcess(appEvent);
    complete = !appEvent.needAlert;  // else the alerter completes it once the user answered
  }
  if (appEvent.needsSqVerdict) {
    CheckReputation(appEvent);
    complete = true;
  }
  if (complete) m_engine->CompleteAppEvent(&appEvent);
}

void CPtxApplicationEvents::FinishWorkItem() {
  // The last use of the object by the check: the thread's end waits for the count, under
  // the same lock.
  std::lock_guard busy(m_busyLock);
  --m_busyCount;
  SetEvent(WakeEvent());
  m_busyDone.notify_all();
}

void CPtxApplicationEvents::CheckReputation(CHvxAppEvent& appEvent) {
  if (IsExcluded(appEvent.path)) {
    appEvent.sqVerdict = FW_ACTION_ALLOW;
    m_engine->CFireCore::Log(1, u"[Sq Check] Vorn excluded Sq check for %s", appEvent.path);
  } else {
    SolviqueConnection connection;
    connection.processId = appEvent.pid;
    connection.path = appEvent.path;
    connection.inbound = appEvent.inbound ? 1 : 0;
    std::copy(appEvent.md5.begin(), appEvent.md5.end(), connection.md5);
    connection.protocol = appEvent.protocol;
    connection.remoteAddress = appEvent.remoteAddress;
    connection.localAddress = appEvent.localAddress;
    connection.remotePort = appEvent.remotePort;
    connection.localPort = appEvent.localPort;
    const DWORD verdict = m_engine->Solvique().CheckConnection(connection, 0);
    appEvent.sqVerdict = verdict != 0 ? verdict : FW_ACTION_ALLOW;
    m_engine->CFireCore::Log(1, u"[Sq Check] %s returned for %s", FireActionName(appEvent.sqVerdict),
                             FireAddressToString(&appEvent.remoteAddress));
  }
  m_telemetry.ReportValidateConnection(appEvent.inbound,
                                       appEvent.sqVerdict == FW_ACTION_BLOCK_AND_RESET_CONNECTION ? TRUE : FALSE,
                                       appEvent.path);
}
