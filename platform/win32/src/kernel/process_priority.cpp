/*
 * Keeps this process's priority class and background mode as plain values in one process-wide
 * record under its own mutex. Only the current-process pseudo-handle is accepted. Every accepted
 * SetPriorityClass value, whether a class or a mode change, is appended in order to a log that
 * PriorityClassesSet returns as a copy.
 */
#include <win32/kernel/lasterror.h>
#include <win32/kernel/priority.h>
#include <win32/kernel/process_start.h>
#include <win32/kernel/sync.h>
#include <winerror.h>

#include <mutex>

namespace {

struct PriorityRecord {
  std::mutex lock;
  DWORD current = NORMAL_PRIORITY_CLASS;
  bool background = false;
  std::vector<DWORD> set;
};

PriorityRecord& Record() {
  static PriorityRecord record;
  return record;
}

bool IsClass(DWORD value) {
  switch (value) {
    case IDLE_PRIORITY_CLASS:
    case BELOW_NORMAL_PRIORITY_CLASS:
    case NORMAL_PRIORITY_CLASS:
    case ABOVE_NORMAL_PRIORITY_CLASS:
    case HIGH_PRIORITY_CLASS:
    case REALTIME_PRIORITY_CLASS:
      return true;
    default:
      return false;
  }
}

}  // namespace

BOOL SetPriorityClass(HANDLE process, DWORD priorityClass) {
  if (process != GetCurrentProcess()) return plat::FailWith(ERROR_INVALID_HANDLE);
  auto& record = Record();
  std::lock_guard guard(record.lock);
  // Background begin and end toggle a flag kept apart from the class; asking for the mode already
  // in effect fails with the matching error and logs nothing.
  if (priorityClass == PROCESS_MODE_BACKGROUND_BEGIN || priorityClass == PROCESS_MODE_BACKGROUND_END) {
    const bool begin = priorityClass == PROCESS_MODE_BACKGROUND_BEGIN;
    if (begin == record.background)
      return plat::FailWith(begin ? ERROR_PROCESS_MODE_ALREADY_BACKGROUND : ERROR_PROCESS_MODE_NOT_BACKGROUND);
    record.background = begin;
  } else if (IsClass(priorityClass)) {
    record.current = priorityClass;
  } else {
    return plat::FailWith(ERROR_INVALID_PARAMETER);
  }
  record.set.push_back(priorityClass);
  return TRUE;
}

DWORD GetPriorityClass(HANDLE process) {
  // Any handle other than the current-process pseudo-handle yields 0, with ERROR_INVALID_HANDLE.
  if (process != GetCurrentProcess()) {
    plat::FailWith(ERROR_INVALID_HANDLE);
    return 0;
  }
  auto& record = Record();
  std::lock_guard guard(record.lock);
  return record.current;
}

namespace plat {

std::vector<DWORD> PriorityClassesSet() {
  auto& record = Record();
  std::lock_guard guard(record.lock);
  return record.set;
}

}  // namespace plat
