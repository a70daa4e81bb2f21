// Registry scripts: parsing and running them (the registrar's engine, atl/registrar.h).
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <string_view>

#include <win32/text/casefold.h>

namespace plat::com {

using Replacements = std::map<std::u16string, std::u16string, LessNoCase>;

// Registers (or unregisters) a script; `classesRoot` stands for HKCR. DISP_E_EXCEPTION
// for a script that does not parse or names an unknown replacement (nothing is written
// then); otherwise the first registry failure as an HRESULT.
HRESULT RunRegistryScript(std::u16string_view script, const Replacements& replacements, bool doRegister,
                          HKEY classesRoot);

}  // namespace plat::com
