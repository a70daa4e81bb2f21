/*
 * Implements a process-only Toolhelp snapshot. CreateToolhelp32Snapshot copies this process and
 * the current simulated process list into a ProcessSnapshot kernel object. Process32FirstW and
 * Process32NextW both go through Walk, which reads the entry at the snapshot's cursor and then
 * advances it. Later changes to the simulated list do not show in a snapshot that already exists.
 */
#include <win32/kernel/handle.h>
#include <win32/kernel/lasterror.h>
#include <win32/kernel/process_snapshot.h>
#include <win32/kernel/sync.h>
#include <win32/modules/module.h>
#include <winerror.h>

#include "kernel/process_list.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

struct SnapshotEntry {
  DWORD processId;
  std::u16string exeName;
};

class ProcessSnapshot final : public plat::KernelObject {
 public:
  explicit ProcessSnapshot(std::vector<SnapshotEntry> entries) : entries_(std::move(entries)) {}
  plat::ObjectKind Kind() const override { return plat::ObjectKind::Other; }

  // The entry at the cursor, which then moves on; false past the last.
  bool Take(bool first, SnapshotEntry& out) {
    std::lock_guard guard(lock_);
    // Passing first rewinds the cursor, so Process32FirstW restarts the walk at any time.
    if (first) next_ = 0;
    if (next_ >= entries_.size()) return false;
    out = entries_[next_++];
    return true;
  }

 private:
  std::mutex lock_;
  std::vector<SnapshotEntry> entries_;
  std::size_t next_ = 0;
};

std::u16string FilePart(const std::u16string& path) {
  const auto slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

std::u16string OwnProgramPath() {
  std::vector<WCHAR> buffer(260);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A length that fills the buffer may mean the path was cut, so the buffer doubles until the
    // length is shorter: 260, then 520, then 1040.
    if (length < buffer.size()) return std::u16string(buffer.data(), length);
    buffer.resize(buffer.size() * 2);
  }
}

BOOL Walk(HANDLE snapshot, LPPROCESSENTRY32W entry, bool first) {
  const auto object = plat::LookupHandleAs<ProcessSnapshot>(snapshot);
  if (!object) return plat::FailWith(ERROR_INVALID_HANDLE);
  // The caller must set dwSize to at least the structure's size; that value is kept while every
  // other field is zeroed.
  if (entry == nullptr || entry->dwSize < sizeof(PROCESSENTRY32W)) return plat::FailWith(ERROR_BAD_LENGTH);
  SnapshotEntry taken;
  if (!object->Take(first, taken)) return plat::FailWith(ERROR_NO_MORE_FILES);
  const DWORD size = entry->dwSize;
  *entry = PROCESSENTRY32W{};
  entry->dwSize = size;
  entry->cntThreads = 1;
  entry->th32ProcessID = taken.processId;
  // Names are cut to 259 characters so that the terminator fits in the last slot of the
  // 260-character field.
  const std::size_t length = std::min<std::size_t>(taken.exeName.size(), 259);
  std::copy_n(taken.exeName.begin(), length, entry->szExeFile);
  entry->szExeFile[length] = 0;
  return TRUE;
}

}  // namespace

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD) {
  if (flags != TH32CS_SNAPPROCESS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::vector<SnapshotEntry> entries{{GetCurrentProcessId(), FilePart(OwnProgramPath())}};
  for (auto& [id, image] : plat::detail::SimulatedProcessList()) entries.push_back({id, FilePart(image)});
  return plat::InsertHandle(std::make_shared<ProcessSnapshot>(std::move(entries)));
}

BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry) { return Walk(snapshot, entry, true); }

BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry) { return Walk(snapshot, entry, false); }
