// The byte form's reader never reads past its input, bounds every length and count, and
// stays failed once it failed.
#include <com/remoting/wire.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using plat::com::remoting::kMaxMessageBytes;
using plat::com::remoting::ReadPresence;
using plat::com::remoting::WireReader;
using plat::com::remoting::WireWriter;

// U16 follows the one-byte U8, so byte 1 is 0x34, the low byte of 0x1234. U32 starts at byte 3,
// whose low byte is 0xEF.
TEST(Wire, ValuesReadBackAsWrittenInLittleEndian) {
  WireWriter out;
  out.U8(0xAB);
  out.U16(0x1234);
  out.U32(0xDEADBEEF);
  out.U64(0x0102030405060708ull);
  const GUID guid{0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
  out.Guid(guid);
  const std::uint8_t bytes[] = {9, 8, 7};
  out.Bytes(bytes);
  out.Text(u"h\u00e9");
  EXPECT_EQ(out.Data()[1], 0x34);  // little-endian
  EXPECT_EQ(out.Data()[3], 0xEF);

  WireReader in(out.Data());
  std::uint8_t u8 = 0;
  std::uint16_t u16 = 0;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  GUID readGuid{};
  std::span<const std::uint8_t> readBytes;
  std::u16string text;
  // Reads in the same order as written. Done is true only when every byte has been used.
  EXPECT_TRUE(in.U8(u8) && in.U16(u16) && in.U32(u32) && in.U64(u64) && in.Guid(readGuid) && in.Bytes(readBytes) &&
              in.Text(text));
  EXPECT_TRUE(in.Done());
  EXPECT_EQ(u8, 0xAB);
  EXPECT_EQ(u16, 0x1234);
  EXPECT_EQ(u32, 0xDEADBEEFu);
  EXPECT_EQ(u64, 0x0102030405060708ull);
  EXPECT_EQ(readGuid, guid);
  EXPECT_EQ(std::vector<std::uint8_t>(readBytes.begin(), readBytes.end()), std::vector<std::uint8_t>({9, 8, 7}));
  EXPECT_EQ(text, u"h\u00e9");
}

TEST(Wire, ReadsBeyondTheInputOrTheirBoundsFailForGood) {
  // Builds inputs from 32-bit values, such as a length followed by filler.
  auto u32s = [](std::initializer_list<std::uint32_t> values) {
    WireWriter out;
    for (const std::uint32_t v : values) out.U32(v);
    return out.Data();
  };
  // Each case is built to fail. With {5,0}, a length of 5 finds only 4 bytes left. With {3,0} as
  // text, 3 characters need 6 bytes but 4 are left. With {3,0,0} as a count of 4-byte items, 12
  // bytes are needed but 8 are left.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> input;
    std::function<bool(WireReader&)> read;
  } cases[] = {
      {"a number cut short", {1, 2, 3}, [](WireReader& in) { std::uint32_t v; return in.U32(v); }},
      {"a GUID cut short", std::vector<std::uint8_t>(15), [](WireReader& in) { GUID g; return in.Guid(g); }},
      {"bytes longer than what is left", u32s({5, 0}),
       [](WireReader& in) { std::span<const std::uint8_t> b; return in.Bytes(b); }},
      {"bytes longer than the caller allows", u32s({4, 0}),
       [](WireReader& in) { std::span<const std::uint8_t> b; return in.Bytes(b, 3); }},
      {"a length beyond a message", u32s({0xFFFFFFFF}),
       [](WireReader& in) { std::span<const std::uint8_t> b; return in.Bytes(b); }},
      {"text longer than what is left", u32s({3, 0}), [](WireReader& in) { std::u16string t; return in.Text(t); }},
      {"text longer than the caller allows", u32s({2, 0}),
       [](WireReader& in) { std::u16string t; return in.Text(t, 1); }},
      {"a count whose items cannot fit", u32s({3, 0, 0}),
       [](WireReader& in) { std::uint32_t c; return in.Count(c, 4); }},
      {"a count of 4 G", u32s({0xFFFFFFFF}), [](WireReader& in) { std::uint32_t c; return in.Count(c, 1); }},
      {"raw bytes beyond the input", {1}, [](WireReader& in) { std::span<const std::uint8_t> b; return in.Raw(b, 2); }},
      {"raw bytes beyond a message", {1},
       [](WireReader& in) { std::span<const std::uint8_t> b; return in.Raw(b, kMaxMessageBytes + 1); }},
      {"a presence byte that is neither 0 nor 1", {2, 0}, [](WireReader& in) { bool p; return ReadPresence(in, p); }},
  };
  // After a failure the reader reports not Ok and nothing Left. Later reads fail even where input
  // remains, and Done stays false.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WireReader in(c.input);
    EXPECT_FALSE(c.read(in));
    EXPECT_FALSE(in.Ok());
    EXPECT_EQ(in.Left(), 0u);
    std::uint8_t next = 0;
    EXPECT_FALSE(in.U8(next));  // sticky, even where bytes are left
    EXPECT_FALSE(in.Done());
  }
}

// A count of 2 items of at least 4 bytes fits the 8 bytes that follow it. Only the count is
// consumed. A manual Fail then poisons the reader like a failed read.
TEST(Wire, CountsThatFitAreGivenAndAFailMarkSticks) {
  WireWriter out;
  out.U32(2);
  out.U32(7);
  out.U32(8);
  WireReader in(out.Data());
  std::uint32_t count = 0;
  ASSERT_TRUE(in.Count(count, 4));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(in.Left(), 8u);
  in.Fail();
  std::uint32_t value = 0;
  EXPECT_FALSE(in.U32(value));
  EXPECT_FALSE(in.Done());
}

}  // namespace
