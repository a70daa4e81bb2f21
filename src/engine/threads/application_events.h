// CPtxApplicationEvents: the "Application Events" thread. It takes the application
// events the bridge could not answer at once and decides each on the system thread pool,
// at most one check per processor: the process check (the program's permission, and
// whether the user must be asked, which goes to the alerter) and the reputation check of
// the remote address; the engine then answers the core. It also keeps the exclusion list
// of the suite's security advisor (programs exempt from the reputation check), watching
// the suite's application-information key for changes, and knows the controlled folders.
//
// Every event is answered once: by its verdict, or allowed once when the engine is not
// running, is still in its start delay, the thread stops with the event queued, or its
// check cannot be handed to the pool. Events
// are completed with no lock of this thread held.
#pragma once

#include "messagebus/telemetry/ptx_telemetry.h"
#include "firecore/fire_core.h"
#include "shared/base/critical_section.h"
#include "shared/util/ptx_thread.h"

#include <windows.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

class CPTXCore;

// The suite's application-information key and its parts.
inline constexpr char16_t kApplicationInfoKey[] = u"Software\\Halvex\\Vesc\\Settings\\ApplicationInfo";
inline constexpr char16_t kVornKey[] = u"Software\\Halvex\\Vesc\\Settings\\ApplicationInfo\\Vorn";
inline constexpr char16_t kQvoKey[] = u"Software\\Halvex\\Vesc\\Settings\\ApplicationInfo\\qvo";

class CPtxApplicationEvents : public CPtxThread {
 public:
  explicit CPtxApplicationEvents(CPTXCore* engine);
  ~CPtxApplicationEvents() override;

  // Opens the queue, then starts the thread.
  void Start(HANDLE stopEvent) override;

  // The engine's QueueAppEvent: while the engine runs past its start delay and the thread
  // takes events, queues it with a reference of the queue's and wakes the thread; else
  // allows it once and completes it at once.
  void AddEvent(CHvxAppEvent* appEvent);

  // The process check: the permission, the prompt bits and whether the user is asked;
  // then the event goes to the alerter, or gets its action (and, when reported, goes to
  // the alerter as well).
  void CheckProcess(CHvxAppEvent& appEvent);
  // The reputation check of the remote address: the verdict (allow when the program is
  // excluded or the client has none), reported to telemetry.
  void CheckReputation(CHvxAppEvent& appEvent);

  // Reads the exclusion list and whether the online anti-virus is present, at most once
  // in 6 seconds: 0 when it read them, else the up-time (GetTickCount64) from which a read
  // is allowed again.
  ULONGLONG ReadExclusionList();
  // The file name of `path` is on the exclusion list, in any letter case.
  BOOL IsExcluded(const std::u16string& path);
  // A controlled folder occurs in `path` (never when the settings turn the check off).
  BOOL IsInControlledFolder(const std::u16string& path);
  BOOL IsQvoInstalled();
  std::vector<std::u16string> ExclusionList();
  // The Windows folder and the two program-files folders, logged; the thread makes them as
  // it starts.
  void BuildControlledFolders();
  CPtxTelemetry& Telemetry() { return m_telemetry; }

  // Checks running now, and the most that ran at once since the thread started.
  LONG RunningChecks();
  LONG MostRunningChecks();

 protected:
  void Proc() override;

 private:
  struct WorkItem;
  static DWORD WINAPI RunWorkItem(LPVOID context);
  // Takes the first queued event onto the pool when a check may start.
  void SubmitNext(DWORD processors);
  void Decide(CHvxAppEvent& appEvent);
  // The end of a check: it counts no more and the thread looks at the queue again.
  void FinishWorkItem();
  // Allows once what is still undecided of the event (a verdict passed on by a sibling
  // stays) and completes it.
  void AllowOnce(CHvxAppEvent* appEvent);
  bool InStartDelay();

  CPTXCore* m_engine;
  std::deque<CHvxAppEventPtr> m_queue;  // guarded by the data lock
  BOOL m_closed = TRUE;                 // the thread takes no events; guarded by the data lock
  // 1 plus the checks running; guarded by m_busyLock, m_busyDone signalled as it drops.
  std::mutex m_busyLock;
  std::condition_variable m_busyDone;
  LONG m_busyCount = 1;
  LONG m_mostRunning = 0;
  Fennrock::CCriticalSection m_exclusionLock;
  std::vector<std::u16string> m_controlledFolders;  // guarded by m_exclusionLock
  std::vector<std::u16string> m_exclusionList;  // guarded by m_exclusionLock
  ULONGLONG m_lastExclusionRead = 0;            // seconds of up-time; 0: never; guarded by m_exclusionLock
  LONG m_qvoInstalled = 1;                      // guarded by m_exclusionLock
  CPtxTelemetry m_telemetry;
};
