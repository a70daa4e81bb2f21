// Pipe paths and the channels they are served on.
#pragma once

#include <win32/base/types.h>

#include <optional>
#include <string>

namespace plat::detail {

// Whether `path` lies in the pipe namespace ("\\.\pipe\", in any case).
bool IsPipePath(LPCSTR path);

// The channel of the pipe `path`: "pipe-" and the SHA-256 digest (in hex) of the name
// after "\\.\pipe\", case-folded, so that every spelling of a name meets on one channel
// and no character of the name can reach the channel folder. Nothing with `error` set:
// ERROR_INVALID_PARAMETER for a null path or one over 256 characters,
// ERROR_INVALID_NAME for a path outside the pipe namespace or without a name.
std::optional<std::string> PipeChannelName(LPCSTR path, DWORD& error);

}  // namespace plat::detail
