/*
 * Reports whether a process named hvxhidin.exe runs, compared without regard to case, by walking a
 * process snapshot and requiring that the match's full image path can also be read. Any failure to
 * take the snapshot or to read its first entry answers FALSE.
 */
#include "providers/status/qv_core_installing.h"

#include "providers/status/protection_problem.h"

#include "shared/base/scoped_handle.h"
#include "shared/logging/logging.h"

#include <tlhelp32.h>
#include <win32/text/casefold.h>

namespace providers {
namespace {

constexpr char16_t kSnapshotFunction[] = u"IsQvCoreInstalling";
constexpr char16_t kInstallerProcess[] = u"hvxhidin.exe";

// Whether the process's image path can be read.
bool ImagePathReadable(const PROCESSENTRY32W& entry) {
  // Limited query rights are enough for QueryFullProcessImageNameW; a process that cannot be
  // opened counts as no match.
  const Fennrock::CScopedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
  if (!process.valid()) {
    ETW_LOG(4, kProviderLog, kSnapshotFunction, u"OpenProcess failed on %s with error %d", entry.szExeFile, GetLastError());
    return false;
  }
  WCHAR path[MAX_PATH] = {};
  DWORD size = MAX_PATH;
  if (!QueryFullProcessImageNameW(process.get(), 0, path, &size)) {
    ETW_LOG(4, kProviderLog, kSnapshotFunction, u"QueryFullProcessImageNameW failed on %s with error %d", entry.szExeFile,
            GetLastError());
    return false;
  }
  return true;
}

}  // namespace

BOOL IsQvCoreInstalling() {
  const Fennrock::CScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) {
    ETW_LOG(4, kProviderLog, kSnapshotFunction, u"CreateToolhelp32Snapshot failed with error %d", GetLastError());
    return FALSE;
  }
  PROCESSENTRY32W entry{};
  // dwSize must be set before Process32FirstW, or the call fails.
  entry.dwSize = sizeof(entry);
  if (!Process32FirstW(snapshot.get(), &entry)) {
    ETW_LOG(4, kProviderLog, kSnapshotFunction, u"Process32First failed with error %d", GetLastError());
    return FALSE;
  }
  do {
    // A matching name whose path cannot be read is skipped, and the walk goes on to later entries.
    if (plat::EqualsNoCase(entry.szExeFile, kInstallerProcess) && ImagePathReadable(entry)) return TRUE;
  } while (Process32NextW(snapshot.get(), &entry));
  return FALSE;
}

}  // namespace providers
