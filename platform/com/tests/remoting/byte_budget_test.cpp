// The caps on the bytes held for peers: a connection's budget inside the whole it is part
// of takes bytes up to its cap and the whole's, to the last byte, and refuses one more
// without keeping any of it.
#include "remoting/byte_budget.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

using plat::com::remoting::ByteBudget;

TEST(ByteBudget, TakesBytesUpToEachCapAndRefusesOneMore) {
  enum Refused { kNone, kConnection, kWhole };
  struct Case {
    const char* what;
    std::size_t connectionCap;
    std::size_t wholeCap;
    std::size_t before;  // taken first, through the connection
    std::size_t bytes;
    Refused refused;
  };
  const Case cases[] = {
      {"bytes that fill the connection's cap exactly", 100, 1000, 60, 40, kNone},
      {"one byte past the connection's cap", 100, 1000, 60, 41, kConnection},
      {"bytes that fill the whole exactly", 1000, 100, 60, 40, kNone},
      {"one byte past the whole", 1000, 100, 60, 41, kWhole},
      {"the whole cap at once", 1000, 100, 0, 100, kNone},
      {"more than the cap at once", 100, 1000, 0, 101, kConnection},
      {"nothing, when full", 100, 1000, 100, 0, kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ByteBudget whole(c.wholeCap);
    ByteBudget connection(c.connectionCap, &whole);
    ASSERT_TRUE(connection.Take(c.before));
    const ByteBudget* refusing = connection.Refusing(c.bytes);
    const ByteBudget* expected = c.refused == kConnection ? &connection : c.refused == kWhole ? &whole : nullptr;
    EXPECT_EQ(refusing, expected);
    const std::size_t held = c.before + (c.refused == kNone ? c.bytes : 0);
    EXPECT_EQ(connection.Held(), held) << "a refused take keeps nothing";
    EXPECT_EQ(whole.Held(), held);
    connection.Give(connection.Held());
    EXPECT_EQ(whole.Held(), 0u) << "what the connection gives back leaves the whole";
  }
}

}  // namespace
