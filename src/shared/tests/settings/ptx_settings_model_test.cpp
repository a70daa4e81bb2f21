/*
 * Unit tests of the in-memory settings model. They cover the top-level fields read from XML
 * attributes, and program rules: hash and port parsing, copying, and lookup by path or hash when
 * adding, updating or replacing. They also cover IP rules: range tests, rule ids, address, prefix
 * and link-layer parsing, plus dumps. System-service ports are tested for rule ids, firewall rule
 * names, and reset and assign. The fixture's Read builds a settings object from an XML string, and
 * the kFields table drives the three field tests.
 */
#include "shared/net/net_address.h"
#include "shared/settings/ptx_settings.h"

#include "shared/tests/settings/settings_fixture.h"

#include <comdef.h>
#include <win32/files/path.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

using ptxtest::SettingsTest;

// Family 2 is AF_INET. The four bytes are repeated across all 16 address bytes, which the expected
// IP rule ids elsewhere in this file reflect.
AddressRecord IPv4(BYTE a, BYTE b, BYTE c, BYTE d) {
  AddressRecord record{2, {}};
  for (int i = 0; i < 16; i += 4) {
    record.address[i] = a;
    record.address[i + 1] = b;
    record.address[i + 2] = c;
    record.address[i + 3] = d;
  }
  return record;
}

AddressRecord IPv6(std::initializer_list<BYTE> bytes) {
  // Family 23 is the Windows AF_INET6. The given bytes fill the front of the address and the rest
  // stay zero.
  AddressRecord record{23, {}};
  std::copy(bytes.begin(), bytes.end(), record.address);
  return record;
}

// ---- the settings object's own fields ------------------------------------------------

struct FieldCase {
  const char* attribute;
  // A pointer to member, so one loop can read any DWORD field through settings.*field.
  DWORD CPTXSettingsBase::*field;
  // init is the value a new object holds. absent is the value after reading a settings element
  // that lacks the attribute.
  DWORD init;
  DWORD absent;
};

// Every field whose built-in default and absent value are given; "disablectrlfdlchk"
// is the one whose two differ.
const FieldCase kFields[] = {
    {"dirty", &CPTXSettingsBase::dirtyMask, 0, 0},
    {"enablefirewall", &CPTXSettingsBase::enableFirewall, 1, 1},
    {"securitylevel", &CPTXSettingsBase::securityLevel, 1, 1},
    {"smartrecommendation", &CPTXSettingsBase::smartRecommendation, 2, 2},
    {"boottimeprotection", &CPTXSettingsBase::bootTimeProtection, 0, 0},
    {"allowicmp", &CPTXSettingsBase::allowIcmp, 0, 0},
    {"udptracking", &CPTXSettingsBase::udpTracking, 0, 0},
    {"enablelogging", &CPTXSettingsBase::enableLogging, 1, 1},
    {"logblockedapp", &CPTXSettingsBase::logBlockedApp, 1, 1},
    {"logicmp", &CPTXSettingsBase::logIcmp, 1, 1},
    {"logbannedip", &CPTXSettingsBase::logBannedIp, 1, 1},
    {"logsystemports", &CPTXSettingsBase::logSystemPorts, 1, 1},
    {"logunknownports", &CPTXSettingsBase::logUnknownPorts, 1, 1},
    {"logids", &CPTXSettingsBase::logIds, 1, 1},
    {"logigoredports", &CPTXSettingsBase::logIgnoredPorts, 0, 0},
    {"enablesq", &CPTXSettingsBase::enableSq, 1, 1},
    {"supresssqalerts", &CPTXSettingsBase::suppressSqAlerts, 0, 0},
    {"sqloglevel", &CPTXSettingsBase::sqLogLevel, 0, 0},
    {"sqThreshold", &CPTXSettingsBase::sqThreshold, 100, 100},
    {"hips_enabled", &CPTXSettingsBase::hipsEnabled, 0, 0},
    {"hips_level", &CPTXSettingsBase::hipsLevel, 1, 1},
    {"hips_suppressalert", &CPTXSettingsBase::hipsSuppressAlert, 0, 0},
    {"learningmode", &CPTXSettingsBase::learningMode, 0, 0},
    {"uimask", &CPTXSettingsBase::uiMask, 0, 0},
    {"prob_disabled", &CPTXSettingsBase::probDisabled, 257, 257},
    {"prob_service", &CPTXSettingsBase::probService, 258, 258},
    {"prob_trusting", &CPTXSettingsBase::probTrusting, 258, 258},
    {"alt_check", &CPTXSettingsBase::altCheck, 1, 1},
    {"nonetworkalert", &CPTXSettingsBase::noNetworkAlert, 0, 0},
    {"autotrustnetwork", &CPTXSettingsBase::autoTrustNetwork, 1, 1},
    {"suppressnewnetwork", &CPTXSettingsBase::suppressNewNetwork, 0, 0},
    {"keepusersettings", &CPTXSettingsBase::keepUserSettings, 0, 0},
    {"showremoteport", &CPTXSettingsBase::showRemotePort, 0, 0},
    {"disablectrlfdlchk", &CPTXSettingsBase::disableCtrlFdlChk, 1, 0},
    {"enablewinfwsync", &CPTXSettingsBase::enableWinFwSync, 1, 1},
};

