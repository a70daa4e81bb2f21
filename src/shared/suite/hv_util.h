// CHvUtil: the binding of the suite's utility library "HvUtil.dll". The library is looked
// for beside the host program, then in HKLM "SOFTWARE\Halvex\Platform"
// "hvutil64_install_dir", then in the newest version folder ("a,b,c,d") of the
// platform's common folder's "hvutil" (whose short path an administrator writes back to
// "hvutil64_install_dir"), then in the common folder itself. Its 52 entry points are
// looked up by name in a fixed order; a missing one stays null, and callers test it.
#pragma once

#include "shared/base/critical_section.h"

#include <hvutil/hvutil.h>
#include <windows.h>

#include <array>
#include <cstddef>
#include <string>

class CHvUtil {
 public:
  static constexpr char16_t kLibraryName[] = u"HvUtil.dll";

  // The entry points, in the order they are bound.
  enum EntryId : std::size_t {
    kHvModulePathFromCLSIDW, kHvModulePathFromCLSIDA, kHvLoadLibraryW, kHvLoadLibraryA, kHvCreateProcessW,
    kHvCreateProcessA, kHvCreateProcess2W, kHvCreateProcess2A, kHvIsNTAdmin, kHvDoesFileExistW, kHvDoesFileExistA,
    kHvGetProgramFilesPathW, kHvGetProgramFilesPathA, kHvRegDeleteKeyW, kHvRegDeleteKeyA, kHvDeleteFilesDeferedW,
    kHvDeleteFilesDeferedA, kHvDeleteDirectoryDeferedW, kHvDeleteDirectoryDeferedA, kHvCopyFilesW, kHvCopyFilesA,
    kHvCreateDirWithPermissions, kHvGetApplicationDataDirectory, kHvGetOSVersion, kHvGetOSVersion2, kHvGetVescVersion,
    kHvShellExecute, kIsPPInstalled, kHvCreateTask, kHvDeleteTask, kHvEnableTask, kHvDisableTask, kHvIsFullScreen,
    kHvIsMetroMode, kHvBeginFSMonitor, kHvEndFSMonitor, kHvBeginMetroMonitor, kHvEndMetroMonitor, kLaunchUIHost,
    kIsUIHostRunning, kHvGetHardwareID, kHvGetWindowsID, kHvGetMachineID, kHvBeginBMMonitor, kHvEndBMMonitor,
    kHvIsIdleMode, kHvBeginCSMonitor, kHvEndCSMonitor, kIsCSModeOn, kIsCSModeOn2, kGetPlatformType, kGetCPUVendorID,
    kEntryCount
  };
  static const std::array<const char*, kEntryCount> kEntryNames;

  CHvUtil() = default;
  // Frees the library.
  virtual ~CHvUtil();
  CHvUtil(const CHvUtil&) = delete;
  CHvUtil& operator=(const CHvUtil&) = delete;

  // Finds, loads and binds the library: 0, or ERROR_MOD_NOT_FOUND (126) when it cannot be
  // found or loaded. A library already bound is kept.
  DWORD Load();
  // Loads "HvUtil.dll" from `folder` (a trailing backslash optional), or with null from
  // the host program's folder: 0, ERROR_FILE_NOT_FOUND (2) when the file is not there,
  // ERROR_FILENAME_EXCED_RANGE when the path passes 260 characters, else the load's error.
  // A library loaded already in the process is taken (with a reference of its own).
  DWORD LoadFrom(LPCWSTR folder);
  // Looks every entry point up, in order, while a library is held; true.
  bool BindTable();

  // Among the sub-folders of `folder` named "%u,%u,%u,%u", the highest version (field by
  // field, the first found wins a tie) into `buffer` as folder, backslash and name; false
  // for an empty folder or buffer, when none matches or the path does not fit.
  static bool FindLatestVersionFolder(LPCWSTR folder, LPWSTR buffer, DWORD size);

  // A bound entry point; null when the library lacks it or is not loaded.
  FARPROC GetEntry(EntryId id);
  hvutil::HvGetHardwareIDFn HvGetHardwareID() { return Typed<hvutil::HvGetHardwareIDFn>(kHvGetHardwareID); }
  hvutil::IsCSModeOnFn IsCSModeOn() { return Typed<hvutil::IsCSModeOnFn>(kIsCSModeOn); }
  hvutil::HvBeginCSMonitorFn HvBeginCSMonitor() { return Typed<hvutil::HvBeginCSMonitorFn>(kHvBeginCSMonitor); }
  hvutil::HvEndCSMonitorFn HvEndCSMonitor() { return Typed<hvutil::HvEndCSMonitorFn>(kHvEndCSMonitor); }
  hvutil::HvShellExecuteFn HvShellExecute() { return Typed<hvutil::HvShellExecuteFn>(kHvShellExecute); }

 protected:
  // The folder of the host program (the process's executable).
  virtual std::u16string HostProgramFolder();

 private:
  template <class Fn>
  Fn Typed(EntryId id) {
    return reinterpret_cast<Fn>(GetEntry(id));
  }
  // The library and its entries let go; with the lock held.
  void Unbind();
  // Load's third step: the newest version folder of `commonFolder`'s "hvutil".
  bool LoadFromVersionFolder(const std::u16string& commonFolder);

  Fennrock::CCriticalSection m_lock;
  HMODULE m_library = nullptr;                // guarded by m_lock
  std::array<FARPROC, kEntryCount> m_entries{};  // guarded by m_lock
};
