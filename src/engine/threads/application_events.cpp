#include "engine/threads/application_events.h"

BOOL CPtxApplicationEvents::AddEvent(CHvxAppEvent* appEvent) {
  if (appEvent == nullptr || !IsRunning()) return FALSE;
  {
    Fennrock::CSectionLock guard(DataLock());
    m_queue.push_back(CHvxAppEventPtr::Share(appEvent));
  }
  SetEvent(WakeEvent());
  return TRUE;
}

std::deque<CHvxAppEventPtr> CPtxApplicationEvents::QueuedEvents() {
  Fennrock::CSectionLock guard(DataLock());
  return m_queue;
}
