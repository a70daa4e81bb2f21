// The rule items: program rules, IP rules, intrusion-detection rules, system-service
// rules and their port ranges, each over one record of the root's settings copy.
#include "ptxapi/collections/rule_collections.h"
#include "ptxapi/tests/api_fixture.h"
#include "shared/tests/logging/log_capture.h"

#include <win32/files/machine.h>
#include <win32/files/path.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace api_test;

// Gateway address shared by IP rules 0, 1 and 2 of the fixture. Rule 4 names a different gateway,
// and rules 3 and 5 name none, so the tests can tell "same gateway" from "no gateway" and "other
// gateway".
constexpr char16_t kGateway[] = u"001122334455";

// The automation date of a calendar moment, as the platform converts it.
DATE DateOf(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
  // The field order is year, month, day of week, day and so on. The day of week is left 0 because
  // the conversion does not read it.
  SYSTEMTIME time{year, month, 0, day, hour, minute, second, 0};
  DATE date = 0;
  // EXPECT rather than ASSERT, since a fatal gtest assertion cannot return a value from this
  // function. On failure, 0 is returned.
  EXPECT_TRUE(SystemTimeToVariantTime(&time, &date));
  return date;
}

ULONGLONG FileTimeOf(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
  SYSTEMTIME time{year, month, 0, day, hour, minute, second, 0};
  FILETIME file{};
  EXPECT_TRUE(SystemTimeToFileTime(&time, &file));
  // Joins the two 32-bit halves into one 64-bit count of 100 ns ticks, the form the settings store
  // expirations in.
  return static_cast<ULONGLONG>(file.dwHighDateTime) << 32 | file.dwLowDateTime;
}

// Each test gets fresh settings in the service and a new root that copies them. There are two
// program rules (one hashed, one with no md5 attribute), six IP rules and one system service whose
// TCP inbound ports split into two ranges.
class RuleItems : public ApiTest {
 protected:
  RuleItems() {
    // The expiration goes into the XML as the decimal text of a file time, so rule 5 reads back as
    // 2030-01-02 03:04:05.
    const std::u16string expiring = plat::Utf8ToUtf16(std::to_string(FileTimeOf(2030, 1, 2, 3, 4, 5)));
    // The settings must be in the service before NewRoot, because the root copies them when it is
    // made.
    service().PutSettings(SettingsXml(
        u"",
        u"<app path=\"C:\\Programs\\other.exe\" md5=\"00112233445566778899AABBCCDDEEFF\" permission=\"2\" "
        u"permissionexernal=\"65537\" productname=\"Other\" blockedprocid=\"42\"/>"
        u"<app path=\"C:\\Programs\\unhashed.exe\" permission=\"1\"/>",
        IpXml(u"10.0.0.1", kGateway) + IpXml(u"10.0.0.2", kGateway) + IpXml(u"10.0.0.3", kGateway) +
            IpXml(u"10.0.0.4") + IpXml(u"10.0.0.5", u"AABBCCDDEEFF") +
            u"<ip from=\"10.0.0.6\" to=\"10.0.0.6\" expiration=\"" + expiring +
            u"\" sqdateaccess=\"1700000000\" apppath=\"C:\\x.exe\" domain=\"example.com\"/>",
        u"<sysport name=\"Web\" category=\"Network\" desc=\"Web server\" resid=\"name=320;\" enabled=\"1\" "
        u"tcpin=\"80,8000-8080\" tcpout=\"\" udpin=\"53\" udpout=\"\"/>"));
    // The four collections below all work on this root's copy, so a write through one is seen by
    // items of the others.
    root_ = NewRoot();
    apps_ = Collection<CHvFWApplicationRuleCollection>(*root_);
    ips_ = Collection<CHvFWIPRuleCollection>(*root_);
    services_ = Collection<CHvFWSystemServiceCollection>(*root_);
    ids_ = Collection<CHvFWIDSSettingCollection>(*root_);
  }

  // Reads record k of the root's copy, not the service's, so it shows what an item wrote before
  // any Apply pushed it.
  CPTXIPRule& IpRecord(std::size_t k) {
    Fennrock::CSectionLock guard(ApiSettingsLock());
    return *root_->ipRules[k];
  }
  // Items come back in settings order, so index k matches record k and the IpXml order above.
  ATL::CComPtr<IHvConfig> Ip(std::size_t k) { return Members(ips_)[k]; }
  // The permission of a program rule the service holds now.
  DWORD AppRulePermission(std::size_t k) { return ServiceSettings()->appRules[k]->permission; }

