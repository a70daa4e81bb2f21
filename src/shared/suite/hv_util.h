// CHvUtil: the binding of the suite's utility library "HvUtil.dll", embedded in the
// engine. The library is found through HKLM "SOFTWARE\Halvex\Platform"
// "hvutil64_install_dir", else in the newest version folder ("a,b,c,d") below the
// platform's common folder's "hvutil"; its entry points are looked up by name, and a
// missing one stays null (callers test it).
#pragma once

#include "shared/base/critical_section.h"

#include <hvutil/hvutil.h>
#include <windows.h>

#include <string>

class CHvUtil {
 public:
  static constexpr char16_t kLibraryName[] = u"HvUtil.dll";

  CHvUtil() = default;
  // Frees the library.
  ~CHvUtil();
  CHvUtil(const CHvUtil&) = delete;
  CHvUtil& operator=(const CHvUtil&) = delete;

  // Finds, loads and binds the library: 0, or ERROR_MOD_NOT_FOUND (126) when it cannot be
  // found or loaded. A library already bound is kept.
  DWORD Load();
  // Loads "HvUtil.dll" from `folder` and binds it: 0, 2 when the file is not there, else
  // the load's error.
  DWORD LoadFrom(const std::u16string& folder);

  // Among the sub-folders of `folder` named "%u,%u,%u,%u", the highest version (field by
  // field, the first found wins a tie) into `buffer` as folder, backslash and name; false
  // for an empty folder or buffer, when none matches or the path does not fit.
  static bool FindLatestVersionFolder(LPCWSTR folder, LPWSTR buffer, DWORD size);

  // The bound entry points; null when the library lacks them or is not loaded.
  hvutil::HvGetHardwareIDFn HvGetHardwareID() const { return m_getHardwareId; }
  hvutil::IsCSModeOnFn IsCSModeOn() const { return m_isCsModeOn; }
  hvutil::HvBeginCSMonitorFn HvBeginCSMonitor() const { return m_beginCsMonitor; }
  hvutil::HvEndCSMonitorFn HvEndCSMonitor() const { return m_endCsMonitor; }

 private:
  void Bind();
  void Unbind();

  Fennrock::CCriticalSection m_lock;
  HMODULE m_library = nullptr;
  hvutil::HvGetHardwareIDFn m_getHardwareId = nullptr;
  hvutil::IsCSModeOnFn m_isCsModeOn = nullptr;
  hvutil::HvBeginCSMonitorFn m_beginCsMonitor = nullptr;
  hvutil::HvEndCSMonitorFn m_endCsMonitor = nullptr;
};
