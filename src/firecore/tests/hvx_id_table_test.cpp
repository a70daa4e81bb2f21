/*
 * Checks the identifier table that maps each fixed index to a name, a uid text and a parsed uid,
 * and the status-name lookup. A fixture builds the table before each test and clears it after, so
 * every test starts from a full table. The tests check that entries sit at their index, that
 * out-of-range indexes give the null uid and no entry, and that uid-to-index and uid-to-entry
 * lookups find only exact table uids. They also check that clearing empties both lookups and that
 * rebuilding restores the same indexes.
 */
#include "firecore/fire_status.h"
#include "firecore/hvx_id_table.h"

#include <win32/text/utf.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>

namespace {

// StringFromGUID2 writes the braced form, which is 38 characters plus the terminator, so 40 fits.
// On failure it writes nothing and the zeroed buffer gives an empty string.
std::u16string Text(const GUID& guid) {
  WCHAR text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

class HvxIdTableTest : public ::testing::Test {
 protected:
  HvxIdTableTest() { BuildHvxIdTable(table_); }
  ~HvxIdTableTest() override { ClearHvxIdTable(table_); }

  HvxIdTable table_;
};

TEST_F(HvxIdTableTest, EntriesStandAtTheirIndexWithTheirNameAndUid) {
  // The table holds 82 entries, and that is the bound HVXID_COUNT gives the loops below.
  ASSERT_EQ(table_.size(), 82u);
  const struct {
    std::size_t index;
    std::u16string name;
    std::u16string uid;
  } cases[] = {
      {HVXID_POLICY_APPLICATION, u"HVXID_POLICY_APPLICATION", u"{50585450-0001-0000-0000-102030405060}"},
      {13, u"HVXID_ASK_POINTPRODUCT_KNOWNDOMAIN", u"{50585450-0001-0000-0013-102030405060}"},
      {24, u"HVXID_CHECK_TRUSTED_IPS", u"{50585450-0002-0000-0101-102030405060}"},
      {26, u"HVXID_CHECK_ICMPv6", u"{50585450-0002-0000-6002-102030405060}"},
      {55, u"HVXID_SOLVIQUE_CACHE_RULE", u"{50585450-0001-0008-0002-000000000000}"},
      {62, u"HVXID_NETWORK_APPLICATIONS_GROUP", u"{50585450-0002-0009-0001-000000000000}"},
      {63, u"HVXID_IDS_PLUGIN", u"{50585450-0003-FFFF-FFFF-102030405060}"},
      {71, u"HVXID_IDS_CVE_2006_1314", u"{50585450-0003-0000-000B-102030405060}"},
      {81, u"HVXID_IDS_CVE_2010_0020", u"{50585450-0003-0000-0015-102030405060}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(plat::Utf16ToUtf8(c.name));
    const HvxIdEntry* entry = table_.GetEntry(c.index);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->name, c.name);
    EXPECT_EQ(entry->guidText, c.uid);
    // GetUid returns a pointer, and its uid is checked through the same text form as the entry's
    // guidText.
    EXPECT_EQ(Text(*table_.GetUid(c.index)), c.uid);
  }
  // Ids 8 to 10 are not in the table: the uid after HVXID_IDS_IPSOURCEROUTE's (7) is 0x0B's.
  EXPECT_EQ(Text(*table_.GetUid(HVXID_IDS_CVE_2006_1314)), u"{50585450-0003-0000-000B-102030405060}");
  EXPECT_EQ(Text(*table_.GetUid(HVXID_IDS_IPSOURCEROUTE)), u"{50585450-0003-0000-0007-102030405060}");
}

// Out-of-range indexes, up to SIZE_MAX, give a pointer to the null uid rather than a null pointer,
// so dereferencing stays valid. GetEntry gives nullptr for them.
TEST_F(HvxIdTableTest, IndexesBeyondTheTableGiveTheNullUidNeverANeighbours) {
  for (const std::size_t index : {std::size_t{82}, std::size_t{83}, std::size_t{1000}, SIZE_MAX}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(*table_.GetUid(index), GUID_NULL);
    EXPECT_EQ(table_.GetEntry(index), nullptr);
  }
  // Index 81 still holds a real uid, so the boundary is exactly at 82.
  EXPECT_NE(*table_.GetUid(81), GUID_NULL);
}

// FindIndex and FindEntry match exact uids only: each table uid finds its own index and entry, and
// any other uid gives nullopt or nullptr.
TEST_F(HvxIdTableTest, EveryUidFindsItsOwnEntryAndDerivedUidsFindNone) {
  std::set<std::u16string> uids;
  for (std::size_t index = 0; index < HVXID_COUNT; ++index) {
    const GUID uid = *table_.GetUid(index);
    EXPECT_EQ(table_.FindIndex(uid), index) << index;
    EXPECT_EQ(table_.FindEntry(uid), table_.GetEntry(index)) << index;
    uids.insert(Text(uid));
  }
  // The set holding 82 texts shows that no two indexes share a uid.
  EXPECT_EQ(uids.size(), 82u) << "every uid is the table's once";

  // A process rule: the process group's uid with the process id as its first field; a cache
  // rule: the cache rule's uid with a counter in its last four bytes.
  GUID processRule = *table_.GetUid(HVXID_PROCESS_RULE_GROUP);
  processRule.Data1 = 4242;
  GUID cacheRule = *table_.GetUid(HVXID_SOLVIQUE_CACHE_RULE);
  const std::uint32_t counter = 1;
  std::memcpy(cacheRule.Data4 + 4, &counter, sizeof(counter));
  // The null uid is also found nowhere, even though out-of-range GetUid returns it.
  for (const GUID& derived : {processRule, cacheRule, GUID_NULL}) {
    SCOPED_TRACE(plat::Utf16ToUtf8(Text(derived)));
    EXPECT_EQ(table_.FindIndex(derived), std::nullopt);
    EXPECT_EQ(table_.FindEntry(derived), nullptr);
  }
}

// ClearHvxIdTable empties both the index lookup and the uid lookup; building again puts the same
// uid back at the same index.
TEST_F(HvxIdTableTest, ClearingEmptiesBothLookups) {
  const GUID policy = *table_.GetUid(HVXID_POLICY_NETWORK);
  ClearHvxIdTable(table_);
  EXPECT_EQ(table_.size(), 0u);
  EXPECT_EQ(*table_.GetUid(HVXID_POLICY_NETWORK), GUID_NULL);
  EXPECT_EQ(table_.FindEntry(policy), nullptr);
  BuildHvxIdTable(table_);
  EXPECT_EQ(table_.FindIndex(policy), HVXID_POLICY_NETWORK);
}

// An unparsable uid text is kept as given alongside the name, while the parsed uid stays null.
TEST(HvxIdEntry, AUidTextThatDoesNotParseLeavesTheNullUid) {
  const auto entry = MakeHvxIdEntry(u"HVXID_BROKEN", u"{not a uid}");
  EXPECT_EQ(entry->name, u"HVXID_BROKEN");
  EXPECT_EQ(entry->guidText, u"{not a uid}");
  EXPECT_EQ(entry->uid, GUID_NULL);
}

// Only the core's listed codes have names; 5, 0x80000000, 0x80000033 and 0xFFFFFFFF fall between
// or beyond them. FireStatusName returns a C string, hence the wrap before comparing.
TEST(FireStatusName, NamesTheCoresStatusesAndNothingElse) {
  const struct {
    FWSTATUS status;
    std::u16string name;
  } cases[] = {
      {0, u"FWSTATUS_SUCCESS"},
      {4, u"FWSTATUS_IGNORE"},
      {5, u"UNDOCUMENTED ERROR"},
      {0x80000000, u"UNDOCUMENTED ERROR"},
      {0x80000001, u"FWSTATUS_FAILURE"},
      {0x80000004, u"FWSTATUS_OBJECT_EXISTS"},
      {0x80000014, u"FWSTATUS_INVALID_POLICY_UID"},
      {0x80000026, u"FWSTATUS_INVALID_RULE_UID"},
      {0x80000032, u"FWSTATUS_INVALID_DATA_TYPE"},
      {0x80000033, u"UNDOCUMENTED ERROR"},
      {0xFFFFFFFF, u"UNDOCUMENTED ERROR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(std::u16string(FireStatusName(c.status)), c.name);
  }
}

}  // namespace
