// The processes OpenProcess can open: the calling one and the simulated ones of the table.
#include <win32/kernel/handle.h>
#include <win32/kernel/lasterror.h>
#include <win32/modules/module.h>
#include <win32/base/no_destructor.h>
#include <win32/kernel/sync.h>
#include <psapi.h>
#include <winerror.h>

#include "kernel/sync_objects.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

// Simulated process ids mapped to their image paths; the mutex guards the map.
struct ProcessTable {
  std::mutex lock;
  std::map<DWORD, std::u16string> images;
};

// Never destroyed, so calls made while the process exits still find the table.
ProcessTable& SimulatedProcesses() {
  static plat::NoDestructor<ProcessTable> table;
  return *table;
}

// Returns a copy taken under the lock, which stays usable after other threads change the table.
std::optional<std::u16string> SimulatedImage(DWORD processId) {
  ProcessTable& table = SimulatedProcesses();
  std::lock_guard guard(table.lock);
  const auto found = table.images.find(processId);
  if (found == table.images.end()) return std::nullopt;
  return found->second;
}

}  // namespace

// The program's module path, however long.
std::u16string plat::detail::ProcessProgramPath() {
  // Doubles the buffer from 260 while the returned length fills it, because a full buffer may hold
  // a truncated path.
  std::vector<WCHAR> buffer(260);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length < buffer.size()) return std::u16string(buffer.data(), length);
    buffer.resize(buffer.size() * 2);
  }
}

std::vector<std::pair<DWORD, std::u16string>> plat::detail::SimulatedProcessList() {
  ProcessTable& table = SimulatedProcesses();
  std::lock_guard guard(table.lock);
  return {table.images.begin(), table.images.end()};
}

bool plat::SetSimulatedProcess(DWORD processId, std::u16string_view imagePath) {
  // The calling process's own id cannot be simulated: the call returns false and leaves the table
  // unchanged.
  if (processId == GetCurrentProcessId()) return false;
  ProcessTable& table = SimulatedProcesses();
  std::lock_guard guard(table.lock);
  // Setting an id a second time replaces its image path.
  table.images[processId] = std::u16string(imagePath);
  return true;
}

void plat::RemoveSimulatedProcess(DWORD processId) {
  ProcessTable& table = SimulatedProcesses();
  std::lock_guard guard(table.lock);
  table.images.erase(processId);
}

HANDLE OpenProcess(DWORD, BOOL, DWORD processId) {
  // Each open of the current process inserts a new handle on the one shared current-process
  // object.
  if (processId == GetCurrentProcessId()) return plat::InsertHandle(plat::detail::CurrentProcessObject());
  auto image = SimulatedImage(processId);
  if (!image) {
    // Unknown ids fail with ERROR_INVALID_PARAMETER and return a null handle, not
    // INVALID_HANDLE_VALUE.
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return plat::InsertHandle(std::make_shared<plat::detail::ProcessObject>(std::move(*image)));
}

namespace {

// The image path of a process handle; nothing (ERROR_INVALID_HANDLE) for a handle on no process.
std::optional<std::u16string> ImagePathOf(HANDLE process) {
  // The pseudo-handle needs no table lookup; any other handle must name a ProcessObject.
  const auto object = process == GetCurrentProcess() ? plat::detail::CurrentProcessObject()
                                                     : plat::LookupHandleAs<plat::detail::ProcessObject>(process);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return std::nullopt;
  }
  // A simulated process reports its stored image path; the current one reports its own module
  // path.
  return object->Simulated() ? object->ImagePath() : plat::detail::ProcessProgramPath();
}

}  // namespace

DWORD GetModuleFileNameExW(HANDLE process, HMODULE module, LPWSTR fileName, DWORD size) {
  // Only the main module can be named, either as null or as the program's own module handle.
  if (fileName == nullptr || size == 0 || (module != nullptr && module != GetModuleHandleW(nullptr))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const auto path = ImagePathOf(process);
  if (!path) return 0;
  // The path is cut so it fits with its terminator: a 10-character path written into size 8 copies
  // 7 characters and returns 7.
  const DWORD length = static_cast<DWORD>(std::min<std::size_t>(path->size(), size - 1));
  std::copy_n(path->begin(), length, fileName);
  fileName[length] = 0;
  return length;
}

BOOL QueryFullProcessImageNameW(HANDLE process, DWORD flags, LPWSTR exeName, PDWORD size) {
  if (flags != 0 || exeName == nullptr || size == nullptr) return plat::FailWith(ERROR_INVALID_PARAMETER);
  const auto image = ImagePathOf(process);
  if (!image) return FALSE;
  const std::u16string& path = *image;
  // The size must exceed the path's length: a 10-character path needs *size of at least 11, and on
  // success *size becomes 10, which leaves out the terminator.
  if (path.size() >= *size) return plat::FailWith(ERROR_INSUFFICIENT_BUFFER);
  std::copy(path.begin(), path.end(), exeName);
  exeName[path.size()] = 0;
  *size = static_cast<DWORD>(path.size());
  return TRUE;
}
