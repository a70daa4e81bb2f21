// The suite's registered programs, as the machine root's registry names them: which of
// them a process of a client runs (the device and inode of its program file), and which
// participant a listed name stands for. Found once, when the bus starts: the installer
// has written them before.
#pragma once

#include <messagebus/message_bus.h>
#include <win32/kernel/process_program.h>

#include <string_view>
#include <utility>
#include <vector>

namespace msgbus {

class SuitePrograms {
 public:
  // Reads the registry: the service host (HKLM "SOFTWARE\Halvex\Platform\HvSvcHost"
  // "InstallDir" + "HvSvHost.exe"), the alert program (the LocalServer32 of its class) and
  // the module host ("ModuleHost.exe" in the maker's shared folder).
  SuitePrograms();

  // The registered program that `process` runs; kNoProgram for any other (or a process
  // that cannot be looked at).
  WORD ProgramOf(pid_t process) const;
  // Whether the program is one of the suite's that places are kept for.
  static bool IsRegistered(WORD program) { return program != kNoProgram; }

 private:
  std::vector<std::pair<WORD, std::string>> programs_;  // their host paths
};

// The participant a value of the participants' key names ("AlertManager" ...).
WORD ParticipantProgram(std::u16string_view listedName);

}  // namespace msgbus
