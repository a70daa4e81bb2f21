// Tool-help snapshots: the entries are taken when the snapshot is made; the handle keeps
// them and the position of the walk.
#include <win32/kernel/handle.h>
#include <win32/kernel/lasterror.h>
#include <win32/kernel/sync.h>
#include <win32/kernel/toolhelp.h>
#include <win32/modules/module.h>
#include <winerror.h>

#include "kernel/sync_objects.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// One entry taken when the snapshot is made. Process walks and module walks both use this type; a
// module entry carries the program path of this process.
struct SnapshotEntry {
  DWORD processId;
  std::u16string path;  // Windows path of the image
};

// The object behind a snapshot handle. Its entries are fixed when it is made, and every user of
// the handle shares one walk position.
class SnapshotObject final : public plat::KernelObject {
 public:
  SnapshotObject(DWORD flags, std::vector<SnapshotEntry> entries) : flags_(flags), entries_(std::move(entries)) {}
  plat::ObjectKind Kind() const override { return plat::ObjectKind::Other; }

  DWORD Flags() const { return flags_; }
  // The entry at the start (first) or the next one; false past the last.
  bool Take(bool first, SnapshotEntry& out) {
    // The lock keeps two threads walking one handle from taking the same entry, though they still
    // advance a single shared position.
    std::lock_guard guard(lock_);
    // A First call rewinds, so a walk can be restarted at any time.
    if (first) next_ = 0;
    if (next_ >= entries_.size()) return false;
    // Past the last entry, next_ stays at the end, so every later Next call fails until a First
    // call.
    out = entries_[next_++];
    return true;
  }

 private:
  DWORD flags_;
  std::mutex lock_;
  std::vector<SnapshotEntry> entries_;
  std::size_t next_ = 0;
};

// For example, "C:\dir\app.exe" gives "app.exe"; a path with no separator is returned whole.
std::u16string FileNameOf(const std::u16string& path) {
  const auto slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// Copies at most N - 1 characters so the ending zero always fits. For example, a 300-character
// text in a 260-element field keeps 259 characters.
template <std::size_t N>
void CopyText(WCHAR (&field)[N], const std::u16string& text) {
  const std::size_t length = std::min(text.size(), N - 1);
  std::copy_n(text.data(), length, field);
  field[length] = 0;
}

// Also rejects a snapshot of the wrong kind: a process snapshot passed to a module walk fails with
// ERROR_INVALID_HANDLE.
std::shared_ptr<SnapshotObject> Snapshot(HANDLE handle, DWORD kind) {
  auto object = plat::LookupHandleAs<SnapshotObject>(handle);
  if (object == nullptr || (object->Flags() & kind) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return object;
}

void Fill(PROCESSENTRY32W& entry, const SnapshotEntry& taken) {
  // The thread count is always 1, and szExeFile gets the file name only.
  entry.cntThreads = 1;
  CopyText(entry.szExeFile, FileNameOf(taken.path));
}

void Fill(MODULEENTRY32W& entry, const SnapshotEntry& taken) {
  // The only module entry is the program itself, so it gets the handle of the main module.
  entry.hModule = GetModuleHandleW(nullptr);
  CopyText(entry.szModule, FileNameOf(taken.path));
  CopyText(entry.szExePath, taken.path);
}

// The first or next entry of a snapshot of `kind` into a record the caller sized.
template <class Entry>
BOOL NextEntry(HANDLE handle, Entry* entry, DWORD kind, bool first) {
  // The record size is checked before the handle, so a record that is too small fails with
  // ERROR_BAD_LENGTH even on a bad handle; a larger size is accepted.
  if (entry == nullptr || entry->dwSize < sizeof(Entry)) return plat::FailWith(ERROR_BAD_LENGTH);
  const auto snapshot = Snapshot(handle, kind);
  if (snapshot == nullptr) return FALSE;
  SnapshotEntry taken;
  // At the end of the walk the record is left untouched.
  if (!snapshot->Take(first, taken)) return plat::FailWith(ERROR_NO_MORE_FILES);
  // The record is zeroed but keeps the caller's dwSize, and fields that Fill does not set stay
  // zero.
  const DWORD size = entry->dwSize;
  *entry = Entry{};
  entry->dwSize = size;
  entry->th32ProcessID = taken.processId;
  Fill(*entry, taken);
  return TRUE;
}

}  // namespace

// The flags must equal one supported value exactly. Combined flags fail with
// ERROR_INVALID_PARAMETER and return INVALID_HANDLE_VALUE, not null.
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId) {
  const DWORD self = GetCurrentProcessId();
  std::vector<SnapshotEntry> entries;
  // The current process comes first, then each simulated process; processId is ignored here.
  if (flags == TH32CS_SNAPPROCESS) {
    entries.push_back({self, plat::detail::ProcessProgramPath()});
    for (auto& [id, path] : plat::detail::SimulatedProcessList()) entries.push_back({id, std::move(path)});
  } else if (flags == TH32CS_SNAPMODULE && (processId == 0 || processId == self)) {
    entries.push_back({self, plat::detail::ProcessProgramPath()});
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  return plat::InsertHandle(std::make_shared<SnapshotObject>(flags, std::move(entries)));
}

BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry) {
  return NextEntry(snapshot, entry, TH32CS_SNAPPROCESS, true);
}
BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry) {
  return NextEntry(snapshot, entry, TH32CS_SNAPPROCESS, false);
}
BOOL Module32FirstW(HANDLE snapshot, LPMODULEENTRY32W entry) { return NextEntry(snapshot, entry, TH32CS_SNAPMODULE, true); }
BOOL Module32NextW(HANDLE snapshot, LPMODULEENTRY32W entry) { return NextEntry(snapshot, entry, TH32CS_SNAPMODULE, false); }
