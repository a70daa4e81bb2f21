/*
 * Describes a 64-bit x64 machine with fixed page and allocation sizes and a processor count taken
 * from the machine settings or the host. File-system redirection is not modelled: disabling and
 * reverting it always succeed, and IsWow64Process answers FALSE for any process handle.
 * GetComputerNameW returns the configured name upper-cased.
 */
#include <win32/text/casefold.h>
#include <win32/kernel/handle.h>
#include <win32/kernel/lasterror.h>
#include <win32/files/machine.h>
#include <win32/system/sysinfo.h>
#include <win32/text/utf.h>
#include <winerror.h>

#include <algorithm>
#include <thread>

namespace {

constexpr const char* kDefaultComputerName = "DESKTOP-PTX";

bool IsProcess(HANDLE process) {
  // The current-process pseudo-handle counts without a handle-table lookup.
  if (process == GetCurrentProcess()) return true;
  const auto object = plat::LookupHandle(process);
  return object != nullptr && object->Kind() == plat::ObjectKind::Process;
}

}  // namespace


void GetSystemInfo(LPSYSTEM_INFO info) {
  // The machine record's "processors" stands for a machine of that many (tests that
  // depend on the count set it); else the host's.
  const long long count = plat::MachineSettingNumber("processors", std::thread::hardware_concurrency());
  // A host count of 0, which hardware_concurrency may return, becomes 1, and counts above 64 are
  // capped to fit the mask.
  const DWORD processors = static_cast<DWORD>(std::clamp<long long>(count, 1, 64));
  *info = SYSTEM_INFO{};
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
  info->dwPageSize = 4096;
  info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(0x10000);
  info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(0x7FFFFFFEFFFFULL);
  // Shifting a 64-bit value by 64 is undefined, so 64 processors take all ones; 8 processors give
  // 0xFF.
  info->dwActiveProcessorMask = processors == 64 ? ~DWORD_PTR{0} : (DWORD_PTR{1} << processors) - 1;
  info->dwNumberOfProcessors = processors;
  info->dwProcessorType = PROCESSOR_AMD_X8664;
  info->dwAllocationGranularity = 65536;
  info->wProcessorLevel = 6;
}

void GetNativeSystemInfo(LPSYSTEM_INFO info) { GetSystemInfo(info); }

BOOL Wow64DisableWow64FsRedirection(PVOID* oldValue) {
  if (oldValue == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *oldValue = nullptr;
  return TRUE;
}

BOOL Wow64RevertWow64FsRedirection(PVOID) { return TRUE; }

BOOL IsWow64Process(HANDLE process, PBOOL wow64) {
  if (wow64 == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!IsProcess(process)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *wow64 = FALSE;
  return TRUE;
}

BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size) {
  if (size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::u16string name = plat::ToUpper(plat::Utf8ToUtf16(plat::MachineSetting("computer_name", kDefaultComputerName)));
  const auto needed = static_cast<DWORD>(name.size() + 1);
  // For example, a 5-character name needs 6. Given a smaller size or no buffer, size becomes 6 and
  // ERROR_BUFFER_OVERFLOW is set; on success size becomes 5, the length without the terminator.
  if (buffer == nullptr || *size < needed) {
    *size = needed;
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return FALSE;
  }
  std::copy(name.begin(), name.end(), buffer);
  buffer[name.size()] = 0;
  *size = needed - 1;
  return TRUE;
}
