// The client's thread: starts the reputation service when its timer fires (180 seconds
// after the thread starts, or at once when a connection needs a rating), saves the
// address cache once no verdict was added for 30 seconds, and at the end saves the cache
// and stops the service.
#include "reputation/solvique.h"

#include "shared/base/init_com.h"

void CSolvique::Proc() {
  CInitCom com;
  LARGE_INTEGER due{};
  due.QuadPart = kStartDelay;
  SetWaitableTimer(m_timer.get(), &due, 0, nullptr, nullptr, FALSE);

  const HANDLE handles[] = {StopEvent(), WakeEvent(), m_timer.get()};
  DWORD waitTime = INFINITE;
  while (IsRunning()) {
    const DWORD signalled = WaitForMultipleObjects(3, handles, FALSE, waitTime);
    if (signalled == WAIT_OBJECT_0 + 2) {
      if (m_started.load() == 0) {
        const BOOL started = StartAndLoad();
        Log(3, u"[SqSDK] Starting SqSDK %s", started ? u"succeeded" : u"failed");
      }
    } else if (signalled == WAIT_OBJECT_0 + 1) {
      waitTime = kSaveDelayMs;
    } else if (signalled == WAIT_TIMEOUT) {
      LONGLONG lastChange = 0;
      {
        Fennrock::CSectionLock guard(m_lastChangeLock.Get());
        lastChange = m_lastChange;
      }
      if (SolviqueNow() - lastChange >= kSaveDelayMs / 1000) {
        waitTime = INFINITE;
        Save();
      }
    } else {
      break;  // the stop event, or a failed wait
    }
  }
  Save();
  StopSdk();
  Log(3, u"[SqSDK] SqSDK was shut down");
}
