// The proxy list of the suite's WinHTTP settings: entries "host", "host:port",
// "scheme=host:port" or "scheme://host:port". The first entry ends at a space or ';',
// later ones also at '%' and '#'. The first entry without a scheme or with a scheme that
// contains "http" is the proxy; its port defaults to 80.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

enum class ProxyListResult {
  kTaken,       // host and port set
  kNoHttpEntry,  // every entry names another scheme
  kNotCorrect,  // the entry taken has no host, or a port outside 1..65535
};

// `list` is lower-case already.
ProxyListResult ParseProxyList(std::u16string_view list, std::u16string& host, USHORT& port);