  // Maps the Windows path onto the host, creates any missing folders, then replaces the file's
  // whole content with the given bytes.
  static void PutFile(std::u16string_view path, const std::string& bytes) {
    const auto host = plat::HostPathOf(path).value();
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary | std::ios::trunc) << bytes;
  }

  // Owns the root. The collection pointers below keep items that write into its settings copy.
  CPtxRefPtr<CPtxApiSettings> root_;
  ATL::CComPtr<IHvFWConfigCollection> apps_;
  ATL::CComPtr<IHvFWConfigCollection> ips_;
  ATL::CComPtr<IHvFWConfigCollection> services_;
  ATL::CComPtr<IHvFWConfigCollection> ids_;
};

TEST_F(RuleItems, AnAccessLevelReachesTheRulesOfTheSameGatewayAtOnceAndItsOwnRuleOnApply) {
  // Captures the log so the test can count the lines written for the other rules the change
  // reaches.
  ptxtest::LogCapture log;
  const auto first = Ip(0);
  // Rule 0 shares kGateway with rules 1 and 2. Those two records change at once, while rule 0
  // keeps its new level in the item until Apply.
  EXPECT_EQ(Set(first, HVFW_IPRULE_ACCESS_LEVEL, ATL::CComVariant(0)), HVERROR_SUCCESS);
  EXPECT_EQ(IpRecord(1).accessLevel, 0u);
  EXPECT_EQ(IpRecord(2).accessLevel, 0u);
  EXPECT_EQ(IpRecord(0).accessLevel, 2u) << "the own rule waits for Apply";
  EXPECT_EQ(IpRecord(3).accessLevel, 2u) << "no gateway";
  EXPECT_EQ(IpRecord(4).accessLevel, 2u) << "another gateway";
  const auto lines = log.LinesOf(u"CHvFWIpRule::SetValue");
  // One line for each other rule changed: rule 1, then rule 2.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, 3);
  // rfind with position 0 checks that the message starts with this text.
  EXPECT_EQ(lines[0].message.rfind("[API] Access level 0 will be updated for [Type:Home, From:10.0.0.2", 0), 0u)
      << lines[0].message;
  EXPECT_NE(lines[0].message.find("automatically because it matches current rule's mac address 001122334455"),
            std::string::npos)
      << lines[0].message;
  // Nothing has reached the service yet. The changes to the other records sit in the root's copy
  // until an Apply.
  EXPECT_EQ(PushCount(), 0u);

  // Apply pushes the whole copy, so rules 1 and 2 travel with rule 0's own level.
  EXPECT_EQ(Applied(first), HVERROR_SUCCESS);
  const auto pushed = ServiceSettings();
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(pushed->ipRules[k]->accessLevel, 0u) << k;

  // A text: the others take its number, the own rule refuses it.
  EXPECT_EQ(Set(first, HVFW_IPRULE_ACCESS_LEVEL, ATL::CComVariant(u"1")), HVERROR_FAILED);
  EXPECT_EQ(IpRecord(1).accessLevel, 1u);
  // The item still shows 0, the level set earlier.
  EXPECT_EQ(Get(first, HVFW_IPRULE_ACCESS_LEVEL).value, ATL::CComVariant(0));
  // A value no number can be made of changes nobody.
  EXPECT_EQ(Set(first, HVFW_IPRULE_ACCESS_LEVEL, ATL::CComVariant(u"home")), HVERROR_FAILED);
  // Still 1 from the step before, so the failed call wrote nowhere.
  EXPECT_EQ(IpRecord(1).accessLevel, 1u);
}

// A rule without a gateway keeps its level to itself: the rules of no gateway share none.
TEST_F(RuleItems, TheAccessLevelOfARuleWithoutGatewayReachesNoOtherRule) {
  ptxtest::LogCapture log;
  // The new level is chosen to differ from rule 5's current one, so a wrong copy into rule 5 would
  // show.
  const DWORD before = IpRecord(5).accessLevel;
  EXPECT_EQ(Set(Ip(3), HVFW_IPRULE_ACCESS_LEVEL, ATL::CComVariant(before == 1 ? 3 : 1)), HVERROR_SUCCESS);
  EXPECT_EQ(IpRecord(5).accessLevel, before) << "another rule without a gateway";
  // Every rule with a gateway keeps the default of 2.
  for (std::size_t k : {0u, 1u, 2u, 4u}) EXPECT_EQ(IpRecord(k).accessLevel, 2u) << k;
  // No other rule was changed, so nothing is logged.
  EXPECT_TRUE(log.LinesOf(u"CHvFWIpRule::SetValue").empty());
}