TEST_F(SettingsTest, ANewObjectHoldsTheBuiltInDefaults) {
  const CPTXSettings settings(FALSE, PTX_SETTINGS_RUNTIME, FALSE);
  for (const FieldCase& c : kFields) EXPECT_EQ(settings.*c.field, c.init) << c.attribute;
  EXPECT_TRUE(settings.userIgnoredPorts.empty());
  EXPECT_TRUE(settings.appRules.empty() && settings.ipRules.empty() && settings.sysPorts.empty() &&
              settings.idsRules.empty());
  EXPECT_EQ(settings.GetXml(), nullptr);
  EXPECT_EQ(settings.connectedStandby, 0u);
  EXPECT_EQ(settings.m_dwEnableTeredo, 0u);
  EXPECT_EQ(settings.m_nTeredoPort, 0u);
}

TEST_F(SettingsTest, AttributesMissingFromTheSettingsElementGiveTheirAbsentValues) {
  const auto settings = Read(u"<ptx><settings/></ptx>");
  // Read returns a smart pointer, and ->* needs a raw pointer, hence get().
  for (const FieldCase& c : kFields) EXPECT_EQ(settings.get()->*c.field, c.absent) << c.attribute;
  // Without a "settings" element nothing of it is read: the defaults stay.
  EXPECT_EQ(Read(u"<ptx></ptx>")->disableCtrlFdlChk, 1u);
}

TEST_F(SettingsTest, EveryFieldIsReadFromItsAttribute) {
  std::u16string xml = u"<ptx><settings userigoredports=\"137-139\"";
  // Each attribute gets its own value (1000, 1001, … in table order), so a field filled from the
  // wrong attribute shows up as a mismatch.
  DWORD value = 1000;
  for (const FieldCase& c : kFields)
    xml += plat::Utf8ToUtf16(std::string(" ") + c.attribute + "=\"" + std::to_string(value++) + "\"");
  const auto settings = Read(xml + u"/></ptx>");
  value = 1000;
  for (const FieldCase& c : kFields) EXPECT_EQ(settings.get()->*c.field, value++) << c.attribute;
  EXPECT_EQ(settings->userIgnoredPorts, u"137-139");
  EXPECT_TRUE(settings->GetEnableFirewall());
  EXPECT_EQ(settings->GetEnableSq(), settings->enableSq);
}

// ---- application rules ---------------------------------------------------------------

TEST_F(SettingsTest, AnAppRuleReadWithoutPermissionHasFullAccessAndANewOneHasNone) {
  const auto settings = Read(u"<ptx><apps><app path=\"C:\\a.exe\"/></apps></ptx>");
  ASSERT_EQ(settings->appRules.size(), 1u);
  const CPTXAppRule& read = *settings->appRules[0];
  // A rule read without a permission attribute gets 2, while a default-constructed rule gets 0.
  // Both start with enableSq 1.
  EXPECT_EQ(read.permission, 2u);
  EXPECT_EQ(read.enableSq, 1u);
  EXPECT_EQ(read.md5Hash, Md5Hash{});
  EXPECT_FALSE(read.modified);
  const CPTXAppRule made;
  EXPECT_EQ(made.permission, 0u);
  EXPECT_EQ(made.enableSq, 1u);
}

