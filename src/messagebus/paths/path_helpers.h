// Path macros of the bus library's configuration: "$(App.Folder)", "$(FOLDERID_...)" and
// the other path tokens of the core library, and "$(Tesselhub.InstallDir)", the install
// folder of the suite's module platform. Unknown macros, and macros whose value is empty,
// stay as written; values are not searched again.
#pragma once

#include "messagebus/paths/registry_api.h"
#include "messagebus/paths/shlobj_api.h"
#include "shared/os/os_info.h"
#include "shared/util/common_replacements.h"

#include <memory>
#include <string>

namespace Tavin {

class PathHelpers {
 public:
  using OSInfo = Fennrock::CommonReplacements::OSInfo;

  // What the macros read.
  class _Impl {
   public:
    _Impl(std::shared_ptr<ShlObjAPI> shell, std::shared_ptr<OSInfo> os, std::shared_ptr<RegistryAPI> registry);

    std::shared_ptr<ShlObjAPI> shell;
    std::shared_ptr<OSInfo> os;
    std::shared_ptr<RegistryAPI> registry;
    Fennrock::CommonReplacements tokens;
  };

  // Each object made by default when empty.
  PathHelpers(std::shared_ptr<ShlObjAPI> shell = nullptr, std::shared_ptr<OSInfo> os = nullptr,
              std::shared_ptr<RegistryAPI> registry = nullptr);
  virtual ~PathHelpers();

  // Replaces the macros of `text` in place; always true.
  virtual bool expandMacros(std::u16string& text);

  // HKLM "SOFTWARE\HALVEX\TESSEL" "Install Dir" ("Install Dir32" in a 32-bit process on
  // 64-bit Windows); empty when it cannot be read.
  static std::u16string platformInstallDir(_Impl& impl);

 private:
  std::shared_ptr<_Impl> m_impl;
};

}  // namespace Tavin
