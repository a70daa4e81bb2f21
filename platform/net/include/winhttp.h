// WinHTTP as this platform layer provides it: a session and the proxy for an address
// found by automatic detection or by a proxy configuration script. Detection and scripts
// are answered from the machine root's table (net/auto_proxy.h); a source without an
// answer there fails as a detection or a script download that found nothing.
#pragma once

#include <win32/base/types.h>

using HINTERNET = void*;
using INTERNET_PORT = WORD;

#define WINHTTP_ACCESS_TYPE_DEFAULT_PROXY 0
#define WINHTTP_ACCESS_TYPE_NO_PROXY 1
#define WINHTTP_ACCESS_TYPE_NAMED_PROXY 3
#define WINHTTP_NO_PROXY_NAME nullptr
#define WINHTTP_NO_PROXY_BYPASS nullptr

#define WINHTTP_AUTOPROXY_AUTO_DETECT 0x00000001
#define WINHTTP_AUTOPROXY_CONFIG_URL 0x00000002
#define WINHTTP_AUTO_DETECT_TYPE_DHCP 0x00000001
#define WINHTTP_AUTO_DETECT_TYPE_DNS_A 0x00000002

#define ERROR_WINHTTP_INVALID_URL 12005
#define ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT 12167
#define ERROR_WINHTTP_AUTODETECTION_FAILED 12180

struct WINHTTP_AUTOPROXY_OPTIONS {
  DWORD dwFlags;
  DWORD dwAutoDetectFlags;
  LPCWSTR lpszAutoConfigUrl;
  LPVOID lpvReserved;
  DWORD dwReserved;
  BOOL fAutoLogonIfChallenged;
};

// The proxy texts are allocated with GlobalAlloc; the caller frees them with GlobalFree.
struct WINHTTP_PROXY_INFO {
  DWORD dwAccessType;
  LPWSTR lpszProxy;
  LPWSTR lpszProxyBypass;
};

// A session; null with the last error when it cannot be made.
HINTERNET WinHttpOpen(LPCWSTR agent, DWORD accessType, LPCWSTR proxyName, LPCWSTR proxyBypass, DWORD flags);
BOOL WinHttpCloseHandle(HINTERNET handle);
// The proxy list for `url`: with WINHTTP_AUTOPROXY_AUTO_DETECT the detection's answer,
// then with WINHTTP_AUTOPROXY_CONFIG_URL the script's. FALSE with the last error when
// neither answers (ERROR_WINHTTP_AUTODETECTION_FAILED, or the script's
// ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT), or for a bad handle or arguments.
BOOL WinHttpGetProxyForUrl(HINTERNET session, LPCWSTR url, WINHTTP_AUTOPROXY_OPTIONS* options,
                           WINHTTP_PROXY_INFO* proxyInfo);