TEST_F(SettingsTest, AppRuleTextsAreParsedIntoHashAndPortLists) {
  struct Case {
    const char16_t* md5;
    Md5Hash hash;
  };
  // Hex pairs are read case-insensitively into successive bytes, and bytes not reached stay 0. "1"
  // yields 0x01. In "zz12x3", the pairs "zz", "12" and "x3" give 0x00, 0x12 and 0x00.
  const Case cases[] = {
      {u"000102030405060708090A0B0C0D0E0F", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {u"fFeE", {0xFF, 0xEE}},         // lower case read too; missing digits give 0
      {u"1", {0x01}},                  // a lone last digit
      {u"zz12x3", {0x00, 0x12, 0x00}},  // a pair stops at its first non-digit
  };
  for (const Case& c : cases) {
    const auto settings =
        Read(u"<ptx><apps><app md5=\"" + std::u16string(c.md5) + u"\" tcpportspublic=\"80,8000-8080\"/></apps></ptx>");
    const CPTXAppRule& rule = *settings->appRules.at(0);
    EXPECT_EQ(rule.md5Hash, c.hash) << plat::Utf16ToUtf8(c.md5);
    // Each port range is packed with its end in the high word and its start in the low word. 80
    // (0x50) becomes 0x00500050, and 8000-8080 becomes 0x1F901F40.
    EXPECT_EQ(rule.tcpPublicPorts.Ranges(), (std::vector<DWORD>{0x00500050, 0x1F901F40}));
  }
}

TEST_F(SettingsTest, CopyingAnAppRuleTakesEveryFieldButTheAttributes) {
  const auto settings = Read(
      u"<ptx><apps><app path=\"C:\\a.exe\" permission=\"769\" scope=\"3\" qxperm=\"4\" enablesq=\"0\" system=\"-1\" "
      u"forcedecider=\"7\" blockedprocid=\"8\" md5=\"00FF\" permissionexernal=\"65538\" productname=\"A\" "
      u"tcpportspublic=\"1\" udpportspublic=\"2\" tcpportswork=\"3\" udpportswork=\"4-5\" modified=\"1\" "
      u"future=\"kept\"/></apps></ptx>");
  CPTXAppRule& source = *settings->appRules.at(0);
  source.edgeTraversal = 1;
  // The copy keeps every parsed field, including edgeTraversal set after the read, the md5 text
  // and the modified flag. Only the unknown-attribute map ("future") is left behind.
  const CPTXAppRule copy(source);
  EXPECT_EQ(copy.path, source.path);
  EXPECT_EQ(copy.md5Hash, source.md5Hash);
  EXPECT_EQ(copy.md5Text, u"00FF");
  for (auto field : {&CPTXAppRule::permission, &CPTXAppRule::scope, &CPTXAppRule::communityPermission,
                     &CPTXAppRule::enableSq, &CPTXAppRule::blockedProcessId, &CPTXAppRule::externalPermission})
    EXPECT_EQ(copy.*field, source.*field);
  EXPECT_EQ(copy.system, -1);
  EXPECT_EQ(copy.forceDecider, 7);
  EXPECT_EQ(copy.edgeTraversal, 1);
  EXPECT_EQ(copy.productName, u"A");
  EXPECT_EQ(copy.udpPortsWork, u"4-5");
  EXPECT_EQ(copy.udpWorkPorts.Ranges(), source.udpWorkPorts.Ranges());
  EXPECT_TRUE(copy.modified);
  EXPECT_TRUE(copy.Attributes().empty());
}

class AppRules : public SettingsTest {
 protected:
  // A program file under the machine root with the given content.
  static std::u16string Program(const char16_t* path, const std::string& content) {
    // Parent folders are created first. trunc replaces earlier content, so rewriting the file
    // changes its hash for the "file changed" step.
    const auto host = plat::HostPathOf(path).value();
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary | std::ios::trunc) << content;
    return path;
  }
};

TEST_F(AppRules, AddApplicationAddsUpdatesOrLeavesTheRuleOfAPath) {
  CPTXSettings settings(FALSE, PTX_SETTINGS_RUNTIME, FALSE);
  const std::u16string path = Program(u"C:\\Apps\\tool.exe", "first");
  // The first call hashes the file, stores permission 2 and community permission 5, and sets only
  // the application dirty bit.
  ASSERT_TRUE(settings.AddApplication(path.c_str(), FALSE, 2, 5));
  EXPECT_EQ(settings.dirtyMask, PTX_SETTINGS_DIRTY_APPLICATION);
  ASSERT_EQ(settings.appRules.size(), 1u);
  const Md5Hash firstHash = settings.appRules[0]->md5Hash;
  EXPECT_NE(firstHash, Md5Hash{});
  EXPECT_EQ(settings.appRules[0]->communityPermission, 5u);

  struct Step {
    const char* what;
    const char16_t* path;
    BOOL system;
    DWORD permission;
    const char* content;  // null: the file stays as it is
    bool changed;
    DWORD expectedSystem;
    DWORD expectedPermission;
  };
  // Paths match regardless of case. A call changes nothing when the file and system flag are the
  // same, even with another permission. A new system flag updates the flag but keeps permission 2.
  // Only a changed file (new hash) takes the new permission.
  const Step steps[] = {
      {"same file, same flag, another case", u"C:\\APPS\\TOOL.EXE", FALSE, 0, nullptr, false, 0, 2},
      {"system flag changed", u"c:\\apps\\tool.exe", TRUE, 0, nullptr, true, 1, 2},
      {"file changed", u"C:\\Apps\\tool.exe", FALSE, 1, "second", true, 0, 1},
  };
  for (const Step& s : steps) {
    // Clearing the mask first lets each step show only its own dirty bit.
    settings.dirtyMask = 0;
    if (s.content != nullptr) Program(u"C:\\Apps\\tool.exe", s.content);
    EXPECT_EQ(settings.AddApplication(s.path, s.system, s.permission, 0), s.changed) << s.what;
    EXPECT_EQ(settings.dirtyMask, s.changed ? PTX_SETTINGS_DIRTY_APPLICATION : 0u) << s.what;
    ASSERT_EQ(settings.appRules.size(), 1u) << s.what;
    EXPECT_EQ(static_cast<DWORD>(settings.appRules[0]->system), s.expectedSystem) << s.what;
    EXPECT_EQ(settings.appRules[0]->permission, s.expectedPermission) << s.what;
  }
  EXPECT_NE(settings.appRules[0]->md5Hash, firstHash);
  EXPECT_EQ(settings.appRules[0]->md5Text.size(), 32u);
  EXPECT_THROW(settings.AddApplication(nullptr, FALSE, 2, 0), _com_error);
}

