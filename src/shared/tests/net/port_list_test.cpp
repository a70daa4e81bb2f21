#include "shared/net/port_list.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

TEST(PortRanges, TextsParseAndFormatBack) {
  const struct {
    std::u16string text;
    std::u16string formatted;
  } cases[] = {
      {u"80,8000-8080", u"80,8000-8080"},
      {u"80,443,80", u"80,443"},          // the same port twice keeps one entry
      {u",,22,,", u"22"},                  // empty tokens are skipped
      {u" 21 , +25", u"21,25"},            // blanks before a number and a sign are read
      {u"80x,1-2-3", u"80,1-2"},           // a number ends at the first other character
      {u"5-", u"5"},                       // a trailing dash makes no range
      {u"9000-8000", u"9000-8000"},        // low above high is kept
      {u"0-65535", u"0-65535"},
      {u"70000", u""},                     // above the highest port
      {u"65536,1-65536", u""},
      {u"4294967376", u""},                // 2^32 + 80 is no port, however it is cut
      {u"-5,-5-10", u""},                  // negative numbers
      {u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    CPortList list;
    list.Add(MakePortRange(1, 1));  // parsing replaces what was there
    ParsePortRanges(c.text, list);
    std::u16string text = u"old";
    FormatPortRanges(text, list);
    EXPECT_EQ(text, c.formatted);
  }
}

TEST(PortRanges, PackingPutsTheLowPortInTheLowHalf) {
  CPortList list;
  ParsePortRanges(u"80,8000-8080", list);
  EXPECT_EQ(list.Ranges(), (std::vector<DWORD>{0x00500050, 0x1F901F40}));
  EXPECT_EQ(kFullPortRange, 0xFFFF0000u);
}

TEST(PortList, AddsEachRangeOnceAndCanSkipTheFullRange) {
  CPortList list;
  EXPECT_FALSE(list.Add(kFullPortRange, true));
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_TRUE(list.Add(MakePortRange(25, 25), true));
  EXPECT_FALSE(list.Add(MakePortRange(25, 25)));
  EXPECT_TRUE(list.Add(kFullPortRange));
  std::u16string text;
  FormatPortRanges(text, list);
  EXPECT_EQ(text, u"25,0-65535");

  CPortList other;
  other.Add(MakePortRange(110, 110));
  other.Add(kFullPortRange);
  other.Add(MakePortRange(20, 21));
  list.AddAll(other);
  FormatPortRanges(text, list);
  EXPECT_EQ(text, u"25,0-65535,110,20-21");
}

}  // namespace

// Port texts come from settings files: every port twice over must neither lose a range
// nor take time that grows with the square of the list.
TEST(PortList, ALongListKeepsEachRangeOnceInOrder) {
  std::u16string text;
  for (int round = 0; round < 2; ++round)
    for (int port = 0; port <= 0xFFFF; ++port) {
      const std::string digits = std::to_string(port) + ",";
      text.append(digits.begin(), digits.end());
    }
  CPortList list;
  ParsePortRanges(text, list);
  ASSERT_EQ(list.Ranges().size(), 0x10000u);
  EXPECT_EQ(list.Ranges().front(), MakePortRange(0, 0));
  EXPECT_EQ(list.Ranges().back(), MakePortRange(0xFFFF, 0xFFFF));

  // A copy goes on refusing what it holds; so does a list emptied and filled again.
  CPortList copy = list;
  EXPECT_FALSE(copy.Add(MakePortRange(4000, 4000)));
  EXPECT_TRUE(copy.Add(MakePortRange(1, 2)));
  list.RemoveAll();
  EXPECT_TRUE(list.Add(MakePortRange(4000, 4000)));
  EXPECT_FALSE(list.Add(MakePortRange(4000, 4000)));
}
