/*
 * Checks that wide and narrow debug text both reach an installed sink, that a null string adds
 * nothing, and that restoring the previous sink ends the capture.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DebugOutput, TextReachesTheInstalledSink) {
  std::u16string seen;
  const auto previous = plat::SetDebugOutputSink([&](std::u16string_view text) { seen += text; });
  OutputDebugStringW(u"wide|");
  OutputDebugStringA("caf\xe9 \x80");
  OutputDebugStringW(nullptr);
  plat::SetDebugOutputSink(previous);
  OutputDebugStringW(u"after");
  EXPECT_EQ(seen, u"wide|caf\u00e9 \u20ac");
}

}  // namespace
