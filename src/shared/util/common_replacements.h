// Path tokens: "$(" a name ")" in a text stands for a part of the running program's
// path, the platform's name or a known folder. Callers may bring tokens of their own.
//
//   "$(OS.Platform)"   "win32", "x64" or "PlatformUnknown"
//   "$(App.Binary)"    file name and extension of the program
//   "$(App.Name)"      file name of the program without extension
//   "$(App.Folder)"    drive and folder of the program, with its closing backslash
//   "$(App.Path)"      the program's full path
//   "$(FOLDERID_X)"    the known folder FOLDERID_X, for Profile, Desktop, Documents,
//                      LocalAppDataLow, LocalAppData, RoamingAppData, ProgramData,
//                      ProgramFiles, ProgramFilesX64, ProgramFilesX86, ProgramFilesCommon,
//                      ProgramFilesCommonX64 and ProgramFilesCommonX86
//
// Token names are case-sensitive. A token that is unknown, or whose value is empty,
// stays as written; replacements are not searched for tokens again.
#pragma once

#include "shared/os/os_info.h"
#include "shared/os/shlobj_api.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace Fennrock {

class CommonReplacements {
 public:
  using OSInfo = internal::OSInfoProxy<WinOSVersionAPI>;
  // A caller's tokens: the token text ("$(Name)") and the function giving its value.
  using Tokens = std::map<std::u16string, std::function<std::u16string()>>;

  // The counts of the last replacement: tokens found and tokens given another text.
  struct Counters {
    std::uint64_t found = 0;
    std::uint64_t changed = 0;
  };

  // The state the replacements read; the token table's functions take it.
  class _Impl {
   public:
    _Impl(std::shared_ptr<ShlObjAPI> shell, std::shared_ptr<OSInfo> os)
        : shell(std::move(shell)), os(std::move(os)) {}

    std::shared_ptr<ShlObjAPI> shell;
    std::shared_ptr<OSInfo> os;
    Counters counters;
  };

  // A null shell or operating-system object is replaced by a new default one.
  explicit CommonReplacements(std::shared_ptr<ShlObjAPI> shell = nullptr, std::shared_ptr<OSInfo> os = nullptr);
  virtual ~CommonReplacements();

  // Replaces the tokens of `text`, the caller's `extra` tokens before the built-in ones.
  // Always true.
  virtual bool ReplaceWith(std::u16string& text, const Tokens& extra);
  // ReplaceWith without tokens of the caller.
  virtual bool Replace(std::u16string& text);
  // The counts of the last ReplaceWith on this object.
  virtual Counters GetCounters() const;

 private:
  std::shared_ptr<_Impl> m_impl;
};

}  // namespace Fennrock
