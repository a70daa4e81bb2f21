// Starting a program detached from the calling process, as the home system does for a
// COM class that no running process serves (its LocalServer32 program) or for the
// suite's message-bus broker: the started program outlives its starter.
#pragma once

#include <win32/base/types.h>

#include <sys/types.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace plat {

// The program of a command line: the quoted text, or everything before the first blank.
std::u16string ProgramOf(std::u16string_view commandLine);

// The host file of the program of a command line, when it is a file this process may
// run; nothing otherwise.
std::optional<std::string> RunnableProgram(std::u16string_view commandLine);

// Whether this process may run the program `host` (a RunnableProgram): always, unless it
// runs as root; then only a program that root owns and that neither its group nor others
// may write, in a folder of the same kind (anyone else could put their code in its place
// and have root run it).
bool RootMayRun(const std::string& host);

// The variable that tells a program started for a service start which (its own: never
// passed on to the programs it starts).
inline constexpr char kServiceStartVariable[] = "PTX_SERVICE_START";

// Starts `commandLine` with `appended` arguments after its own ("-Embedding" for a COM
// server), detached from this process (in a session of its own, its standard streams on
// /dev/null, none of this process's other descriptors, on this process's machine root,
// with this process's environment and the "NAME=value" entries of `environment` in place
// of the values of those names): it outlives the caller. The started process's id;
// nothing when it could not be started (or RootMayRun refuses it).
std::optional<pid_t> StartDetachedProgram(std::u16string_view commandLine, std::span<const std::string> appended,
                                          std::span<const std::string> environment = {});

}  // namespace plat
