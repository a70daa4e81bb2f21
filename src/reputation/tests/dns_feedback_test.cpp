#include "reputation/dns_feedback.h"


#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

TEST(DnsFeedback, TheThreadSubmitsForItsSerialInTheAnsiCodePage) {
  const std::size_t before = FeedBackDNSCacheSerials().size();
  auto serial = std::make_unique<std::u16string>(u"HW-\u00e91");
  HANDLE thread = CreateThread(nullptr, 0, &FeedBackDNSCacheThreadProc, serial.release(), 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, 20000), WAIT_OBJECT_0);
  CloseHandle(thread);
  const auto serials = FeedBackDNSCacheSerials();
  ASSERT_EQ(serials.size(), before + 1);
  EXPECT_EQ(serials.back(), std::string("HW-\xe9" "1"));  // Windows-1252
}

}  // namespace
