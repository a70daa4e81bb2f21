// Text for the debugger. Here it goes to a sink the process (a test) installs; with no
// sink it is dropped, as at home when no debugger listens.
#pragma once

#include <win32/base/types.h>

#include <functional>
#include <string_view>

void OutputDebugStringW(LPCWSTR text);
// Narrow text is in the ANSI code page (Windows-1252).
void OutputDebugStringA(LPCSTR text);

namespace plat {

using DebugOutputSink = std::function<void(std::u16string_view text)>;

// Installs the sink (an empty one drops the text) and returns the one it replaces.
DebugOutputSink SetDebugOutputSink(DebugOutputSink sink);

}  // namespace plat
