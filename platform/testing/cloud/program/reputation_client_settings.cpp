/*
 * Writes the registry values that point the reputation client at the double, and later removes the
 * proxy value. Key wraps an HKLM key in the 64-bit view. WriteReputationClientSettings writes the
 * server name, then the enciphered authority, then the proxy, stopping at the first failure with a
 * message and leaving values already written in place. RemoveProxySetting deletes the proxy only
 * while it still names the given port.
 */
#include "reputation_client_settings.h"

#include "registry_blob.h"

#include <win32/text/utf.h>
#include <windows.h>

#include <vector>

namespace loopbackcloud {
namespace {

constexpr char16_t kProductKey[] = u"SOFTWARE\\Halvex\\PTX";
constexpr char16_t kUpdaterProxyKey[] = u"Software\\Halvex\\Vesc\\Update\\WinHTTP";
constexpr char16_t kProxyValue[] = u"ProxyServerList";

// An open key of HKLM's 64-bit view, closed when it goes.
class Key {
 public:
  // KEY_WOW64_64KEY selects the 64-bit view whichever way the program is built; with create set,
  // an existing key is opened and a missing one is made.
  Key(const char16_t* path, REGSAM access, bool create) {
    status_ = create ? RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, access | KEY_WOW64_64KEY, nullptr,
                                       &key_, nullptr)
                     : RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, access | KEY_WOW64_64KEY, &key_);
  }
  // The handle is closed only when the open succeeded, because key_ is meaningless otherwise.
  ~Key() {
    if (status_ == ERROR_SUCCESS) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  LSTATUS status() const { return status_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
  LSTATUS status_ = ERROR_INVALID_HANDLE;
};

std::u16string Text(std::string_view text) { return plat::Utf8ToUtf16(text); }

// The size in bytes includes the terminator, so "abc" is stored as 8 bytes.
LSTATUS SetText(HKEY key, const char16_t* name, const std::u16string& text) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

// Gives messages such as "writing SqServer: error 5".
std::string Failure(const char* what, LSTATUS status) {
  return std::string(what) + ": error " + std::to_string(status);
}

}  // namespace

std::string WriteReputationClientSettings(const ReputationClientSettings& settings) {
  const Key product(kProductKey, KEY_SET_VALUE, true);
  if (product.status() != ERROR_SUCCESS) return Failure("opening HKLM SOFTWARE\\Halvex\\PTX", product.status());
  if (const LSTATUS status = SetText(product.get(), u"SqServer", Text(settings.server)); status != ERROR_SUCCESS)
    return Failure("writing SqServer", status);
  // A string value of the registry functions' ANSI form: the text and its terminator.
  std::string authority = settings.authority;
  // The NUL becomes part of the enciphered text, so a 1000-character PEM gives a 1001-byte body
  // and a 1033-byte blob.
  authority.push_back('\0');
  const std::vector<std::uint8_t> blob = EncipheredRegistryValue(REG_SZ, authority);
  if (const LSTATUS status =
          RegSetValueExW(product.get(), u"SqClientCA", 0, REG_BINARY, blob.data(), static_cast<DWORD>(blob.size()));
      status != ERROR_SUCCESS)
    return Failure("writing SqClientCA", status);
  const Key updater(kUpdaterProxyKey, KEY_SET_VALUE, true);
  if (updater.status() != ERROR_SUCCESS) return Failure("opening the updater's WinHTTP key", updater.status());
  if (const LSTATUS status = SetText(updater.get(), kProxyValue, Text("127.0.0.1:" + std::to_string(settings.proxyPort)));
      status != ERROR_SUCCESS)
    return Failure("writing ProxyServerList", status);
  return {};
}

void RemoveProxySetting(std::uint16_t proxyPort) {
  const Key updater(kUpdaterProxyKey, KEY_QUERY_VALUE | KEY_SET_VALUE, false);
  if (updater.status() != ERROR_SUCCESS) return;
  WCHAR value[64] = {};
  DWORD size = sizeof value;
  DWORD type = 0;
  if (RegQueryValueExW(updater.get(), kProxyValue, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ)
    return;
  // The size is in bytes, so it is halved; the stored terminator is then trimmed off before the
  // comparison.
  std::u16string named(value, size / sizeof(WCHAR));
  while (!named.empty() && named.back() == u'\0') named.pop_back();
  if (named == Text("127.0.0.1:" + std::to_string(proxyPort))) RegDeleteValueW(updater.get(), kProxyValue);
}

}  // namespace loopbackcloud
