/*
 * Implements WinHTTP session handles and proxy lookup. WinHttpOpen creates a Session and keeps it
 * in a global set, and the Session's address serves as the handle. WinHttpCloseHandle erases it,
 * and erasing it destroys it. WinHttpGetProxyForUrl checks the handle and options, records the
 * URL, asks AutoProxyAnswer first for auto-detection and then for the configuration URL, and
 * returns the proxy in a GlobalAlloc block. Every access to the set happens under g_sessionsLock.
 */
#include <winhttp.h>

#include <net/auto_proxy.h>

#include <win32/kernel/global_memory.h>
#include <win32/kernel/lasterror.h>
#include <winerror.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace {

// A session holds nothing the proxy search needs; its address is its handle.
struct Session {
  std::u16string agent;
};

std::mutex g_sessionsLock;
std::set<std::unique_ptr<Session>, std::less<>> g_sessions;

// A linear scan by address, so a handle that was never opened or is already closed is not found.
bool IsSession(HINTERNET handle) {
  std::lock_guard guard(g_sessionsLock);
  for (const auto& session : g_sessions)
    if (session.get() == handle) return true;
  return false;
}

// A copy of `text` in a fixed block of the global heap.
LPWSTR GlobalText(const std::u16string& text) {
  // The byte count includes the terminator, so the copy is null-terminated.
  const SIZE_T bytes = (text.size() + 1) * sizeof(WCHAR);
  auto* copy = static_cast<LPWSTR>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), bytes);
  return copy;
}

}  // namespace

HINTERNET WinHttpOpen(LPCWSTR agent, DWORD, LPCWSTR, LPCWSTR, DWORD) {
  auto session = std::make_unique<Session>();
  if (agent != nullptr) session->agent = agent;
  HINTERNET handle = session.get();
  std::lock_guard guard(g_sessionsLock);
  g_sessions.insert(std::move(session));
  return handle;
}

BOOL WinHttpCloseHandle(HINTERNET handle) {
  std::lock_guard guard(g_sessionsLock);
  for (auto session = g_sessions.begin(); session != g_sessions.end(); ++session) {
    if (session->get() != handle) continue;
    g_sessions.erase(session);
    return TRUE;
  }
  // Also reached by closing the same handle twice.
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

BOOL WinHttpGetProxyForUrl(HINTERNET session, LPCWSTR url, WINHTTP_AUTOPROXY_OPTIONS* options,
                           WINHTTP_PROXY_INFO* proxyInfo) {
  if (!IsSession(session)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (url == nullptr || options == nullptr || proxyInfo == nullptr ||
      (options->dwFlags & (WINHTTP_AUTOPROXY_AUTO_DETECT | WINHTTP_AUTOPROXY_CONFIG_URL)) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (*url == u'\0') {
    SetLastError(ERROR_WINHTTP_INVALID_URL);
    return FALSE;
  }
  plat::RecordAutoProxySearch(url);
  std::optional<std::u16string> answer;
  // The error reported depends on the last source tried: auto-detection alone reports detection
  // failure, and once the configuration-URL flag is set a failure reports a script download
  // failure, even when that URL is empty.
  DWORD failure = ERROR_WINHTTP_AUTODETECTION_FAILED;
  if ((options->dwFlags & WINHTTP_AUTOPROXY_AUTO_DETECT) != 0 && options->dwAutoDetectFlags != 0)
    answer = plat::AutoProxyAnswer(plat::kAutoDetectProxySource);
  if (!answer && (options->dwFlags & WINHTTP_AUTOPROXY_CONFIG_URL) != 0) {
    failure = ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT;
    if (options->lpszAutoConfigUrl != nullptr && *options->lpszAutoConfigUrl != u'\0')
      answer = plat::AutoProxyAnswer(options->lpszAutoConfigUrl);
  }
  if (!answer) {
    SetLastError(failure);
    return FALSE;
  }
  // An empty answer means a direct connection with a null proxy string; otherwise the proxy text
  // is returned as a GlobalAlloc copy.
  proxyInfo->dwAccessType = answer->empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY;
  proxyInfo->lpszProxy = answer->empty() ? nullptr : GlobalText(*answer);
  proxyInfo->lpszProxyBypass = nullptr;
  if (!answer->empty() && proxyInfo->lpszProxy == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return TRUE;
}