TEST_F(AppRules, AddOrUpdateAppRuleFindsARuleByPathOrByHash) {
  struct Case {
    const char* what;
    const char16_t* path;
    BYTE hashByte;
    bool update;
    bool stored;     // a rule comes back
    std::size_t count;
    DWORD permission;  // of the first rule afterwards
  };
  // Path lookup ignores case. Without update, a rule for an existing path is refused and null
  // comes back. With update, a rule matching by path or by hash is replaced: the count stays 1 and
  // the new rule is appended. A rule matching neither is added.
  const Case cases[] = {
      {"same path in another case, no update", u"C:\\A.EXE", 9, false, false, 1, 1},
      {"same path, update", u"C:\\A.EXE", 9, true, true, 1, 4},
      {"other path, same hash, update", u"C:\\b.exe", 1, true, true, 1, 4},
      {"other path and hash", u"C:\\b.exe", 9, false, true, 2, 1},
  };
  for (const Case& c : cases) {
    CPTXSettings settings(FALSE, PTX_SETTINGS_RUNTIME, FALSE);
    auto first = CPTXAppRule::CreateForPathAndHash(u"C:\\a.exe", 1, 0, Md5Hash{1});
    settings.appRules.push_back(std::move(first));
    const auto given = CPTXAppRule::CreateForPathAndHash(c.path, 4, 0, Md5Hash{c.hashByte});
    const CPTXAppRule* stored = settings.AddOrUpdateAppRule(given.get(), c.update);
    EXPECT_EQ(stored != nullptr, c.stored) << c.what;
    EXPECT_EQ(settings.dirtyMask, c.stored ? PTX_SETTINGS_DIRTY_APPLICATION : 0u) << c.what;
    EXPECT_EQ(settings.appRules.size(), c.count) << c.what;
    EXPECT_EQ(settings.appRules[0]->permission, c.permission) << c.what;
    // The settings store their own copy, so the returned pointer is never the caller's rule.
    EXPECT_NE(stored, given.get()) << c.what << ": the caller keeps its rule";
    if (stored != nullptr) {
      EXPECT_EQ(stored, settings.appRules.back().get()) << c.what;
      EXPECT_EQ(stored->path, std::u16string(c.path)) << c.what << ": the stored rule takes the given fields";
      EXPECT_EQ(stored->permission, 4u) << c.what;
      EXPECT_EQ(stored->md5Hash, (Md5Hash{c.hashByte})) << c.what;
    }
  }
  CPTXSettings settings(FALSE, PTX_SETTINGS_RUNTIME, FALSE);
  EXPECT_THROW(settings.AddOrUpdateAppRule(nullptr, true), _com_error);
}

TEST_F(AppRules, ReplaceAppRuleSwapsTheRuleOfTheSameHashWithoutMarkingIt) {
  CPTXSettings settings(FALSE, PTX_SETTINGS_RUNTIME, FALSE);
  settings.appRules.push_back(CPTXAppRule::CreateForPathAndHash(u"C:\\a.exe", 1, 0, Md5Hash{1}));
  settings.appRules.push_back(CPTXAppRule::CreateForPathAndHash(u"C:\\b.exe", 1, 0, Md5Hash{2}));
  // The rule with hash 1 is removed and the new one appended, so the order becomes b, new. Unlike
  // the add functions, this leaves the dirty mask untouched.
  EXPECT_TRUE(settings.ReplaceAppRule(CPTXAppRule::CreateForPathAndHash(u"C:\\new.exe", 2, 0, Md5Hash{1})));
  ASSERT_EQ(settings.appRules.size(), 2u);
  EXPECT_EQ(settings.appRules[0]->path, u"C:\\b.exe");
  EXPECT_EQ(settings.appRules[1]->path, u"C:\\new.exe");
  EXPECT_EQ(settings.dirtyMask, 0u);
  EXPECT_FALSE(settings.ReplaceAppRule(nullptr));
}

TEST_F(AppRules, CreatingARuleHashesTheFileUnlessAHashIsGiven) {
  const std::u16string path = Program(u"C:\\Apps\\x.exe", "");
  const auto hashed = CPTXAppRule::CreateForPath(path, 2, 3);
  // D41D8CD98F00B204E9800998ECF8427E is the MD5 of empty input. An all-zero hash passed in makes
  // the file be hashed anyway, while a nonzero hash is kept and shown as upper-case hex.
  EXPECT_EQ(hashed->md5Text, u"D41D8CD98F00B204E9800998ECF8427E") << "MD5 of nothing";
  EXPECT_EQ(CPTXAppRule::CreateForPathAndHash(path, 2, 3, Md5Hash{})->md5Hash, hashed->md5Hash);
  EXPECT_EQ(CPTXAppRule::CreateForPathAndHash(path, 2, 3, Md5Hash{0xAB})->md5Text.substr(0, 4), u"AB00");
  // A missing file leaves the hash zero, and ComputeHash reports failure.
  const auto missing = CPTXAppRule::CreateForPath(u"C:\\Apps\\missing.exe", 2, 3);
  EXPECT_EQ(missing->md5Hash, Md5Hash{});
  EXPECT_FALSE(missing->ComputeHash());
}

