// A class a test serves from its own process to other processes (or to itself through the
// class's channel): clients trust only a class's registered server, so the test registers
// its own program as the class's LocalServer32 on its machine root.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string_view>

namespace ptxtest {

// Registers the running program as the LocalServer32 of `clsid` (HKCR\CLSID\{clsid}). The
// command line runs no test should COM ever start it (the class not being published).
// Fails the current test when it cannot.
void RegisterOwnProgramAsServer(REFCLSID clsid);

// Registers the program `program` (a host file) as the LocalServer32 of `clsid`, its
// command line `arguments` after the program. Fails the current test when it cannot.
void RegisterProgramAsServer(REFCLSID clsid, const std::filesystem::path& program, std::u16string_view arguments);

}  // namespace ptxtest