TEST_F(RuleItems, AnIpRulesFirstAndLastAddressAreSavedEachToItsOwnField) {
  // Rule 5 is a single-address range, so setting both ends shows that each lands in its own field.
  const auto rule = Ip(5);
  EXPECT_EQ(Set(rule, HVFW_IPRULE_FROM, ATL::CComVariant(u"10.2.0.1")), HVERROR_SUCCESS);
  EXPECT_EQ(Set(rule, HVFW_IPRULE_TO, ATL::CComVariant(u"10.2.0.9")), HVERROR_SUCCESS);
  EXPECT_EQ(Applied(rule), HVERROR_SUCCESS);
  const auto pushed = ServiceSettings();
  EXPECT_EQ(pushed->ipRules[5]->fromText, u"10.2.0.1");
  EXPECT_EQ(pushed->ipRules[5]->toText, u"10.2.0.9");
}

TEST_F(RuleItems, RemovingARuleBoundToAGatewayRemovesEveryRuleOfThatGateway) {
  // Members are taken before any removal, so indices 1 and 3 keep pointing to the original rules 1
  // and 3.
  const auto members = Members(ips_);
  ASSERT_EQ(CountOf(ips_), 6);
  // Rule 1 shares kGateway with rules 0 and 2, so all three go and 6 becomes 3.
  EXPECT_EQ(RemoveItem(ips_, members[1]), HVERROR_SUCCESS);
  EXPECT_EQ(CountOf(ips_), 3);
  EXPECT_EQ(RemoveItem(ips_, members[3]), HVERROR_SUCCESS) << "without a gateway: itself only";
  EXPECT_EQ(CountOf(ips_), 2);
  EXPECT_EQ(Applied(ips_), HVERROR_SUCCESS);
  // Left are rule 4 (other gateway) and rule 5; rule 3 was removed by hand.
  EXPECT_EQ(IpRanges(*ServiceSettings()), (std::vector<std::u16string>{u"10.0.0.5", u"10.0.0.6"}));
}

TEST_F(RuleItems, SettingAPermissionDropsTheOutsideProductsPermissionWhateverTheValue) {
  ptxtest::LogCapture log;
  const auto other = Members(apps_)[0];
  // The text is refused as a permission, yet the external permission is cleared before that check,
  // so a failing call still changes the rule.
  EXPECT_EQ(Set(other, HVFW_APPRULE_PERMISSION, ATL::CComVariant(u"2")), HVERROR_FAILED);
  const auto lines = log.LinesOf(u"CHvFWApplicationRule::SetValue");
  ASSERT_EQ(lines.size(), 1u);
  // Level 3, with the rule's path in the message.
  EXPECT_EQ(lines[0], (ptxtest::LogLine{3, u"CHvFWApplicationRule::SetValue",
                                        "[API] external program permission will cleared for C:\\Programs\\other.exe"}));
  EXPECT_EQ(Applied(other), HVERROR_SUCCESS);
  const auto pushed = ServiceSettings();
  const auto& rule = *pushed->appRules[0];
  // The product name and blocked process id are cleared together with the external permission, and
  // the rule is marked modified.
  EXPECT_EQ(rule.externalPermission, 0u);
  EXPECT_TRUE(rule.productName.empty());
  EXPECT_EQ(rule.blockedProcessId, 0u);
  EXPECT_TRUE(rule.modified);
  // Still the 2 loaded from the settings, because the text value was not stored.
  EXPECT_EQ(rule.permission, 2u) << "the text was refused";
}

// Blocking keeps no blocked process of its own: the rule written carries none (an allowing
// permission loses it on the way to the service anyway).
TEST_F(RuleItems, SettingAPermissionResetsTheBlockedProcess) {
  const auto other = Members(apps_)[0];
  // A number is accepted, unlike the text in the test before.
  EXPECT_EQ(Set(other, HVFW_APPRULE_PERMISSION, ATL::CComVariant(0)), HVERROR_SUCCESS);
  EXPECT_EQ(Applied(other), HVERROR_SUCCESS);
  const auto pushed = ServiceSettings();
  EXPECT_EQ(pushed->appRules[0]->permission, 0u);
  EXPECT_EQ(pushed->appRules[0]->blockedProcessId, 0u);
}

