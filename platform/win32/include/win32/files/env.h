// The process environment, as a Windows process sees it: names compare without regard
// to case, and a fresh machine root starts with the variables of a 64-bit Windows
// process (SystemRoot, ProgramFiles, APPDATA, TEMP, USERNAME, Path, ...) naming its own
// folders. The host's environment is not part of it.
#pragma once

#include <win32/base/types.h>

#include <optional>
#include <string>
#include <string_view>

// Size protocol: a buffer too small gets nothing and the call returns the size needed,
// terminator included; else the length copied. A missing variable gives 0 with
// ERROR_ENVVAR_NOT_FOUND.
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);
// A null value removes the variable.
BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value);
// Replaces each %NAME% of a defined variable by its value; any other text, an unknown
// %NAME% included, stays as written. Returns the size of the result with its
// terminator, whether or not it fitted in the buffer (then the buffer is left alone).
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size);

namespace plat {

// The value of a variable; nothing when it is not set.
std::optional<std::u16string> EnvironmentValue(std::u16string_view name);

// `text` with every %NAME% of a set variable replaced by its value.
std::u16string ExpandEnvironment(std::u16string_view text);

}  // namespace plat
