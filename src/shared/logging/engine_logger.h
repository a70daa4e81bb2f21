// The engine's logger: the firewall core bridge implements it, and the bridge's helpers and
// the reputation client log through it with a level and a printf-style wide format (the
// lines reach the product log).
#pragma once

#include <win32/text/format.h>
#include <windows.h>

class ILogger {
 public:
  virtual void Log(DWORD level, LPCWSTR format, plat::FormatArgs args) = 0;

  template <typename... Args>
  void Log(DWORD level, LPCWSTR format, const Args&... args) {
    Log(level, format, plat::FormatArgs(plat::MakeFormatArgs(args...)));
  }

 protected:
  ~ILogger() = default;
};
