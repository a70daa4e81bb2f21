// The HTTP proxy of the suite's updater, from its WinHTTP settings: automatic detection
// or a configuration script when they are set, else the explicit proxy list.
#include "reputation/solvique.h"
#include "reputation/solvique_proxy_list.h"

#include "shared/logging/check_ret.h"
#include "shared/logging/logging.h"

#include <win32/text/codepage.h>
#include <win32/kernel/global_memory.h>
#include <winhttp.h>
#include <winreg.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

constexpr WCHAR kSource[] = u"Solvique";
constexpr WCHAR kFunction[] = u"CSolvique::GetProxyInfo";
// The updater's WinHTTP settings are read from this key under HKEY_LOCAL_MACHINE; when it cannot
// be opened, no proxy is reported.
constexpr WCHAR kSettingsKey[] = u"Software\\Halvex\\Vesc\\Update\\WinHTTP";

// Only space characters are trimmed, not tabs. For example, "  a b " becomes "a b", and a value
// made only of spaces becomes empty.
std::u16string TrimSpaces(std::u16string text) {
  const std::size_t first = text.find_first_not_of(u' ');
  if (first == std::u16string::npos) return {};
  const std::size_t last = text.find_last_not_of(u' ');
  return text.substr(first, last - first + 1);
}

// Only ASCII A–Z are folded. Other characters pass through unchanged.
std::u16string Lower(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return text;
}

// A string value, trimmed; empty when missing or of another type.
std::u16string ReadText(HKEY key, LPCWSTR name) {
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ) || size == 0)
    return {};
  // The buffer gets one extra zeroed character, so a value stored without its terminating null
  // still ends in one. For example, a size of 7 bytes gives 3 + 1 = 4 characters.
  std::vector<WCHAR> buffer(size / sizeof(WCHAR) + 1, u'\0');
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS)
    return {};
  return TrimSpaces(std::u16string(buffer.data()));
}

DWORD ReadNumber(HKEY key, LPCWSTR name) {
  DWORD type = 0;
  DWORD value = 0;
  // Anything other than a REG_DWORD, or a missing value, reads as 0, which the caller treats as
  // automatic detection being off.
  DWORD size = sizeof value;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD)
    return 0;
  return value;
}

struct KeyClose {
  void operator()(HKEY key) const { RegCloseKey(key); }
};

struct InternetClose {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};

// The proxy list that detection or the configuration script gives for `target` (empty
// when the request fails); nothing when no session could be opened.
std::optional<std::u16string> DetectProxy(const std::u16string& target, bool autoDetect,
                                          const std::u16string& scriptUrl) {
  // A session that cannot be opened is the only case that returns nothing. The caller then gives
  // up instead of falling back to the explicit list.
  const std::unique_ptr<void, InternetClose> session(
      WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (session == nullptr) {
    CheckRet_Write(CheckRetFalsePrefix());
    return std::nullopt;
  }
  WINHTTP_AUTOPROXY_OPTIONS options{};
  options.dwFlags = (autoDetect ? WINHTTP_AUTOPROXY_AUTO_DETECT : 0) | (scriptUrl.empty() ? 0 : WINHTTP_AUTOPROXY_CONFIG_URL);
  // Both sources can be asked in one request: DHCP and DNS detection plus the configuration
  // script.
  options.dwAutoDetectFlags = autoDetect ? WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A : 0;
  options.lpszAutoConfigUrl = scriptUrl.c_str();
  WINHTTP_PROXY_INFO info{};
  std::u16string list;
  if (WinHttpGetProxyForUrl(session.get(), target.c_str(), &options, &info) && info.lpszProxy != nullptr)
    list = info.lpszProxy;
  // Both strings are freed whether the request succeeded or not, because the request may fill them
  // either way.
  if (info.lpszProxy != nullptr) GlobalFree(info.lpszProxy);
  if (info.lpszProxyBypass != nullptr) GlobalFree(info.lpszProxyBypass);
  return list;
}

}  // namespace

BOOL CSolvique::GetProxyInfo(LPCSTR lookupHost, std::u16string& proxyHost, USHORT& proxyPort) {
  ETW_LOG(1, kSource, kFunction, u"Sq: trying to set proxy information");
  std::u16string target = Lower(plat::MultiByteToWide(lookupHost != nullptr ? lookupHost : ""));
  if (!target.starts_with(u"http")) target = u"http://" + target;

  HKEY opened = nullptr;
  const LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &opened);
  if (status != ERROR_SUCCESS) {
    CheckRet_Write(CheckRetWinErrorPrefix(static_cast<DWORD>(status)));
    return FALSE;
  }
  const std::unique_ptr<std::remove_pointer_t<HKEY>, KeyClose> key(opened);
  const std::u16string scriptUrl = ReadText(key.get(), u"AutoConfigUrl");
  const bool autoDetect = ReadNumber(key.get(), u"AutoDetectProxySettings") != 0;

  std::u16string list;
  // A detection request that fails gives an empty list. That empty list falls through to
  // ProxyServerList below.
  if (autoDetect || !scriptUrl.empty()) {
    std::optional<std::u16string> detected = DetectProxy(target, autoDetect, scriptUrl);
    if (!detected) return FALSE;
    list = *detected;
  }
  if (list.empty()) list = ReadText(key.get(), u"ProxyServerList");
  if (list.empty()) {
    ETW_LOG(1, kSource, kFunction, u"didn't get proxy server list");
    return FALSE;
  }
  ETW_LOG(1, kSource, kFunction, u"proxyserverlist= %s", list);
  // The list is lower-cased here, as ParseProxyList expects.
  switch (ParseProxyList(Lower(list), proxyHost, proxyPort)) {
    case ProxyListResult::kTaken:
      return TRUE;
    case ProxyListResult::kNoHttpEntry:
      ETW_LOG(1, kSource, kFunction, u"didn't get http proxy server");
      return FALSE;
    // An entry without a host or with a bad port shares the final log line.
    case ProxyListResult::kNotCorrect:
      break;
  }
  ETW_LOG(1, kSource, kFunction, u"proxy setting is not correct");
  return FALSE;
}
