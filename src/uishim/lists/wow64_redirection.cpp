/*
 * Switches WOW64 file-system redirection off only when the process runs under WOW64 and kernel32
 * exports all three functions. They are resolved at run time, so a system without them is left
 * unchanged.
 */
#include "uishim/lists/wow64_redirection.h"

namespace uishim {

CDisableWow64FsRedirection::CDisableWow64FsRedirection() {
  HMODULE kernel = GetModuleHandleW(u"kernel32");
  if (kernel == nullptr) return;
  m_isWow64Process = reinterpret_cast<IsWow64ProcessFn>(GetProcAddress(kernel, "IsWow64Process"));
  m_disable = reinterpret_cast<DisableFn>(GetProcAddress(kernel, "Wow64DisableWow64FsRedirection"));
  m_revert = reinterpret_cast<RevertFn>(GetProcAddress(kernel, "Wow64RevertWow64FsRedirection"));
  BOOL wow64 = FALSE;
  if (m_isWow64Process == nullptr || !m_isWow64Process(GetCurrentProcess(), &wow64) || !wow64) return;
  if (m_disable != nullptr && m_revert != nullptr && m_disable(&m_oldValue)) m_disabled = TRUE;
}

CDisableWow64FsRedirection::~CDisableWow64FsRedirection() {
  // m_oldValue is the state that the disable call gave back, and it is handed to revert.
  if (m_disabled) m_revert(m_oldValue);
}

}  // namespace uishim
