/*
 * Checks the DNS client's cache table. DnsGetCacheDataTable, looked up in the loaded dnsapi.dll,
 * must list what WriteDnsCacheTable stored, in order and with the names' case kept, and must list
 * nothing when there is no table. Read walks the returned singly linked list and frees each name
 * and node with the library's DnsFree. A second test feeds raw text to the parser that turns cache
 * lines into name and type pairs.
 */
#include <windows.h>

#include <gtest/gtest.h>
#include <ptxtest/machine_test.h>
#include <ptxtest/name_tables.h>
#include <win32/system/dns_cache.h>

#include <string>
#include <utility>
#include <vector>

#include "system/dns_cache_table.h"

namespace {

using DnsCacheTable = ptxtest::MachineTest;

std::vector<std::pair<std::u16string, unsigned>> Read(DnsGetCacheDataTableFunction table, decltype(&DnsFree) free) {
  std::vector<std::pair<std::u16string, unsigned>> read;
  PDNS_CACHE_ENTRY entries = nullptr;
  // On failure no list is returned and the out-pointer must stay null; an empty result then stands
  // for "no table".
  if (!table(&entries)) {
    EXPECT_EQ(entries, nullptr);
    return read;
  }
  while (entries != nullptr) {
    // The next pointer is saved first, because it lives inside the node that is about to be freed.
    const PDNS_CACHE_ENTRY next = entries->pNext;
    read.emplace_back(entries->pszName, entries->wType);
    free(entries->pszName, DnsFreeFlat);
    free(entries, DnsFreeFlat);
    entries = next;
  }
  return read;
}

TEST_F(DnsCacheTable, TheLoadedDnsClientGivesTheMachinesTableAsAList) {
  const HMODULE dnsapi = GetModuleHandleW(u"dnsapi.dll");
  ASSERT_NE(dnsapi, nullptr);
  const auto table = reinterpret_cast<DnsGetCacheDataTableFunction>(GetProcAddress(dnsapi, "DnsGetCacheDataTable"));
  const auto free = reinterpret_cast<decltype(&DnsFree)>(GetProcAddress(dnsapi, "DnsFree"));
  ASSERT_NE(table, nullptr);
  ASSERT_NE(free, nullptr);

  EXPECT_TRUE(Read(table, free).empty());  // no table yet
  ptxtest::WriteDnsCacheTable({{"one.test", 1}, {"Two.Test", 28}, {"three.test", 5}});
  EXPECT_EQ(Read(table, free), (std::vector<std::pair<std::u16string, unsigned>>{
                                   {u"one.test", 1}, {u"Two.Test", 28}, {u"three.test", 5}}));
  ptxtest::WriteDnsCacheTable({});
  EXPECT_TRUE(Read(table, free).empty());
  // A null out-pointer makes the call fail.
  EXPECT_FALSE(DnsGetCacheDataTable(nullptr));
}

TEST(DnsCacheText, LinesWithoutANameAndANumericTypeAreSkipped) {
  // Only a, b and g are kept: c has no type, d and f have non-numeric types, and 65536 is above
  // 65535. CR LF endings, blank lines, tabs and extra spaces are all accepted.
  const auto lines = plat::detail::ParseDnsCacheText(
      "a.test 1\r\n\n  b.test\t28  \nc.test\nd.test x\ne.test 65536\nf.test 1x\ng.test 65535");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].name, "a.test");
  EXPECT_EQ(lines[0].type, 1);
  EXPECT_EQ(lines[1].name, "b.test");
  EXPECT_EQ(lines[1].type, 28);
  EXPECT_EQ(lines[2].name, "g.test");
  EXPECT_EQ(lines[2].type, 65535);
}

}  // namespace