// An item writes its permission only when it or the scope changed since it loaded, so an
// item of another collection does not undo a permission set through the first.
TEST_F(RuleItems, AnUnchangedPermissionLeavesTheRulesPermissionAsItIs) {
  const auto stale = Members(apps_)[0];
  // A second collection over the same root gives a second item on record 0, loaded before either
  // change.
  const auto fresh = Members(Collection<CHvFWApplicationRuleCollection>(*root_))[0];
  EXPECT_EQ(Set(fresh, HVFW_APPRULE_PERMISSION, ATL::CComVariant(0)), HVERROR_SUCCESS);
  EXPECT_EQ(Applied(fresh), HVERROR_SUCCESS);
  // Changes a property other than the permission, so this item's Apply must not write back its
  // stale 2.
  EXPECT_EQ(Set(stale, HVFW_APPRULE_SOLVIQUE, ATL::CComVariant(0)), HVERROR_SUCCESS);
  EXPECT_EQ(Applied(stale), HVERROR_SUCCESS);
  const auto pushed = ServiceSettings();
  EXPECT_EQ(pushed->appRules[0]->permission, 0u);
  EXPECT_EQ(pushed->appRules[0]->enableSq, 0u);
  // The item never reloads, so Get still gives its load-time value although the record holds 0.
  EXPECT_EQ(Get(stale, HVFW_APPRULE_PERMISSION).value, ATL::CComVariant(2)) << "the item shows what it loaded";
  // A changed scope writes the permission too.
  EXPECT_EQ(Set(stale, HVFW_APPRULE_SCOPE, ATL::CComVariant(1)), HVERROR_SUCCESS);
  EXPECT_EQ(Applied(stale), HVERROR_SUCCESS);
  // Changing the scope makes the stale item write its loaded 2, overwriting the 0 the fresh item
  // set.
  EXPECT_EQ(AppRulePermission(0), 2u);
}