TEST_F(SettingsTest, AnAppRuleIsActiveUnlessItOnlyForcesTheDecider) {
  CPTXSettings settings(FALSE, PTX_SETTINGS_RUNTIME, FALSE);
  settings.appRules.push_back(CPTXAppRule::CreateForPathAndHash(u"C:\\f.exe", 0x102, 0, Md5Hash{1}));
  settings.appRules.push_back(CPTXAppRule::CreateForPathAndHash(u"C:\\g.exe", 0x002, 0, Md5Hash{2}));
  // A later rule of the same hash changes nothing: the first decides.
  settings.appRules.push_back(CPTXAppRule::CreateForPathAndHash(u"C:\\f2.exe", 0x002, 0, Md5Hash{1}));
  settings.appRules.push_back(CPTXAppRule::CreateForPathAndHash(u"C:\\g2.exe", 0x102, 0, Md5Hash{2}));
  const Md5Hash forced{1}, full{2}, unknown{3};
  // For hash 1 the first rule has 0x102 and is inactive. For hash 2 the first has 0x002 and is
  // active. An unknown hash and null both give false.
  EXPECT_FALSE(settings.IsAppRuleActive(forced.data()));
  EXPECT_TRUE(settings.IsAppRuleActive(full.data()));
  EXPECT_FALSE(settings.IsAppRuleActive(unknown.data()));
  EXPECT_FALSE(settings.IsAppRuleActive(nullptr));
}

// ---- IP rules --------------------------------------------------------------------------

TEST_F(SettingsTest, AnIPv4RangeContainsTheAddressesBetweenItsEnds) {
  struct Case {
    AddressRecord from, to, address;
    bool contained;
  };
  const Case cases[] = {
      {IPv4(10, 0, 0, 1), IPv4(10, 0, 0, 9), IPv4(10, 0, 0, 9), true},
      {IPv4(10, 0, 0, 1), IPv4(10, 0, 0, 9), IPv4(10, 0, 0, 10), false},
      {IPv4(10, 0, 0, 1), IPv4(10, 0, 0, 9), IPv4(10, 0, 0, 0), false},
      {IPv4(100, 0, 0, 0), IPv4(200, 0, 0, 0), IPv4(150, 0, 0, 0), true},  // compared as numbers
      {IPv6({0x20, 0x01, 0x0d, 0xb8}), IPv6({0x20, 0x01, 0x0d, 0xb8, 0xff}), IPv6({0x20, 0x01, 0x0d, 0xb8}), true},
      {IPv6({0x20, 0x01, 0x0d, 0xb8}), IPv6({0x20, 0x01, 0x0d, 0xb8, 0xff}), IPv6({0x20, 0x01, 0x0d, 0xb8, 1}), false},
      // One family never falls in a range of the other, whatever its bytes.
      {IPv6({32, 1, 13, 184}), IPv6({32, 1, 13, 184}), IPv4(32, 1, 13, 184), false},
      {IPv4(1, 2, 3, 4), IPv4(1, 2, 3, 4), AddressRecord{7, {1, 2, 3, 4}}, false},
  };
  for (const Case& c : cases) {
    CPTXIPRule rule;
    rule.fromAddress = c.from;
    rule.toAddress = c.to;
    EXPECT_EQ(rule.Contains(c.address), c.contained)
        << plat::Utf16ToUtf8(FormatIpAddress(c.address.address, static_cast<USHORT>(c.address.family)));
  }
}

TEST_F(SettingsTest, IPRuleIdIsMadeOfTheAddressesTheFamilyAndTwoLinkLayerBytes) {
  const auto settings = Read(
      u"<ptx><ips><ip from=\"192.168.1.10\" to=\"192.168.1.20\" mac=\"001122334455\"/>"
      u"<ip from=\"fe80::1/10\" to=\"fe80::2\"/></ips></ptx>");
  ASSERT_EQ(settings->ipRules.size(), 2u);
  EXPECT_EQ(settings->ipRules[0]->ruleId,
            (IpRuleId{192, 168, 1, 10, 2, 0, 0x55, 0x11, 192, 168, 1, 20, 192, 168, 1, 20}));
  EXPECT_EQ(settings->ipRules[1]->ruleId, (IpRuleId{0xfe, 0x80, 0, 0, 23, 0, 0, 0, 0xfe, 0x80, 0, 0, 0, 0, 0, 0}));
  // The "/10" after the IPv6 from-address is taken as its prefix length.
  EXPECT_EQ(settings->ipRules[1]->ipv6PrefixLength, 10);
  EXPECT_TRUE(settings->HasIPRuleId(settings->ipRules[1]->ruleId.data()));
  const IpRuleId other{1};
  EXPECT_FALSE(settings->HasIPRuleId(other.data()));
  EXPECT_FALSE(settings->HasIPRuleId(nullptr));
}

