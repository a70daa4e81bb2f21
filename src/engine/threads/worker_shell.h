// The body shared by the engine's worker threads while they only collect their work: wait
// for the stop event, taking wake-ups as they come.
#pragma once

#include "shared/util/ptx_thread.h"

#include <windows.h>

class CPtxQueueThread : public CPtxThread {
 protected:
  using CPtxThread::CPtxThread;

  void Proc() override {
    while (IsRunning()) {
      HANDLE handles[] = {StopEvent(), WakeEvent()};
      const DWORD result = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
      if (result != WAIT_OBJECT_0 + 1) break;
    }
  }
};
