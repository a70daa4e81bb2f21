// The command that uninstalls the firewall.
#pragma once

#include <string>

namespace providers {

// The suite's installer (Common Program Files (x86) folder, "Halvex\Installer\hvinst.exe")
// and the product's uninstall information file (Program Files folder, made when missing,
// "\Halvex\PTX", "ptxLI.inf"), each quoted when it holds a blank, then
// " /uninstall /longpath".
std::u16string UninstallCommand();

}  // namespace providers
