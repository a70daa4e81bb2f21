#include "shared/util/ptx_thread.h"

#include "shared/util/format_string.h"
#include "shared/logging/logging.h"

namespace {

constexpr WCHAR kThreadLog[] = u"..\\Shared\\PtxThread";

// Waits for `handle` without time limit; input that arrives meanwhile is removed and
// dispatched, and the wait goes on. Any other outcome (a failed wait too) ends it.
void WaitDispatchingMessages(HANDLE handle) {
  while (MsgWaitForMultipleObjects(1, &handle, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
}

}  // namespace

CPtxThread::CPtxThread(LPCWSTR name)
    : m_wakeEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_doneEvent(CreateEventW(nullptr, TRUE, TRUE, nullptr)),
      m_name(name != nullptr ? name : u"") {}

CPtxThread::~CPtxThread() = default;

void CPtxThread::Start(HANDLE stopEvent) {
  if (stopEvent == nullptr) {
    m_ownedStopEvent.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    stopEvent = m_ownedStopEvent.get();
  }
  ResetEvent(m_wakeEvent.get());
  SetState(stopEvent, TRUE);
  m_threadId = 0;
  // Reset here, not only by the thread as it begins: a Stop that follows at once then
  // waits for the thread instead of returning before it has run.
  ResetEvent(m_doneEvent.get());
  const HANDLE thread = CreateThread(nullptr, 0, &CPtxThread::_Proc, this, 0, nullptr);
  if (thread == nullptr) {
    SetRunning(FALSE);
    SetEvent(m_doneEvent.get());
    return;
  }
  CloseHandle(thread);  // never joined by its handle: the done event is the join
}

void CPtxThread::Stop() {
  SetRunning(FALSE);
  if (m_ownedStopEvent.valid()) SetEvent(m_ownedStopEvent.get());
  WaitDispatchingMessages(m_doneEvent.get());
  DropStopEvent();
}

BOOL CPtxThread::IsRunning() {
  EnterCriticalSection(&m_stateLock.Get());
  // The flag first: a stop event the owner gave may be closed once the flag is clear.
  bool running = m_running != 0 && m_hStopEvent != nullptr;
  if (running && WaitForSingleObject(m_hStopEvent, 0) == WAIT_OBJECT_0) {
    // Looking must not take the signal from the thread: an auto-reset event gives it up
    // to the wait, so it is signalled again.
    SetEvent(m_hStopEvent);
    running = false;
  }
  LeaveCriticalSection(&m_stateLock.Get());
  return running ? TRUE : FALSE;
}

void CPtxThread::SetRunning(BOOL running) {
  EnterCriticalSection(&m_stateLock.Get());
  m_running = running;
  LeaveCriticalSection(&m_stateLock.Get());
}

void CPtxThread::SetState(HANDLE stopEvent, LONG running) {
  EnterCriticalSection(&m_stateLock.Get());
  m_hStopEvent = stopEvent;
  m_running = running;
  LeaveCriticalSection(&m_stateLock.Get());
}

void CPtxThread::DropStopEvent() {
  if (!m_ownedStopEvent.valid()) return;
  EnterCriticalSection(&m_stateLock.Get());
  m_hStopEvent = nullptr;
  m_ownedStopEvent.reset();
  LeaveCriticalSection(&m_stateLock.Get());
}

DWORD WINAPI CPtxThread::_Proc(LPVOID parameter) {
  auto* self = static_cast<CPtxThread*>(parameter);
  const DWORD id = GetCurrentThreadId();
  self->m_threadId = id;
  // A thread without a name goes by its id, for this run only.
  const std::u16string name = self->m_name.empty() ? Fennrock::FormatString(u"[id:%d]", id) : self->m_name;
  SetThreadDescription(GetCurrentThread(), name.c_str());
  ETW_LOG(1, kThreadLog, u"CPtxThread::_Proc", u"--> Thread %s started", name);
  ResetEvent(self->m_doneEvent.get());
  self->Proc();
  ETW_LOG(1, kThreadLog, u"CPtxThread::_Proc", u"<-- Thread %s stopped", name);
  // The owner may destroy the object as soon as the done event is signalled: it is the
  // last thing the thread does with it.
  self->m_threadId = 0;
  SetEvent(self->m_doneEvent.get());
  return 0;
}