TEST_F(RuleItems, AProgramRuleWithoutMd5GetsItsProgramsDigestWhenSaved) {
  // Gives unhashed.exe known content. new.exe is made empty to test the digest of zero bytes.
  PutFile(u"C:\\Programs\\unhashed.exe", "abc");
  PutFile(u"C:\\Programs\\new.exe", "");
  const auto unhashed = Members(apps_)[1];
  // No md5 attribute in the settings reads as an empty text.
  EXPECT_EQ(Get(unhashed, HVFW_APPRULE_MD5).value, ATL::CComVariant(u""));
  EXPECT_EQ(Applied(unhashed), HVERROR_SUCCESS);
  // Saving fills in the upper-case hex MD5 of the program file's content, here the bytes "abc".
  EXPECT_EQ(Get(unhashed, HVFW_APPRULE_MD5).value, ATL::CComVariant(u"900150983CD24FB0D6963F7D28E17F72"));

  // A rule built from scratch gets its digest the same way once its collection applies it.
  const auto made = NewItem(apps_);
  EXPECT_EQ(Set(made, HVFW_APPRULE_PATH, ATL::CComVariant(u"C:\\Programs\\new.exe")), HVERROR_SUCCESS);
  EXPECT_EQ(AddItem(apps_, made), HVERROR_SUCCESS);
  EXPECT_EQ(Applied(apps_), HVERROR_SUCCESS);
  EXPECT_EQ(Get(made, HVFW_APPRULE_MD5).value, ATL::CComVariant(u"D41D8CD98F00B204E9800998ECF8427E"));
  const auto pushed = ServiceSettings();
  // The added rule is appended after the two loaded ones.
  ASSERT_EQ(pushed->appRules.size(), 3u);
  EXPECT_EQ(pushed->appRules[1]->md5Text, u"900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(pushed->appRules[2]->md5Text, u"D41D8CD98F00B204E9800998ECF8427E");
}

// Expirations convert between file times and dates through the calendar with no zone
// shift; the reputation's last access is a UTC moment shown in local time (here UTC+2).
TEST_F(RuleItems, DatesConvertWithoutAZoneShiftAndTheLastAccessShowsInLocalTime) {
  // A bias of -120 minutes is local time two hours ahead of UTC. It touches only the last-access
  // value, not expirations.
  plat::SetMachineSetting("timezone_bias_minutes", "-120");
  const auto dated = Ip(5);
  // The file time written as 03:04:05 reads back as the same clock time, unshifted by the bias.
  EXPECT_EQ(Get(dated, HVFW_IPRULE_EXPIRATION).value, ATL::CComVariant(DateOf(2030, 1, 2, 3, 4, 5), VT_DATE));
  // Rule 0 has no expiration attribute. Its never-expires state reads as the date -1.0.
  EXPECT_EQ(Get(Ip(0), HVFW_IPRULE_EXPIRATION).value, ATL::CComVariant(-1.0, VT_DATE)) << "never expires";
  // 1700000000 is 2023-11-14 22:13:20 UTC.
  EXPECT_EQ(Get(dated, HVFW_IPRULE_SOLVIQUE_LAST_ACCESS).value,
            ATL::CComVariant(DateOf(2023, 11, 15, 0, 13, 20), VT_DATE));

  EXPECT_EQ(Set(dated, HVFW_IPRULE_EXPIRATION, ATL::CComVariant(DateOf(2031, 6, 7, 8, 9, 10), VT_DATE)),
            HVERROR_SUCCESS);
  // A plain double is not a VT_DATE. The call reports success but stores nothing, so the earlier
  // 2031 date is what Apply writes.
  EXPECT_EQ(Set(dated, HVFW_IPRULE_EXPIRATION, ATL::CComVariant(3.5)), HVERROR_SUCCESS) << "a number is ignored";
  EXPECT_EQ(Applied(dated), HVERROR_SUCCESS);
  EXPECT_EQ(IpRecord(5).expiration, FileTimeOf(2031, 6, 7, 8, 9, 10));
  // The date -1.0 is taken as "never expires", not as a calendar day.
  EXPECT_EQ(Set(dated, HVFW_IPRULE_EXPIRATION, ATL::CComVariant(-1.0, VT_DATE)), HVERROR_SUCCESS);
  // Date 0 is 1899-12-30. Going back 700000 days lands well before 1601, where file times begin,
  // so there is nothing to convert to. The pending -1.0 stays.
  EXPECT_EQ(Set(dated, HVFW_IPRULE_EXPIRATION, ATL::CComVariant(-700000.0, VT_DATE)), HVERROR_FAILED)
      << "before any file time";
  EXPECT_EQ(Applied(dated), HVERROR_SUCCESS);
  // So the never-expires choice reaches the record as kIpRuleNeverExpires.
  EXPECT_EQ(IpRecord(5).expiration, kIpRuleNeverExpires);

  // The save stamps the rule with the local time.
  SYSTEMTIME now{};
  // Local time now, in the same automation-date form the item reports.
  GetLocalTime(&now);
  DATE today = 0;
  SystemTimeToVariantTime(&now, &today);
  const Read modified = Get(dated, HVFW_IPRULE_DATE_MODIFIED);
  ASSERT_EQ(modified.value.vt, VT_DATE);
  // 1/24/60 of a day is one minute, the leeway allowed between the save and this reading.
  EXPECT_NEAR(modified.value.date, today, 1.0 / 24 / 60);
  // The item reports exactly the stamp it wrote into the record.
  EXPECT_EQ(modified.value.date, IpRecord(5).dateModified);
}

TEST_F(RuleItems, ReadOnlyAndUnknownPropertiesAnswerTheirCodes) {
  // Each case names an item, a property id and the code Set must answer. The ids given as plain
  // numbers are ones the item does not know.
  const struct {
    const char* what;
    ATL::CComPtr<IHvConfig> item;
    LONG id;
    LONG result;
  } cases[] = {
      {"program md5", Members(apps_)[0], HVFW_APPRULE_MD5, HVERROR_READ_ONLY},
      {"program system flag", Members(apps_)[0], HVFW_APPRULE_SYSTEM, HVERROR_READ_ONLY},
      {"program id 4", Members(apps_)[0], 4, HVERROR_UNKNOWN_PROPERTY},
      {"ip date modified", Ip(0), HVFW_IPRULE_DATE_MODIFIED, HVERROR_READ_ONLY},
      {"ip last access", Ip(0), HVFW_IPRULE_SOLVIQUE_LAST_ACCESS, HVERROR_READ_ONLY},
      {"ip program", Ip(0), HVFW_IPRULE_APP_PATH, HVERROR_READ_ONLY},
      {"ip domain", Ip(0), HVFW_IPRULE_DOMAIN, HVERROR_READ_ONLY},
      {"ip id 2", Ip(0), 2, HVERROR_UNKNOWN_PROPERTY},
      {"ids id", Members(ids_)[0], HVFW_IDS_ID, HVERROR_UNKNOWN_PROPERTY},
      {"service ports", Members(services_)[0], HVFW_SYSSERVICE_TCP_LOCAL_PORTS, HVERROR_READ_ONLY},
      {"service resource id", Members(services_)[0], HVFW_SYSSERVICE_RESOURCE_ID, HVERROR_READ_ONLY},
      {"service id 3", Members(services_)[0], 3, HVERROR_UNKNOWN_PROPERTY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The value 1 does not matter: read-only and unknown ids are answered before any value is
    // looked at.
    EXPECT_EQ(Set(c.item, c.id, ATL::CComVariant(1)), c.result);
  }
  // Read-only properties can still be read; rule 5's domain and program come from its XML
  // attributes.
  EXPECT_EQ(Get(Ip(5), HVFW_IPRULE_DOMAIN).value, ATL::CComVariant(u"example.com"));
  EXPECT_EQ(Get(Ip(5), HVFW_IPRULE_APP_PATH).value, ATL::CComVariant(u"C:\\x.exe"));
  // An unknown id fails on Get as well as on Set.
  EXPECT_EQ(Get(Members(apps_)[0], 4).result, HVERROR_UNKNOWN_PROPERTY);
}

TEST_F(RuleItems, NewItemsStartWithTheirDefaults) {
  const auto app = NewItem(apps_);
  EXPECT_EQ(Get(app, HVFW_APPRULE_PERMISSION).value, ATL::CComVariant(0));
  EXPECT_EQ(Get(app, HVFW_APPRULE_SCOPE).value, ATL::CComVariant(0));
  EXPECT_EQ(Get(app, HVFW_APPRULE_SOLVIQUE).value, ATL::CComVariant(1));
  EXPECT_EQ(Get(app, HVFW_APPRULE_SYSTEM).value, ATL::CComVariant(false));
  EXPECT_EQ(Get(app, HVFW_APPRULE_PATH).value, ATL::CComVariant(u""));
  const auto ip = NewItem(ips_);
  EXPECT_EQ(Get(ip, HVFW_IPRULE_ENABLED).value, ATL::CComVariant(true));
  EXPECT_EQ(Get(ip, HVFW_IPRULE_EXPIRATION).value, ATL::CComVariant(-1.0, VT_DATE));
  EXPECT_EQ(Get(ip, HVFW_IPRULE_ACCESS_LEVEL).value, ATL::CComVariant(2));
  EXPECT_EQ(Get(ip, HVFW_IPRULE_AUTO_CREATED).value, ATL::CComVariant(false));
  const auto service = NewItem(services_);
  EXPECT_EQ(Get(service, HVFW_SYSSERVICE_ENABLED).value, ATL::CComVariant(false));
  EXPECT_EQ(Get(service, HVFW_SYSSERVICE_WINFW_SYNC).value, ATL::CComVariant(0));
  // Even a new item hands out a port list as a collection object, empty until ranges are added.
  const Read ports = Get(service, HVFW_SYSSERVICE_UDP_REMOTE_PORTS);
  ASSERT_EQ(ports.value.vt, VT_DISPATCH);
  ATL::CComPtr<IHvCollection> list;
  ASSERT_EQ(ports.value.pdispVal->QueryInterface(IID_IHvCollection, reinterpret_cast<void**>(&list)), S_OK);
  EXPECT_EQ(CountOf(list), 0);
  // An item's own Apply before its collection added it writes nothing and saves nothing.
  EXPECT_EQ(Set(ip, HVFW_IPRULE_FROM, ATL::CComVariant(u"10.1.1.1")), HVERROR_SUCCESS);
  EXPECT_EQ(Applied(ip), HVERROR_SUCCESS);
  EXPECT_EQ(PushCount(), 0u);
}

TEST_F(RuleItems, AnIntrusionDetectionRuleChangesItsValueOnly) {
  const auto rule = Members(ids_)[0];
  // The id is read first, to show that Apply kept it while changing only the value.
  const LONG id = Get(rule, HVFW_IDS_ID).value.lVal;
  EXPECT_EQ(Set(rule, HVFW_IDS_VALUE, ATL::CComVariant(0)), HVERROR_SUCCESS);
  // A text value is refused, leaving the 0 set just before.
  EXPECT_EQ(Set(rule, HVFW_IDS_VALUE, ATL::CComVariant(u"1")), HVERROR_FAILED);
  EXPECT_EQ(Applied(rule), HVERROR_SUCCESS);
  const auto pushed = ServiceSettings();
  EXPECT_EQ(static_cast<LONG>(pushed->idsRules[0]->id), id);
  EXPECT_EQ(pushed->idsRules[0]->value, 0u);
}

TEST_F(RuleItems, ASystemServiceRuleEditsItsPortListsAndCarriesThemIntoTheSettings) {
  const auto web = Members(services_)[0];
  EXPECT_EQ(Get(web, HVFW_SYSSERVICE_RESOURCE_ID).value, ATL::CComVariant(u"name=320;"));
  // The user's own name replaces the localised one, even a name of the wrong type.
  EXPECT_EQ(Set(web, HVFW_SYSSERVICE_NAME, ATL::CComVariant(5)), HVERROR_SUCCESS);
  EXPECT_EQ(Get(web, HVFW_SYSSERVICE_RESOURCE_ID).value, ATL::CComVariant(u""));
  EXPECT_EQ(Get(web, HVFW_SYSSERVICE_NAME).value, ATL::CComVariant(u"Web"));

  const Read tcpLocal = Get(web, HVFW_SYSSERVICE_TCP_LOCAL_PORTS);
  ASSERT_EQ(tcpLocal.value.vt, VT_DISPATCH);
  ATL::CComPtr<IHvFWConfigCollection> ports;
  ASSERT_EQ(tcpLocal.value.pdispVal->QueryInterface(IID_IHvFWConfigCollection, reinterpret_cast<void**>(&ports)),
            S_OK);
  // The same dispatch pointer comes back, so edits made through one read are seen by the next.
  EXPECT_TRUE(Get(web, HVFW_SYSSERVICE_TCP_LOCAL_PORTS).value == tcpLocal.value) << "the same collection each time";
  const auto ranges = Members(ports);
  // "80,8000-8080" gives two ranges. Index 1 is 8000-8080.
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(Get(ranges[1], HVFW_SYSPORT_FIRST).value, ATL::CComVariant(8000));
  EXPECT_EQ(Get(ranges[1], HVFW_SYSPORT_LAST).value, ATL::CComVariant(8080));

  // Ports outside 0-65535 are refused (70000 would be stored as 4464).
  const struct {
    LONG id;
    LONG value;
    LONG result;
  } values[] = {{HVFW_SYSPORT_LAST, 70000, HVERROR_FAILED}, {HVFW_SYSPORT_FIRST, -1, HVERROR_FAILED},
                {HVFW_SYSPORT_FIRST, 8001, HVERROR_SUCCESS}, {HVFW_SYSPORT_LAST, 65535, HVERROR_SUCCESS}};
  // 70000 and -1 are refused. 8001 and 65535 then make the range 8001-65535.
  for (const auto& v : values) EXPECT_EQ(Set(ranges[1], v.id, ATL::CComVariant(v.value)), v.result) << v.value;
  // Applying a range writes into the rule's list only. The service sees it only when the rule
  // itself applies.
  EXPECT_EQ(Applied(ranges[1]), HVERROR_SUCCESS);
  const auto added = NewItem(ports);
  Set(added, HVFW_SYSPORT_FIRST, ATL::CComVariant(443));
  Set(added, HVFW_SYSPORT_LAST, ATL::CComVariant(443));
  EXPECT_EQ(AddItem(ports, added), HVERROR_SUCCESS);
  // Removes the range for port 80, leaving 8001-65535 followed by the new 443.
  EXPECT_EQ(RemoveItem(ports, ranges[0]), HVERROR_SUCCESS);
  EXPECT_EQ(Applied(ports), HVERROR_SUCCESS);
  EXPECT_EQ(Applied(added), HVERROR_SUCCESS) << "a port item never saves";
  EXPECT_EQ(PushCount(), 0u);

  // Only the rule's Apply pushes. It joins its ranges into text, writing a one-port range such as
  // 443 without a dash.
  EXPECT_EQ(Applied(web), HVERROR_SUCCESS);
  const auto pushed = ServiceSettings();
  ASSERT_EQ(pushed->sysPorts.size(), 1u);
  EXPECT_EQ(pushed->sysPorts[0]->tcpIn, u"8001-65535,443");
  EXPECT_EQ(pushed->sysPorts[0]->udpIn, u"53");
  // Cleared when the name was set above.
  EXPECT_TRUE(pushed->sysPorts[0]->resourceId.empty());
  EXPECT_TRUE(pushed->sysPorts[0]->modified);
}

TEST_F(RuleItems, ANewSystemServiceRuleGivesItsOwnPortsToItsRecord) {
  ATL::CComPtr<IHvConfig> rule = NewItem(services_);
  Set(rule, HVFW_SYSSERVICE_NAME, ATL::CComVariant(u"Mail"));
  ATL::CComPtr<IHvFWConfigCollection> ports;
  {
    // The Read is kept in an inner block, so its value is released once the list pointer is taken
    // from it.
    const Read udpLocal = Get(rule, HVFW_SYSSERVICE_UDP_LOCAL_PORTS);
    ASSERT_EQ(udpLocal.value.pdispVal->QueryInterface(IID_IHvFWConfigCollection, reinterpret_cast<void**>(&ports)),
              S_OK);
  }
  const auto port = NewItem(ports);
  Set(port, HVFW_SYSPORT_FIRST, ATL::CComVariant(25));
  Set(port, HVFW_SYSPORT_LAST, ATL::CComVariant(25));
  AddItem(ports, port);
  // The port reaches the rule's record lists before the rule itself is in the collection.
  EXPECT_EQ(Applied(ports), HVERROR_SUCCESS);
  // Adding the rule and applying the collection appends its record after the loaded "Web" record.
  EXPECT_EQ(AddItem(services_, rule), HVERROR_SUCCESS);
  EXPECT_EQ(Applied(services_), HVERROR_SUCCESS);
  auto pushed = ServiceSettings();
  ASSERT_EQ(pushed->sysPorts.size(), 2u);
  EXPECT_EQ(pushed->sysPorts[1]->name, u"Mail");
  EXPECT_EQ(pushed->sysPorts[1]->udpIn, u"25");

  // The rule released, its port list and items still work on the record's lists.
  rule.Release();
  EXPECT_EQ(Set(port, HVFW_SYSPORT_LAST, ATL::CComVariant(26)), HVERROR_SUCCESS);
  EXPECT_EQ(Applied(port), HVERROR_SUCCESS);
  EXPECT_EQ(Applied(ports), HVERROR_SUCCESS);
  const auto again = Members(Collection<CHvFWSystemServiceCollection>(*root_));
  ASSERT_EQ(again.size(), 2u);
  // A fresh item on record 1 pushes the lists, where the port now reads 25-26.
  EXPECT_EQ(Applied(again[1]), HVERROR_SUCCESS);
  const auto last = ServiceSettings();
  EXPECT_EQ(last->sysPorts[1]->udpIn, u"25-26");
}

TEST_F(RuleItems, PortListsOfARuleReleasedBeforeItWasAddedStayUsable) {
  ATL::CComPtr<IHvConfig> rule = NewItem(services_);
  ATL::CComPtr<IHvFWConfigCollection> ports;
  {
    const Read list = Get(rule, HVFW_SYSSERVICE_TCP_REMOTE_PORTS);
    ASSERT_EQ(list.value.pdispVal->QueryInterface(IID_IHvFWConfigCollection, reinterpret_cast<void**>(&ports)), S_OK);
  }
  const auto port = NewItem(ports);
  AddItem(ports, port);
  EXPECT_EQ(Applied(ports), HVERROR_SUCCESS);
  const auto members = Members(ports);
  // A rule never added owns its own lists, so they go away with it while the list object stays
  // alive.
  rule.Release();  // never added: its lists go with it
  // A member already in the list keeps working.
  EXPECT_EQ(Set(members[0], HVFW_SYSPORT_FIRST, ATL::CComVariant(7)), HVERROR_SUCCESS);
  EXPECT_EQ(Applied(members[0]), HVERROR_SUCCESS);
  EXPECT_EQ(CountOf(ports), 1);
  EXPECT_EQ(AddItem(ports, NewItem(ports)), HVERROR_SUCCESS);
  // A pending addition has no list to go into, so the list's Apply fails.
  EXPECT_EQ(Applied(ports), HVERROR_FAILED) << "no list to add to any more";
  // The failed addition is still counted, waiting in the list.
  EXPECT_EQ(CountOf(ports), 2) << "the addition stays pending";
}

}  // namespace