TEST_F(SettingsTest, AddressTextsReadAsTheResolverReadsNumbers) {
  // A leading zero makes an octal number to the resolver: "010.0.0.1" is 8.0.0.1 (pinned
  // in the resolver's own tests).
  for (const char16_t* text : {u"1.2.3.4", u"255.255.255.255", u"0.0.0.0", u"256.1.1.1", u"1.2.3", u"01.2.3.4",
                               u"010.0.0.1", u"1.2.3.4 ", u"1.2.3.4.5", u"a.b.c.d", u"::1", u"2001:db8::ff", u"",
                               u"host.example"}) {
    SCOPED_TRACE(plat::Utf16ToUtf8(text));
    CPTXIPRule rule;
    rule.fromText = text;
    rule.toText = text;
    rule.localText = text;
    rule.ParseTextFields();
    AddressRecord resolved{};
    // When the resolver refuses a text, the expected record is all zero. So the from, to and local
    // addresses must stay zero for that text.
    if (!ResolveHostAddress(text, false, &resolved)) resolved = AddressRecord{};
    for (const AddressRecord* read : {&rule.fromAddress, &rule.toAddress, &rule.localAddress}) {
      EXPECT_EQ(read->family, resolved.family);
      EXPECT_EQ(std::vector<BYTE>(read->address, read->address + 16),
                std::vector<BYTE>(resolved.address, resolved.address + 16));
    }
  }
}

// A prefix from 0 to 128 is kept. One above 128, a negative one, one that overflows, or none at
// all gives 128. The address itself is still read as IPv6.
TEST_F(SettingsTest, OnlyAPrefixLengthOfAnIPv6AddressIsTaken) {
  const struct {
    const char16_t* from;
    LONG prefix;
  } cases[] = {
      {u"fe80::1/64", 64}, {u"fe80::1/0", 0}, {u"fe80::1/128", 128}, {u"fe80::1/129", 128},
      {u"fe80::1/-1", 128}, {u"fe80::1/99999999999", 128}, {u"fe80::1", 128},
  };
  for (const auto& c : cases) {
    CPTXIPRule rule;
    rule.fromText = c.from;
    rule.ParseTextFields();
    EXPECT_EQ(rule.ipv6PrefixLength, c.prefix) << plat::Utf16ToUtf8(c.from);
    EXPECT_EQ(rule.fromAddress.family, 23u);
  }
}

TEST_F(SettingsTest, LinkLayerTextsGiveUpToEightBytes) {
  struct Case {
    const char16_t* text;
    DWORD length;
    std::vector<BYTE> bytes;
    const char16_t* kept;  // the text afterwards
  };
  // Hex pairs fill at most eight bytes, and a longer text keeps its full spelling. "0A0B0" gives
  // two bytes. An all-zero text counts as none and is cleared, giving length 0.
  const Case cases[] = {
      {u"001122334455", 6, {0, 0x11, 0x22, 0x33, 0x44, 0x55}, u"001122334455"},
      {u"aabbccddeeff0011", 8, {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0, 0x11}, u"aabbccddeeff0011"},
      {u"aabbccddeeff00112233", 8, {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0, 0x11}, u"aabbccddeeff00112233"},
      {u"0A0B0", 2, {0x0a, 0x0b}, u"0A0B0"},   // an odd last digit is ignored
      {u"000000000000", 0, {}, u""},          // all zero: no link-layer address
      {u"", 0, {}, u""},
  };
  for (const Case& c : cases) {
    CPTXIPRule rule;
    rule.macText = c.text;
    rule.ParseTextFields();
    EXPECT_EQ(rule.macLength, c.length) << plat::Utf16ToUtf8(c.text);
    EXPECT_EQ(std::vector<BYTE>(rule.macBytes, rule.macBytes + rule.macLength), c.bytes) << plat::Utf16ToUtf8(c.text);
    EXPECT_EQ(rule.macText, c.kept);
  }
}

TEST_F(SettingsTest, IPRulesCoverTheSameRangeWithTheSameAddressesAndLinkLayerAddress) {
  // The same range needs the same from, to and link-layer address; access level and description
  // are ignored. A rule without mac differs from one with mac. Rules whose addresses failed to
  // parse never match each other.
  const auto settings = Read(
      u"<ptx><ips>"
      u"<ip from=\"10.0.0.1\" to=\"10.0.0.9\" mac=\"0011\"/>"
      u"<ip from=\"10.0.0.1\" to=\"10.0.0.9\" mac=\"0011\" accesslevel=\"3\" description=\"other fields\"/>"
      u"<ip from=\"10.0.0.1\" to=\"10.0.0.8\" mac=\"0011\"/>"
      u"<ip from=\"10.0.0.1\" to=\"10.0.0.9\" mac=\"0012\"/>"
      u"<ip from=\"10.0.0.1\" to=\"10.0.0.9\"/>"
      u"<ip from=\"fe80::1\" to=\"fe80::1\"/><ip from=\"fe80::1\" to=\"fe80::1\"/>"
      u"<ip from=\"bad\" to=\"bad\"/><ip from=\"bad\" to=\"bad\"/></ips></ptx>");
  const auto& r = settings->ipRules;
  ASSERT_EQ(r.size(), 9u);
  EXPECT_TRUE(r[0]->IsSameRange(*r[1]));
  EXPECT_FALSE(r[0]->IsSameRange(*r[2]));
  EXPECT_FALSE(r[0]->IsSameRange(*r[3]));
  EXPECT_FALSE(r[0]->IsSameRange(*r[4]));
  EXPECT_TRUE(r[5]->IsSameRange(*r[6]));
  EXPECT_FALSE(r[7]->IsSameRange(*r[8])) << "neither IPv4 nor IPv6";
}

