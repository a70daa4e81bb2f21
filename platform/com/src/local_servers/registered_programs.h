// The machine root's registered programs: the LocalServer32 programs of its classes and the
// programs of its services, known by their files. Activation starts only these, and a
// process that runs one of them is the root's own (any other program of the user is not).
#pragma once

#include <win32/kernel/process_program.h>

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace plat::com {

// The program file of a registered command line (a LocalServer32's, a service's
// ImagePath), when it is a file this process may run.
std::optional<FileId> RegisteredProgram(const std::optional<std::u16string>& commandLine);
// The program file of the service `service` (its ImagePath).
std::optional<FileId> ServiceProgram(std::u16string_view service);

// Whether the process `process` runs one of the machine root's registered programs. The
// registry is read again at most once a second, so that a crowd asked about costs little.
bool RunsRegisteredProgram(pid_t process);

}  // namespace plat::com
