/*
 * Creates the shell's link object in process and loads the shortcut file through its IPersistFile
 * interface. It then resolves the link quietly and copies out the target path. Any failing step
 * returns nothing.
 */
#include "alert/prescan/shortcut_target.h"

#include <atlbase.h>
#include <objbase.h>
#include <shobjidl.h>

namespace prescan {

std::optional<std::u16string> ShortcutTarget(const std::u16string& linkPath) {
  ATL::CComPtr<IShellLinkW> link;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link))))
    return std::nullopt;
  ATL::CComQIPtr<IPersistFile> file(link);
  if (file == nullptr || FAILED(file->Load(linkPath.c_str(), STGM_READ))) return std::nullopt;
  constexpr DWORD kQuietResolve = SLR_NO_UI | SLR_NOTRACK | SLR_NOSEARCH | SLR_NOLINKINFO | SLR_NOUPDATE;
  if (FAILED(link->Resolve(nullptr, kQuietResolve))) return std::nullopt;
  WCHAR target[MAX_PATH] = {};
  // GetPath can succeed with S_FALSE and no path, so only S_OK with a non-empty buffer counts as a
  // target.
  if (link->GetPath(target, MAX_PATH, nullptr, SLGP_SHORTPATH) != S_OK || target[0] == 0) return std::nullopt;
  return std::u16string(target);
}

}  // namespace prescan