TEST_F(SettingsTest, IPRuleAndSettingsDumps) {
  const auto settings = Read(
      u"<ptx><settings dirty=\"5\" hips_level=\"26\" securitylevel=\"3\"/><ips>"
      u"<ip from=\"10.0.0.1\" to=\"10.0.0.9\" accesslevel=\"0\" connectionname=\"LAN\" description=\"office\" "
      u"mac=\"0011223344\" sqflag=\"1\" expiration=\"42\"/>"
      u"<ip from=\"10.0.1.1\" to=\"10.0.1.1\" accesslevel=\"0\" enabled=\"0\"/>"
      u"<ip from=\"10.0.2.1\" to=\"10.0.2.1\" accesslevel=\"7\"/></ips></ptx>");
  // connectedStandby appears as "cs:1" in the settings dump.
  settings->connectedStandby = 1;
  // Access level 0 prints as "Home", and an unknown level 7 as "Invalid:7". Only the enabled
  // level-0 rule named LAN appears in the settings dump's trusted list, though "ip rules" counts
  // all three. hips_level 26 is printed as 0x1a.
  EXPECT_EQ(settings->ipRules[0]->ToString(),
            u"Type:Home, From:10.0.0.1, To:10.0.0.9, MAC:0011223344, Desc:office, SQ:1, Expiration file time:42");
  EXPECT_EQ(settings->ipRules[2]->ToString().substr(0, 15), u"Type:Invalid:7,");
  EXPECT_EQ(settings->ToString(),
            u"dirtymask:5, enabled:1, security level:3, cs:1, winfwsync:1, sq:1, hips_enabled:0, hips_level:0x1a, "
            u"smart recommendation:2, boottimeprotection:0, icmp:0, auto-trust-network:1, ip rules:3, "
            u"trusted IP (LAN):10.0.0.1-10.0.0.9");
}

// ---- system-service ports and intrusion-detection switches ----------------------------

TEST_F(SettingsTest, PortRuleIdsHoldTheInPortsAndTheSwitches) {
  struct Case {
    const char* what;
    const char16_t* ports;
    LONG enabled, standardOnly;
    std::string prefix;  // bytes 0-13
    BYTE flags;
  };
  // Bytes 0-13 are the in-ports text, zero-padded or cut at 14 characters. Byte 14 has bit 0 set
  // for a nonzero enabled and bit 1 for a nonzero standardOnly, so 5 gives 1 and -1 gives 2. Byte
  // 15 is 'T' or 'U'.
  const Case cases[] = {
      {"both switches", u"80,443", 1, 1, std::string("80,443") + std::string(8, '\0'), 3},
      {"enabled only", u"80", 5, 0, std::string("80") + std::string(12, '\0'), 1},
      {"standard only", u"80", 0, -1, std::string("80") + std::string(12, '\0'), 2},
      {"long texts lose what bytes 14 and 15 hold", u"1000-2000,3000-4000", 0, 0, "1000-2000,3000", 0},
      {"no ports", u"", 0, 0, std::string(14, '\0'), 0},
  };
  for (const Case& c : cases) {
    CSystemServicePort port;
    port.tcpIn = c.ports;
    port.udpIn = c.ports;
    port.enabled = c.enabled;
    port.standardOnly = c.standardOnly;
    for (const auto& [id, protocol] : {std::pair{port.GetTcpRuleId(), 'T'}, std::pair{port.GetUdpRuleId(), 'U'}}) {
      EXPECT_EQ(std::string(id.begin(), id.begin() + 14), c.prefix) << c.what;
      EXPECT_EQ(id[14], c.flags) << c.what;
      EXPECT_EQ(id[15], static_cast<BYTE>(protocol)) << c.what;
    }
  }
}

TEST_F(SettingsTest, HasSysPortRuleIdRecomputesTheIdsOfEveryPort) {
  CPTXSettings settings(FALSE, PTX_SETTINGS_RUNTIME, FALSE);
  settings.sysPorts.push_back(std::make_unique<CSystemServicePort>());
  settings.sysPorts[0]->tcpIn = u"135";
  settings.sysPorts[0]->udpIn = u"137";
  settings.sysPorts[0]->enabled = 1;  // not yet in the stored ids
  CSystemServicePort expected;
  expected.tcpIn = u"135";
  expected.udpIn = u"137";
  expected.enabled = 1;
  // The stored ids predate enabled = 1, so a match proves the ids are recomputed from current
  // fields. With enabled 0 the flag byte differs and nothing matches.
  EXPECT_TRUE(settings.HasSysPortRuleId(expected.GetTcpRuleId().data()));
  EXPECT_TRUE(settings.HasSysPortRuleId(expected.GetUdpRuleId().data()));
  expected.enabled = 0;
  EXPECT_FALSE(settings.HasSysPortRuleId(expected.GetTcpRuleId().data()));
  EXPECT_FALSE(settings.HasSysPortRuleId(nullptr));
}

