// CDisableWow64FsRedirection: for its lifetime, a 32-bit process on a 64-bit system sees
// the real system folders (file-system redirection off), so that the program files of
// rules are found where the rules name them. Does nothing in a 64-bit process.
#pragma once

#include <windows.h>

namespace uishim {

class CDisableWow64FsRedirection {
 public:
  CDisableWow64FsRedirection();
  ~CDisableWow64FsRedirection();
  CDisableWow64FsRedirection(const CDisableWow64FsRedirection&) = delete;
  CDisableWow64FsRedirection& operator=(const CDisableWow64FsRedirection&) = delete;

  // Whether redirection was switched off (and is put back by the destructor).
  bool Disabled() const { return m_disabled != FALSE; }

 private:
  using IsWow64ProcessFn = BOOL (*)(HANDLE, PBOOL);
  using DisableFn = BOOL (*)(PVOID*);
  using RevertFn = BOOL (*)(PVOID);

  IsWow64ProcessFn m_isWow64Process = nullptr;
  DisableFn m_disable = nullptr;
  RevertFn m_revert = nullptr;
  PVOID m_oldValue = nullptr;
  BOOL m_disabled = FALSE;
};

}  // namespace uishim
