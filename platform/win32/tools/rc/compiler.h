// The resource compiler: a resource script in a small dialect of the home one, turned
// into resources for a file's trailer (win32/modules/resources.h).
//
// Statements:
//   LANGUAGE lang, sublang                   language of the resources that follow
//                                            (before any: 0x0409)
//   STRINGTABLE [LANGUAGE l, s] BEGIN id "text" ... END
//   name VERSIONINFO FILEVERSION a,b,c,d PRODUCTVERSION a,b,c,d FILEFLAGSMASK x
//        FILEFLAGS x FILEOS x FILETYPE x FILESUBTYPE x
//        BEGIN BLOCK "key" BEGIN ... END  VALUE "key", "text" | n, n ... END
//   name TYPE "file"                         ICON (split into images and a group),
//                                            BITMAP (file header dropped), RCDATA,
//                                            HTML, MANIFEST, a number, or any other
//                                            type name (REGISTRY, TYPELIB, ...)
// Names and type names that are not numbers are kept in upper case. Numbers may be
// expressions of + - | & ~ and parentheses over numbers and #defined names. "{" and
// "}" stand for BEGIN and END; memory options (PRELOAD, DISCARDABLE, ...) are ignored.
// Files are looked up next to the script, then in the include folders.
#pragma once

#include <win32/modules/resources.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace plat::rc {

struct CompileResult {
  std::optional<resources::ResourceSet> resources;
  std::string error;  // "file:line: message" when compiling failed
};

CompileResult Compile(const std::filesystem::path& script, const std::vector<std::filesystem::path>& includeDirs);

}  // namespace plat::rc