TEST_F(SettingsTest, FirewallRuleNamesComeFromTheTextOfTheRunningSystem) {
  struct Case {
    const char* major;
    const char* minor;
    const char16_t* xp;
    const char16_t* vista;
    std::vector<std::u16string> names;
  };
  // Versions 6.1 and 10.0 take the winfwidvista text, and 5.1 takes winfwidxp. Names split at ';'
  // and lose surrounding spaces and tabs.
  const Case cases[] = {
      {"6", "1", u"old", u" a ; b\t;c ", {u"a", u"b", u"c"}},
      {"5", "1", u"x1;x2", u"a", {u"x1", u"x2"}},
      {"10", "0", u"", u"a;;b", {u"a"}},  // the first empty name ends the list
      {"10", "0", u"", u"", {}},
  };
  for (const Case& c : cases) {
    SetOsVersion(c.major, c.minor);
    const auto settings = Read(u"<ptx><sysports><sysport winfwidxp=\"" + std::u16string(c.xp) + u"\" winfwidvista=\"" +
                               std::u16string(c.vista) + u"\"/></sysports></ptx>");
    EXPECT_EQ(settings->sysPorts.at(0)->winFwIds, c.names) << c.major << "." << c.minor;
  }
  const auto settings = Read(u"<ptx><sysports><sysport winfwidvista=\"Core-DHCP;Core-DNS\"/></sysports></ptx>");
  // Whole names are compared ignoring case: "core-dns" matches, but the prefix "Core" does not.
  EXPECT_TRUE(settings->sysPorts[0]->MatchesWinFwRule(u"core-dns"));
  EXPECT_FALSE(settings->sysPorts[0]->MatchesWinFwRule(u"Core"));
}

TEST_F(SettingsTest, PortsCompareTheirFirewallNamesIgnoringCase) {
  const auto settings = Read(
      u"<ptx><sysports><sysport winfwidxp=\"A\" winfwidvista=\"B\"/><sysport winfwidxp=\"a\" winfwidvista=\"b\"/>"
      u"<sysport winfwidxp=\"a\" winfwidvista=\"c\"/><sysport/><sysport/></sysports></ptx>");
  const auto& p = settings->sysPorts;
  // Both the xp and vista names take part in the comparison, ignoring case.
  EXPECT_TRUE(p[0]->HasSameWinFwIds(*p[1]));
  EXPECT_FALSE(p[0]->HasSameWinFwIds(*p[2]));
  EXPECT_FALSE(p[3]->HasSameWinFwIds(*p[4])) << "two ports without names are not the same";
}

TEST_F(SettingsTest, APortResetsToItsDefaultsAndAssignsWithoutItsIdentity) {
  const auto settings = Read(
      u"<ptx><sysports><sysport name=\"DNS\" tcpin=\"53,54\" udpin=\"53\" enabled=\"1\" standardonly=\"1\" forward=\"1\" "
      u"enableddef=\"0\" standardonlydef=\"0\" tcpindef=\"53\" extra=\"x\"/>"
      u"<sysport name=\"SMB\" tcpin=\"445\"/></sysports></ptx>");
  CSystemServicePort& port = *settings->sysPorts[0];
  // A missing default falls back to the port's own text, so SMB's TCP default is "445".
  EXPECT_EQ(settings->sysPorts[1]->tcpInDefault, u"445") << "a missing default is the port's own text";
  const PortRuleId idBefore = port.tcpRuleId;
  // The *def values are copied back into the current fields, and the port ranges are reparsed: 53
  // is 0x35, giving 0x00350035. forward and the stored rule id are left alone.
  port.ResetToDefault();
  EXPECT_EQ(port.enabled, 0);
  EXPECT_EQ(port.standardOnly, 0);
  EXPECT_EQ(port.forward, 1);
  EXPECT_EQ(port.tcpIn, u"53");
  EXPECT_EQ(port.udpIn, u"53") << "the UDP default was the port's own text";
  EXPECT_EQ(port.tcpInPorts.Ranges(), (std::vector<DWORD>{0x00350035}));
  EXPECT_EQ(port.tcpRuleId, idBefore);

  CSystemServicePort& other = *settings->sysPorts[1];
  const PortRuleId otherId = other.tcpRuleId;
  // Assign takes the name and ports of the source but keeps the target's own rule id and drops its
  // unknown attributes.
  other.Assign(port);
  EXPECT_EQ(other.name, u"DNS");
  EXPECT_EQ(other.tcpInPorts.Ranges(), port.tcpInPorts.Ranges());
  EXPECT_EQ(other.tcpRuleId, otherId);
  EXPECT_FALSE(other.Attributes().contains(u"extra"));

  other.tcpInPorts.Add(0x00500050);
  // The text is rebuilt from the ranges, so adding 80 to 53 gives "53,80".
  other.UpdatePortStrings();
  EXPECT_EQ(other.tcpIn, u"53,80");
}

}  // namespace
