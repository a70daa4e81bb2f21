// Controls between processes: a process that runs services answers the controls other
// processes send them, on the local channel "services-<id>-<start>" of its life.
#pragma once

#include "kernel/process_mark.h"

#include <win32/base/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::svc {

// Makes sure this process answers controls for the services it runs (once per process;
// a forked child listens anew): ERROR_SUCCESS, ERROR_ALREADY_EXISTS when another
// process listens under the channel's name, ERROR_ACCESS_DENIED when this process may
// not listen in the machine root's channel folder, else ERROR_SERVICE_NO_THREAD.
DWORD ListenForControls();

// The answer of the handler of a service that `process` runs; ERROR_ACCESS_DENIED when
// that process runs as another user (it serves only its own); or
// ERROR_SERVICE_REQUEST_TIMEOUT when it does not answer within 30 seconds (platform
// time), or when whoever listens under its channel's name is another process.
DWORD SendControl(const ProcessMark& process, std::u16string_view name, DWORD control);

// The deadline of a control's answer asked for now: 30 seconds of platform time.
std::optional<std::uint64_t> AnswerDeadline();

// Hands a start to `process`, which hosts the service's program: the result of the start
// there (as RunHosted gives it), or an error of the way as SendControl gives them, with
// `deadline` (platform nanoseconds, as AnswerDeadline gives them) in place of the 30 s;
// ERROR_INVALID_PARAMETER when the arguments do not fit a request (16 KiB).
DWORD SendStart(const ProcessMark& process, std::u16string_view name, const std::vector<std::u16string>& args,
                std::optional<std::uint64_t> deadline);

}  // namespace plat::svc
