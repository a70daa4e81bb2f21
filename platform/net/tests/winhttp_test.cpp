/*
 * Tests WinHTTP proxy resolution and handle lifetime against the machine's table of auto-proxy
 * answers. plat::SetAutoProxyAnswer maps a script URL, or the auto-detection source, to a proxy
 * list. Ask resolves one fixed URL through the session the fixture opens and reduces the outcome
 * to the proxy list or an "error <n>" text, so each case is a single string comparison.
 */
#include <winhttp.h>

#include <net/auto_proxy.h>
#include <ptxtest/machine_test.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

class WinHttpProxy : public ptxtest::MachineTest {
 protected:
  WinHttpProxy() : session_(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, nullptr, nullptr, 0)) {}
  ~WinHttpProxy() override { WinHttpCloseHandle(session_); }

  // The proxy list, or the error text "error <n>".
  std::u16string Ask(DWORD flags, LPCWSTR script) {
    WINHTTP_AUTOPROXY_OPTIONS options{};
    options.dwFlags = flags;
    // Auto-detect flags are filled in only when detection is requested; otherwise they stay 0.
    options.dwAutoDetectFlags = (flags & WINHTTP_AUTOPROXY_AUTO_DETECT) != 0 ? 3 : 0;
    options.lpszAutoConfigUrl = script;
    WINHTTP_PROXY_INFO info{};
    if (!WinHttpGetProxyForUrl(session_, u"http://rep.example", &options, &info))
      return u"error " + std::u16string(plat::FormatW(u"%u", GetLastError()));
    std::u16string list = info.lpszProxy != nullptr ? info.lpszProxy : u"";
    EXPECT_EQ(info.dwAccessType, static_cast<DWORD>(WINHTTP_ACCESS_TYPE_NAMED_PROXY));
    // The proxy text is copied into list before it is freed. GlobalFree gives null on success,
    // which is what the check expects.
    EXPECT_EQ(GlobalFree(info.lpszProxy), nullptr);
    return list;
  }

  HINTERNET session_;
};

TEST_F(WinHttpProxy, DetectionAndScriptsAnswerFromTheMachinesTable) {
  plat::SetAutoProxyAnswer(u"http://wpad.test/a.pac", u"script:3128");
  // Only a.pac has an answer here. Detection alone and the unknown b.pac script both fail, while
  // a.pac, alone or alongside detection, gives the script's list.
  EXPECT_EQ(Ask(WINHTTP_AUTOPROXY_AUTO_DETECT, nullptr), u"error 12180");
  EXPECT_EQ(Ask(WINHTTP_AUTOPROXY_CONFIG_URL, u"http://wpad.test/b.pac"), u"error 12167");
  EXPECT_EQ(Ask(WINHTTP_AUTOPROXY_CONFIG_URL, u"http://wpad.test/a.pac"), u"script:3128");
  EXPECT_EQ(Ask(WINHTTP_AUTOPROXY_AUTO_DETECT | WINHTTP_AUTOPROXY_CONFIG_URL, u"http://wpad.test/a.pac"),
            u"script:3128");
  plat::SetAutoProxyAnswer(plat::kAutoDetectProxySource, u"detected:80");
  // Once detection has an answer of its own, it takes precedence over the script when both flags
  // are set.
  EXPECT_EQ(Ask(WINHTTP_AUTOPROXY_AUTO_DETECT | WINHTTP_AUTOPROXY_CONFIG_URL, u"http://wpad.test/a.pac"),
            u"detected:80")
      << "detection first";
  plat::SetAutoProxyAnswer(plat::kAutoDetectProxySource, std::nullopt);
  // Clearing the detection answer with std::nullopt brings back the earlier detection failure.
  EXPECT_EQ(Ask(WINHTTP_AUTOPROXY_AUTO_DETECT, nullptr), u"error 12180");
  // A request with no flags at all is refused before any lookup.
  EXPECT_EQ(Ask(0, nullptr), u"error 87");
}

TEST_F(WinHttpProxy, AClosedSessionIsNoLongerAHandle) {
  HINTERNET session = WinHttpOpen(u"agent", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, nullptr, nullptr, 0);
  ASSERT_NE(session, nullptr);
  EXPECT_TRUE(WinHttpCloseHandle(session));
  // A second close of the same handle fails with ERROR_INVALID_HANDLE, and WinHttpGetProxyForUrl
  // refuses the closed handle too.
  EXPECT_FALSE(WinHttpCloseHandle(session));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  WINHTTP_AUTOPROXY_OPTIONS options{WINHTTP_AUTOPROXY_AUTO_DETECT, 3, nullptr, nullptr, 0, FALSE};
  WINHTTP_PROXY_INFO info{};
  EXPECT_FALSE(WinHttpGetProxyForUrl(session, u"http://x", &options, &info));
}

}  // namespace
