// The suite updater's proxy: the proxy list's rules, and detection or a configuration
// script taking precedence over the explicit list.
#include "reputation/solvique.h"
#include "reputation/solvique_proxy_list.h"

#include <net/auto_proxy.h>
#include <ptxtest/machine_test.h>
#include <win32/text/utf.h>
#include <winreg.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Each case of the proxy test deletes this key under HKEY_LOCAL_MACHINE and `Set` rewrites it, so
// no value from an earlier case reaches a later one.
constexpr WCHAR kKey[] = u"Software\\Halvex\\Vesc\\Update\\WinHTTP";

// One registry setup and what `GetProxyInfo` must answer for it. `host` and `port` are checked
// only when `found` is true, and `asked` only when it is not null. `lookupHost` is mixed case by
// default, so the lowercasing of the address handed to detection is always exercised.
struct ProxyCase {
  const char* name;
  const char16_t* list;  // ProxyServerList, null: not set
  const char16_t* scriptUrl;
  DWORD autoDetect;
  bool found;
  const char16_t* host;
  USHORT port;
  const char* lookupHost = "Rep.Cloud.Example";
  const char16_t* asked = nullptr;  // the address detection or the script is asked for, when checked
};

class SolviqueProxy : public ptxtest::MachineTest {
 protected:
  // A null string leaves its value unwritten, which is how the "Unset" case differs from "Empty".
  // `AutoDetectProxySettings` is written every time, and 0 turns detection off.
  void Set(const ProxyCase& c) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
    const auto text = [&](LPCWSTR name, const char16_t* value) {
      // The size counts the terminating null: "p:8080" is 6 characters, so (6 + 1) * 2 = 14 bytes.
      if (value != nullptr)
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                       static_cast<DWORD>((std::u16string(value).size() + 1) * sizeof(WCHAR)));
    };
    text(u"ProxyServerList", c.list);
    text(u"AutoConfigUrl", c.scriptUrl);
    RegSetValueExW(key, u"AutoDetectProxySettings", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&c.autoDetect),
                   sizeof c.autoDetect);
    RegCloseKey(key);
  }
};

TEST_F(SolviqueProxy, TheProxyComesFromDetectionTheScriptOrTheList) {
  // Only these two sources have answers, so any other script URL, such as nowhere.test, fails and
  // leaves the explicit list to decide.
  plat::SetAutoProxyAnswer(plat::kAutoDetectProxySource, u"detected:8000");
  plat::SetAutoProxyAnswer(u"http://wpad.test/proxy.pac", u"PROXY-FROM-SCRIPT:3128;other:1");
  const ProxyCase cases[] = {
      {"HostAndPort", u"p:8080", nullptr, 0, true, u"p", 8080},
      {"SecondEntryByScheme", u"ftp=f:21;http=h:3128", nullptr, 0, true, u"h", 3128},
      {"LaterEntriesCutAtSemicolons", u"ftp=f:21;socks=s:1080;http=h:3128", nullptr, 0, true, u"h", 3128},
      {"SchemeContainingHttp", u"https://h", nullptr, 0, true, u"h", 80},
      {"NoPortIs80", u"  Proxy.Example  ", nullptr, 0, true, u"proxy.example", 80},
      {"PortZero", u"h:0", nullptr, 0, false, nullptr, 0},
      {"PortTooLarge", u"h:70000", nullptr, 0, false, nullptr, 0},
      {"NoHost", u":8080", nullptr, 0, false, nullptr, 0},
      {"OnlyOtherSchemes", u"ftp=f:21 socks=s:1080", nullptr, 0, false, nullptr, 0},
      {"Empty", u"", nullptr, 0, false, nullptr, 0},
      {"Unset", nullptr, nullptr, 0, false, nullptr, 0},
      {"DetectionBeforeTheList", u"p:8080", nullptr, 1, true, u"detected", 8000},
      {"TheScriptBeforeTheList", u"p:8080", u" http://wpad.test/proxy.pac ", 0, true, u"proxy-from-script", 3128},
      {"AFailedScriptLeavesTheList", u"p:8080", u"http://nowhere.test/x.pac", 0, true, u"p", 8080},
      {"TheLookUpHostIsAskedForLowerCasedAfterHttp", nullptr, nullptr, 1, true, u"detected", 8000,
       "Rep.Cloud.Example", u"http://rep.cloud.example"},
      {"ALookUpHostBeginningWithHttpIsAskedForAsItIs", nullptr, nullptr, 1, true, u"detected", 8000,
       "HTTPS://Rep.Cloud.Example/Rate", u"https://rep.cloud.example/rate"},
  };
  for (const ProxyCase& c : cases) {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kKey);
    Set(c);
    std::u16string host;
    USHORT port = 0;
    EXPECT_EQ(CSolvique::GetProxyInfo(c.lookupHost, host, port) != FALSE, c.found) << c.name;
    if (c.asked != nullptr) {
      EXPECT_EQ(plat::LastAutoProxySearch(), c.asked) << c.name;
    }
    if (c.found) {
      EXPECT_EQ(host, c.host) << c.name;
      EXPECT_EQ(port, c.port) << c.name;
    }
  }
}

// This test writes no key, so the missing key alone must give false.
TEST_F(SolviqueProxy, WithoutTheSettingsKeyThereIsNoProxy) {
  std::u16string host;
  USHORT port = 0;
  EXPECT_FALSE(CSolvique::GetProxyInfo("rep.cloud.example", host, port));
}

// In "ftp=f:21;socks=s:1#http=h:81" the first entry ends at ';'. The socks entry then ends at '#',
// which leaves "http=h:81" to be taken.
TEST(ProxyList, EntriesAfterTheFirstAlsoEndAtPercentAndHash) {
  std::u16string host;
  USHORT port = 0;
  EXPECT_EQ(ParseProxyList(u"ftp=f:21;socks=s:1#http=h:81", host, port), ProxyListResult::kTaken);
  EXPECT_EQ(host, u"h");
  EXPECT_EQ(port, 81);
  // Here '%' does not end the first entry, so the whole string is one ftp entry and no http entry
  // is found.
  EXPECT_EQ(ParseProxyList(u"ftp=f:21%http=h:82", host, port), ProxyListResult::kNoHttpEntry)
      << "the first entry ends only at a space or ';'";
  // A port far beyond 65535 is rejected as not correct rather than wrapped.
  EXPECT_EQ(ParseProxyList(u"h:99999999999999", host, port), ProxyListResult::kNotCorrect);
}

}  // namespace
