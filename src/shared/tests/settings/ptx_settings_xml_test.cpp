/*
 * These tests cover how the settings model reads and writes its XML document, using SettingsTest
 * helpers that parse written text with a separate XML parser. They cover merging a client's
 * document by its dirty mask, the upgrade of older versions, and the fixed attribute names and
 * their code-unit order. They also cover unknown attributes and elements that survive round trips,
 * and how numbers and booleans are coerced. Rejected input is shown to leave fields or the whole
 * object unchanged. Each test builds UTF-16 documents inline, reads them into CPTXSettings, then
 * checks fields or the written document.
 */
#include "shared/net/net_address.h"
#include "shared/settings/ptx_settings.h"
#include "shared/settings/xml_file_image.h"

#include "shared/tests/settings/settings_fixture.h"

#include <comdef.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using ptxtest::AttributeNames;
using ptxtest::ChildNames;
using ptxtest::ParsedXml;
using ptxtest::Selected;
using ptxtest::SettingsTest;

// The pairs come out in the model's own list order, so comparing them checks order as well as
// contents.
std::vector<std::pair<DWORD, DWORD>> IdsOf(const CPTXSettings& settings) {
  std::vector<std::pair<DWORD, DWORD>> switches;
  for (const auto& rule : settings.idsRules) switches.emplace_back(rule->id, rule->value);
  return switches;
}

// Every id of kBuiltInIdsIds is switched on with value 1; an empty document yields exactly this
// list.
std::vector<std::pair<DWORD, DWORD>> BuiltInIds() {
  std::vector<std::pair<DWORD, DWORD>> switches;
  for (const DWORD id : kBuiltInIdsIds) switches.emplace_back(id, 1);
  return switches;
}

// A document with one record in every section, each marked by `mark`.
std::u16string SettingsXml(const std::u16string& mark, DWORD dirty, const std::u16string& version = u"18.8.128") {
  // The mark fills one value in every section: securitylevel, logicmp, userigoredports, the app
  // path, the ip description, the sysport name and the idsrule id. With mark "8", for example, the
  // result holds an intrusion rule with id 8 and value 0, so each section's source can be told
  // after a merge.
  return u"<ptx version=\"" + version + u"\"><settings dirty=\"" + plat::Utf8ToUtf16(std::to_string(dirty)) +
         u"\" securitylevel=\"" + mark + u"\" logicmp=\"" + mark + u"\" userigoredports=\"" + mark +
         u"\"/><apps><app path=\"" + mark + u"\"/></apps><ips><ip description=\"" + mark +
         u"\"/></ips><sysports><sysport name=\"" + mark + u"\"/></sysports><idsrules><idsrule id=\"" + mark +
         u"\" value=\"0\"/></idsrules></ptx>";
}

TEST_F(SettingsTest, AnEmptyDocumentGivesEmptyListsAndTheBuiltInIntrusionSwitches) {
  const auto settings = Read(u"<ptx></ptx>");
  EXPECT_TRUE(settings->appRules.empty() && settings->ipRules.empty() && settings->sysPorts.empty());
  EXPECT_EQ(IdsOf(*settings), BuiltInIds());
  EXPECT_EQ(settings->dirtyMask, 0u);
}

TEST_F(SettingsTest, IntrusionSwitchesOfTheDocumentSetOrAddToTheBuiltInOnes) {
  auto added = BuiltInIds();
  // The expected list puts the new switch 9 at index 6 among the built-in ones, so its position is
  // checked and not only its presence.
  added.insert(added.begin() + 6, {9, 0});
  auto overridden = BuiltInIds();
  // Index 3 of the built-in list is the switch with id 5, which the second case turns off.
  overridden[3].second = 0;
  const struct {
    const char16_t* rules;
    std::vector<std::pair<DWORD, DWORD>> switches;
  } cases[] = {
      {u"<idsrule id=\"9\" value=\"0\"/>", added},
      {u"<idsrule id=\"5\" value=\"0\"/>", overridden},
      {u"<idsrule id=\"5\" value=\"0\"/><idsrule id=\"5\"/>", BuiltInIds()},  // the last wins; absent value 1
  };
  for (const auto& c : cases) {
    const auto settings = Read(u"<ptx><idsrules>" + std::u16string(c.rules) + u"</idsrules></ptx>");
    EXPECT_EQ(IdsOf(*settings), c.switches) << plat::Utf16ToUtf8(c.rules);
  }
  // Only "id" and "value" of a switch are kept.
  auto settings = Read(u"<ptx><idsrules><idsrule id=\"9\" value=\"0\" note=\"x\"/></idsrules></ptx>");
  // The extra "note" attribute of an intrusion switch is dropped, unlike unknown attributes on the
  // other records.
  EXPECT_EQ(AttributeNames(*Written(*settings), u"idsrules/idsrule[@id='9']"),
            (std::vector<std::u16string>{u"id", u"value"}));
}

TEST_F(SettingsTest, AMergeTakesTheSectionsTheDocumentsMaskNames) {
  struct Case {
    DWORD dirty;
    bool general, logging, apps, ips, ports, ids;
  };
  // Mask bits map to sections: 0x01 general, 0x02 apps, 0x04 ips, 0x08 ports, 0x10 logging
  // (logicmp and userigoredports), 0x20 intrusion rules. Mask 0 takes every section, and 0x26 =
  // 0x20|0x04|0x02 takes ids, ips and apps.
  const Case cases[] = {
      {0x00, true, true, true, true, true, true},        {0x01, true, false, false, false, false, false},
      {0x02, false, false, true, false, false, false},  {0x04, false, false, false, true, false, false},
      {0x08, false, false, false, false, true, false},  {0x10, false, true, false, false, false, false},
      {0x20, false, false, false, false, false, true},  {0x26, false, false, true, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dirty);
    const auto engine = Read(SettingsXml(u"7", 0));
    // A mask of 0x40 set beforehand shows that the merge replaces the engine's mask instead of
    // combining with it.
    engine->dirtyMask = 0x40;
    ASSERT_EQ(engine->ReadFromXml(SettingsXml(u"8", c.dirty).c_str(), true), S_OK);
    EXPECT_EQ(engine->dirtyMask, c.dirty) << "the engine's mask becomes the client's";
    EXPECT_EQ(engine->securityLevel, c.general ? 8u : 7u);
    EXPECT_EQ(engine->logIcmp, c.logging ? 8u : 7u);
    EXPECT_EQ(engine->userIgnoredPorts, c.logging ? u"8" : u"7");
    EXPECT_EQ(engine->appRules.at(0)->path, c.apps ? u"8" : u"7");
    EXPECT_EQ(engine->ipRules.at(0)->description, c.ips ? u"8" : u"7");
    EXPECT_EQ(engine->sysPorts.at(0)->name, c.ports ? u"8" : u"7");
    // The count grows by one only when the client's intrusion section, with its id 8, is taken.
    EXPECT_EQ(engine->idsRules.size(), c.ids ? 18u : 17u);
    EXPECT_EQ(std::any_of(engine->idsRules.begin(), engine->idsRules.end(), [](const auto& r) { return r->id == 8; }),
              c.ids);
  }
}

TEST_F(SettingsTest, AMergeIntoSettingsWithoutPortsTakesThePorts) {
  const auto engine = Read(u"<ptx></ptx>");
  // Only the applications bit is set, yet the ports come across because the engine had none; the
  // ips section stays empty.
  ASSERT_EQ(engine->ReadFromXml(SettingsXml(u"8", PTX_SETTINGS_DIRTY_APPLICATION).c_str(), true), S_OK);
  ASSERT_EQ(engine->sysPorts.size(), 1u);
  EXPECT_EQ(engine->sysPorts[0]->name, u"8");
  EXPECT_TRUE(engine->ipRules.empty());
}

TEST_F(SettingsTest, OlderDocumentsAreUpgradedOnce) {
  struct Case {
    const char16_t* version;
    bool ids;
    bool ports;
  };
  // Versions 11.2.3 and 12.0.100 upgrade both intrusion rules and ports, 13.5.1 and 14.0.1 only
  // ports, and 14.1.5 and 18.8.128 nothing. Each upgrade sets its dirty bit.
  const Case cases[] = {
      {u"11.2.3", true, true}, {u"12.0.100", true, true},  {u"13.5.1", false, true},
      {u"14.0.1", false, true}, {u"14.1.5", false, false}, {u"18.8.128", false, false},
  };
  // The first resid spells NAME in upper case and the second in lower case; both get UDP tracking
  // from the port upgrade, while the third port does not.
  const std::u16string body =
      u"<settings dirty=\"0\"/><sysports><sysport resid=\"NAME=326;\"/><sysport resid=\"name=334;\"/>"
      u"<sysport resid=\"name=336;\"/></sysports><idsrules><idsrule id=\"4\" value=\"0\"/></idsrules></ptx>";
  for (const Case& c : cases) {
    SCOPED_TRACE(plat::Utf16ToUtf8(c.version));
    auto settings = Read(u"<ptx version=\"" + std::u16string(c.version) + u"\">" + body);
    const DWORD expected = (c.ids ? PTX_SETTINGS_DIRTY_IDS : 0) | (c.ports ? PTX_SETTINGS_DIRTY_SERVICEPORTS : 0);
    EXPECT_EQ(settings->dirtyMask, expected);
    EXPECT_EQ(settings->idsRules[2]->value, c.ids ? 1u : 0u) << "id 4";
    const auto& ports = settings->sysPorts;
    EXPECT_EQ(ports[0]->udpTracking, c.ports ? 1u : 0u);
    EXPECT_EQ(ports[1]->udpTracking, c.ports ? 1u : 0u);
    EXPECT_EQ(ports[2]->udpTracking, 0u) << "not a port that needs it";

    // What is written carries this version: read again, nothing is upgraded.
    settings->dirtyMask = 0;
    EXPECT_EQ(Selected(*Written(*settings), u"/ptx/@version"), u"18.8.128");
    EXPECT_EQ(Read(std::u16string(settings->GetXml()))->dirtyMask, 0u);
  }
  EXPECT_EQ(Read(u"<ptx>" + body)->dirtyMask, 0u) << "no version: no upgrade";
}

TEST_F(SettingsTest, RuntimeSettingsKeepOnlyPortsMeantForThisSystem) {
  // On a system reported as 6.1, a runtime read drops the port marked 602 and keeps those marked
  // 601 and 0; a default read keeps all three.
  SetOsVersion("6", "1");
  const std::u16string xml =
      u"<ptx><sysports><sysport name=\"newer\" winfwsync=\"602\"/><sysport name=\"same\" winfwsync=\"601\"/>"
      u"<sysport name=\"any\" winfwsync=\"0\"/></sysports></ptx>";
  const auto names = [](const CPTXSettings& settings) {
    std::vector<std::u16string> kept;
    for (const auto& port : settings.sysPorts) kept.push_back(port->name);
    return kept;
  };
  EXPECT_EQ(names(*Read(xml, PTX_SETTINGS_RUNTIME)), (std::vector<std::u16string>{u"same", u"any"}));
  EXPECT_EQ(names(*Read(xml, PTX_SETTINGS_DEFAULT)), (std::vector<std::u16string>{u"newer", u"same", u"any"}));
}

TEST_F(SettingsTest, AnIPRuleWithoutExpirationNeverExpiresAndSaysSo) {
  auto settings = Read(u"<ptx><ips><ip from=\"10.0.0.1\" to=\"10.0.0.2\"/></ips></ptx>");
  EXPECT_EQ(settings->ipRules.at(0)->expiration, kIpRuleNeverExpires);
  // The missing expiration is written as 18446744073709551615, which is 2^64 − 1, the largest
  // 64-bit unsigned value.
  EXPECT_EQ(Selected(*Written(*settings), u"ips/ip/@expiration"), u"18446744073709551615");
}

TEST_F(SettingsTest, WhatThisVersionDoesNotKnowSurvivesARoundTrip) {
  auto settings = Read(
      u"<ptx version=\"19.0.1\" module=\"Newer.dll\"><future kind=\"a\"/><settings dirty=\"0\" zzz=\"1\" "
      u"Enablefirewall=\"case\"/><apps><app path=\"C:\\a.exe\" newapp=\"2\"/></apps><more/><ips><ip newip=\"3\"/></ips>"
      u"<sysports><sysport newport=\"4\"/></sysports><idsrules/></ptx>");
  const auto written = Written(*settings);
  EXPECT_EQ(Selected(*written, u"settings/@zzz"), u"1");
  EXPECT_EQ(Selected(*written, u"settings/@Enablefirewall"), u"case") << "names are case-sensitive";
  // "Enablefirewall" differs only in case, so it stays an unknown attribute, and the known one is
  // written with its own value "1".
  EXPECT_EQ(Selected(*written, u"settings/@enablefirewall"), u"1");
  EXPECT_EQ(Selected(*written, u"apps/app/@newapp"), u"2");
  EXPECT_EQ(Selected(*written, u"ips/ip/@newip"), u"3");
  EXPECT_EQ(Selected(*written, u"sysports/sysport/@newport"), u"4");
  EXPECT_EQ(Selected(*written, u"future/@kind"), u"a");
  // Unknown elements come first in their read order, followed by the known sections in their fixed
  // order.
  EXPECT_EQ(ChildNames(*written),
            (std::vector<std::u16string>{u"future", u"more", u"settings", u"apps", u"ips", u"sysports", u"idsrules"}));
  EXPECT_EQ(Selected(*written, u"/ptx/@version"), u"18.8.128");
  // The version and module attributes are replaced on writing, not carried over from the read
  // document.
  EXPECT_EQ(Selected(*written, u"/ptx/@module"), u"ptx_shared_tests") << "the module that wrote it";
}

TEST_F(SettingsTest, WrittenAttributesComeOutInOrdinalOrder) {
  // In UTF-16 code units a character beyond the first 65,536 (a surrogate pair) comes
  // before U+FF21, though its code point is higher.
  auto settings = Read(
      u"<ptx><settings B=\"1\" a=\"2\" \uFF21=\"3\" \U0001F600=\"4\"/>"
      u"<apps><app path=\"C:\\a.exe\" Zed=\"1\"/></apps></ptx>");
  const auto written = Written(*settings);
  for (const char16_t* element : {u"settings", u"apps/app"}) {
    const auto names = AttributeNames(*written, element);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << plat::Utf16ToUtf8(element);
  }
  const auto general = AttributeNames(*written, u"settings");
  EXPECT_EQ(std::vector<std::u16string>(general.end() - 2, general.end()),
            (std::vector<std::u16string>{u"\U0001F600", u"\uFF21"}));
  const auto app = AttributeNames(*written, u"apps/app");
  // "Zed" sorts first because the capital Z comes before every lower-case letter in code units;
  // the known names follow alphabetically.
  EXPECT_EQ(std::vector<std::u16string>(app.begin(), app.begin() + 7),
            (std::vector<std::u16string>{u"Zed", u"blockedprocid", u"enablesq", u"forcedecider", u"md5", u"modified",
                                         u"path"}));
}

// The names are the file format, misspellings included: each record takes every one of
// its names into a field (nothing left for the map of unknown ones) and writes exactly
// those names.
TEST_F(SettingsTest, EachRecordReadsAndWritesTheAttributeNamesOfTheFormat) {
  const struct {
    const char16_t* element;
    std::vector<std::u16string> names;
  } records[] = {
      {u"settings",
       {u"alt_check", u"allowicmp", u"autotrustnetwork", u"boottimeprotection", u"dirty", u"disablectrlfdlchk",
        u"enablefirewall", u"enablelogging", u"enablesq", u"enablewinfwsync", u"hips_enabled", u"hips_level",
        u"hips_suppressalert", u"keepusersettings", u"learningmode", u"logbannedip", u"logblockedapp", u"logicmp",
        u"logids", u"logigoredports", u"logsystemports", u"logunknownports", u"nonetworkalert", u"prob_disabled",
        u"prob_service", u"prob_trusting", u"securitylevel", u"showremoteport", u"smartrecommendation",
        u"sqThreshold", u"sqloglevel", u"supresssqalerts", u"suppressnewnetwork", u"udptracking", u"uimask",
        u"userigoredports"}},
      {u"apps/app",
       {u"blockedprocid", u"enablesq", u"forcedecider", u"md5", u"modified", u"path", u"permission",
        u"permissionexernal", u"productname", u"qxperm", u"scope", u"system", u"tcpportspublic", u"tcpportswork",
        u"udpportspublic", u"udpportswork"}},
      {u"ips/ip",
       {u"accesslevel", u"adapterdesc", u"apppath", u"autocreated", u"connectionname", u"datemodified",
        u"description", u"domain", u"enabled", u"expiration", u"from", u"mac", u"networkname", u"sqdateaccess",
        u"sqflag", u"sqiplocal", u"sqincoming", u"sqportlocal", u"sqportremote", u"sqprotocol", u"to"}},
      {u"sysports/sysport",
       {u"category", u"desc", u"enabled", u"enableddef", u"forward", u"forwarddef", u"modified", u"name", u"resid",
        u"standardonly", u"standardonlydef", u"tcpin", u"tcpindef", u"tcpout", u"udpin", u"udpindef", u"udpout",
        u"udptracking", u"winfwidvista", u"winfwidxp", u"winfwsync"}},
      {u"idsrules/idsrule", {u"id", u"value"}},
  };
  // A value every attribute of its kind accepts.
  const auto valueOf = [](const std::u16string& name) -> std::u16string {
    // Each value suits the attribute's kind: 32 hex digits for the hash, an IPv4 address for the
    // addresses, 12 hex digits for the MAC, and "1" for everything else.
    if (name == u"md5") return u"00112233445566778899aabbccddeeff";
    if (name == u"from" || name == u"to" || name == u"sqiplocal") return u"10.0.0.1";
    if (name == u"mac") return u"001122334455";
    return u"1";
  };
  std::u16string xml = u"<ptx>";
  for (const auto& record : records) {
    const std::u16string path = record.element;
    // For "settings" find gives npos, and npos + 1 wraps to 0, so substr yields the whole name and
    // the element is written without a wrapping section.
    const std::size_t slash = path.find(u'/');
    std::u16string element = u"<" + path.substr(slash + 1);
    for (const auto& name : record.names) element += u" " + name + u"=\"" + valueOf(name) + u"\"";
    element += u"/>";
    xml += slash == std::u16string::npos ? element
                                         : u"<" + path.substr(0, slash) + u">" + element + u"</" + path.substr(0, slash) + u">";
  }
  xml += u"</ptx>";
  auto settings = Read(xml);
  ASSERT_EQ(settings->appRules.size(), 1u);
  ASSERT_EQ(settings->ipRules.size(), 1u);
  ASSERT_EQ(settings->sysPorts.size(), 1u);
  ASSERT_FALSE(settings->idsRules.empty());
  // The entries follow the order of records: the settings object itself, then the first rule of
  // each list.
  const CPTXXMLAttrs* read[] = {settings.get(), settings->appRules[0].get(), settings->ipRules[0].get(),
                                settings->sysPorts[0].get(), settings->idsRules[0].get()};
  const auto written = Written(*settings);
  for (std::size_t i = 0; i < std::size(records); ++i) {
    SCOPED_TRACE(plat::Utf16ToUtf8(records[i].element));
    // gtest evaluates the streamed message only on failure, so begin() is dereferenced only when
    // the map holds a name.
    EXPECT_TRUE(read[i]->Attributes().empty()) << "a name of the format went to the map of unknown ones: "
                                               << plat::Utf16ToUtf8(read[i]->Attributes().begin()->first);
    std::vector<std::u16string> sorted = records[i].names;  // in code-unit order
    // Sorting std::u16string orders by code units, which is the order the writer uses.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(AttributeNames(*written, records[i].element), sorted);
  }
}

TEST_F(SettingsTest, TextsWithMarkupLineEndsAndAnyCharacterComeBackUnchanged) {
  // The text holds markup characters, both quote kinds, a tab, a newline, a carriage return, two
  // non-ASCII characters and a surrogate pair.
  const std::u16string text = u"C:\\A & B\\<x>\"q\" 'a'\tline\nend\r \u00e4\u20ac\U0001F600";
  auto settings = Read(u"<ptx></ptx>");
  settings->appRules.push_back(CPTXAppRule::CreateForPathAndHash(text, 2, 0, Md5Hash{1}));
  settings->appRules[0]->SetAttribute(u"note", CComVariant(text.c_str()));
  settings->userIgnoredPorts = text;
  const auto written = Written(*settings);
  // Checked through the separate parser, so escaping must be correct XML and not only readable by
  // this model.
  EXPECT_EQ(Selected(*written, u"apps/app/@path"), text) << "as another parser reads it";
  EXPECT_EQ(Selected(*written, u"apps/app/@note"), text);
  const auto read = Read(std::u16string(settings->GetXml()));
  EXPECT_EQ(read->appRules.at(0)->path, text);
  EXPECT_EQ(read->userIgnoredPorts, text);
  EXPECT_EQ(std::u16string(read->appRules[0]->GetAttribute(u"note", CComVariant()).bstrVal), text);
}

TEST_F(SettingsTest, KnownNamesReachTheFieldsAndOthersTheMap) {
  CPTXAppRule rule;
  rule.SetAttribute(u"permission", CComVariant(u"3"));
  // The string "3" is coerced into the numeric field, and reading it back gives a VT_UI4 variant.
  EXPECT_EQ(rule.permission, 3u) << "coerced into the field";
  const CComVariant permission = rule.GetAttribute(u"permission", CComVariant());
  EXPECT_EQ(permission.vt, VT_UI4);
  EXPECT_EQ(permission.ulVal, 3u);
  // A text that is not a number throws a _com_error and leaves the field at 3.
  EXPECT_THROW(rule.SetAttribute(u"permission", CComVariant(u"full")), _com_error);
  EXPECT_EQ(rule.permission, 3u);

  rule.SetAttribute(u"Permission", CComVariant(7));  // another name: names are case-sensitive
  EXPECT_EQ(rule.permission, 3u);
  // The unknown name keeps the variant as given; CComVariant(7) holds an int, hence lVal.
  EXPECT_EQ(rule.GetAttribute(u"Permission", CComVariant()).lVal, 7);
  EXPECT_EQ(rule.GetAttribute(u"absent", CComVariant(u"default")), CComVariant(u"default"));
  // Only "Permission" went to the map: the known name and the absent lookup added nothing.
  EXPECT_EQ(rule.Attributes().size(), 1u);
}

TEST_F(SettingsTest, BooleansReadAsAutomationReadsThemAndAreWrittenAsNumbers) {
  const struct {
    const char16_t* text;
    HRESULT result;
    bool value;
  } cases[] = {
      {u"-1", S_OK, true},   {u"0", S_OK, false},       {u"1", S_OK, true},    {u"True", S_OK, true},
      {u"false", S_OK, false}, {u" 2 ", S_OK, true},   {u"yes", DISP_E_TYPEMISMATCH, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(plat::Utf16ToUtf8(c.text));
    CPTXSettings settings(FALSE, PTX_SETTINGS_DEFAULT, FALSE);
    const std::u16string xml = u"<ptx><apps><app modified=\"" + std::u16string(c.text) + u"\"/></apps></ptx>";
    ASSERT_EQ(settings.ReadFromXml(xml.c_str(), false), c.result);
    if (FAILED(c.result)) continue;
    EXPECT_EQ(settings.appRules.at(0)->modified, c.value);
    // True is written as "-1" and false as "0", whatever text was read.
    EXPECT_EQ(Selected(*Written(settings), u"apps/app/@modified"), c.value ? u"-1" : u"0");
  }
}

// Unknown root attributes and elements of the last read document are kept on every write. Unknown
// children come first, and known sections follow in fixed order. A merged client document replaces
// them, so "extra" disappears.
TEST_F(SettingsTest, EveryWriteKeepsWhatTheLastReadDocumentHeldBesideTheSettings) {
  auto settings = Read(u"<ptx extra=\"root\"><first/><apps><app path=\"a\"/></apps><second/></ptx>");
  for (int write = 0; write < 2; ++write) {
    const auto written = Written(*settings);
    EXPECT_EQ(ChildNames(*written), (std::vector<std::u16string>{u"first", u"second", u"settings", u"apps", u"ips",
                                                                 u"sysports", u"idsrules"}))
        << write;
    EXPECT_EQ(Selected(*written, u"/ptx/@extra"), u"root");
    EXPECT_EQ(Selected(*written, u"apps/app/@path"), u"a");
  }
  // A client's settings taken by the engine bring their own document.
  ASSERT_EQ(settings->ReadFromXml(u"<ptx><client/><settings dirty=\"2\"/><apps><app path=\"b\"/></apps></ptx>", true),
            S_OK);
  const auto written = Written(*settings);
  EXPECT_EQ(ChildNames(*written),
            (std::vector<std::u16string>{u"client", u"settings", u"apps", u"ips", u"sysports", u"idsrules"}));
  EXPECT_EQ(Selected(*written, u"apps/app/@path"), u"b");
  EXPECT_EQ(Selected(*written, u"/ptx/@extra"), std::nullopt);
}

TEST_F(SettingsTest, ModelRoundTripsThroughItsDocument) {
  auto settings = Read(u"<ptx></ptx>");
  settings->enableFirewall = 0;
  settings->hipsLevel = 0x1F;
  settings->userIgnoredPorts = u"137-139,445";
  auto app = CPTXAppRule::CreateForPathAndHash(u"C:\\Tools\\ssh.exe", 0x201, 2, Md5Hash{0xDE, 0xAD});
  // Each port value packs a range with its start in the low 16 bits: 0x00160016 is 22 to 22,
  // written "22", and 0x00890087 is 0x87 = 135 to 0x89 = 137, written "135-137".
  app->tcpPublicPorts.Add(0x00160016);
  app->udpWorkPorts.Add(0x00890087);
  app->externalPermission = 0x10002;
  app->blockedProcessId = 77;  // cleared: the permission's low byte is not 0
  app->modified = true;
  settings->appRules.push_back(std::move(app));
  auto ip = std::make_unique<CPTXIPRule>();
  ResolveHostAddress(u"2001:db8::5", false, &ip->fromAddress);
  ip->toAddress = ip->fromAddress;
  ip->ipv6PrefixLength = 64;
  ResolveHostAddress(u"192.168.0.7", false, &ip->localAddress);
  const BYTE mac[] = {0, 0x50, 0x56, 0xC0, 0, 8};
  std::copy(std::begin(mac), std::end(mac), ip->macBytes);
  ip->macLength = 6;
  ip->expiration = 133000000000000000;
  ip->dateModified = 45292.75;
  ip->accessLevel = NETWORK_TYPE_BANNED;
  ip->sqDateAccess = -5;
  ip->sqPortRemote = 65535;
  ip->sqProtocol = 17;
  ip->domain = u"example.org";
  settings->ipRules.push_back(std::move(ip));

  // Writing refreshes the held XML, which GetXml returns on the next line.
  Written(*settings);
  auto read = Read(std::u16string(settings->GetXml()));
  EXPECT_EQ(read->enableFirewall, 0u);
  EXPECT_EQ(read->hipsLevel, 0x1Fu);
  EXPECT_EQ(read->userIgnoredPorts, u"137-139,445");
  const CPTXAppRule& a = *read->appRules.at(0);
  // The hash bytes DE and AD, followed by fourteen zero bytes, become 32 upper-case hex digits.
  EXPECT_EQ(a.md5Text, u"DEAD0000000000000000000000000000");
  EXPECT_EQ(a.md5Hash, (Md5Hash{0xDE, 0xAD}));
  EXPECT_EQ(a.permission, 0x201u);
  EXPECT_EQ(a.communityPermission, 2u);
  EXPECT_EQ(a.externalPermission, 0x10002u);
  EXPECT_EQ(a.blockedProcessId, 0u);
  EXPECT_EQ(a.tcpPortsPublic, u"22");
  EXPECT_EQ(a.udpPortsWork, u"135-137");
  EXPECT_TRUE(a.modified);
  const CPTXIPRule& i = *read->ipRules.at(0);
  // The address text carries the IPv6 prefix length, here "/64".
  EXPECT_EQ(i.fromText, u"2001:db8::5/64");
  EXPECT_EQ(i.ipv6PrefixLength, 64);
  EXPECT_EQ(std::vector<BYTE>(i.toAddress.address, i.toAddress.address + 16),
            std::vector<BYTE>(i.fromAddress.address, i.fromAddress.address + 16));
  EXPECT_EQ(i.localText, u"192.168.0.7");
  // The six MAC bytes are written as 12 upper-case hex digits without separators.
  EXPECT_EQ(i.macText, u"005056C00008");
  EXPECT_EQ(i.macLength, 6u);
  EXPECT_EQ(i.expiration, 133000000000000000u);
  EXPECT_DOUBLE_EQ(i.dateModified, 45292.75);
  EXPECT_EQ(i.accessLevel, NETWORK_TYPE_BANNED);
  EXPECT_EQ(i.sqDateAccess, -5);
  EXPECT_EQ(i.sqPortRemote, 65535);
  EXPECT_EQ(i.sqProtocol, 17);
  EXPECT_EQ(i.domain, u"example.org");
  EXPECT_EQ(i.ruleId, settings->ipRules[0]->GetRuleId());
}

TEST_F(SettingsTest, ABlockedProcessIdIsKeptOnlyForBlockedPrograms) {
  // Permission 256 is 0x100, whose low byte is 0, so "a" keeps its id 12; permission 1 has low
  // byte 1, so "b" is written with 0.
  auto settings = Read(
      u"<ptx><apps><app path=\"a\" permission=\"256\" blockedprocid=\"12\"/>"
      u"<app path=\"b\" permission=\"1\" blockedprocid=\"12\"/></apps></ptx>");
  const auto written = Written(*settings);
  EXPECT_EQ(Selected(*written, u"apps/app[@path='a']/@blockedprocid"), u"12");
  EXPECT_EQ(Selected(*written, u"apps/app[@path='b']/@blockedprocid"), u"0");
}

TEST_F(SettingsTest, ANumberThatCannotBeReadEndsTheReadWithACOMError) {
  struct Case {
    const char16_t* xml;
    bool appsReplaced;
  };
  // Sections are applied as they are read: a bad general value stops the read before the apps
  // section, a bad ip value comes after the apps were replaced, and a bad boolean inside the apps
  // leaves the old list.
  const Case cases[] = {
      {u"<ptx><settings securitylevel=\"high\"/><apps><app path=\"new\"/></apps></ptx>", false},
      {u"<ptx><apps><app path=\"new\"/></apps><ips><ip sqportremote=\"70000\"/></ips></ptx>", true},
      {u"<ptx><apps><app path=\"new\"/><app path=\"x\" modified=\"maybe\"/></apps></ptx>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(plat::Utf16ToUtf8(c.xml));
    auto settings = Read(u"<ptx><apps><app path=\"old\"/></apps></ptx>");
    CSettingsDocument document;
    ASSERT_EQ(document.Load(std::u16string_view(c.xml)), 0u);
    // XmlToSettings throws on a bad value, while ReadFromXml below returns the failure as an
    // HRESULT.
    EXPECT_THROW(settings->XmlToSettings(document.Root(), false), _com_error);
    EXPECT_EQ(settings->appRules.at(0)->path, c.appsReplaced ? u"new" : u"old");
    EXPECT_TRUE(FAILED(settings->ReadFromXml(c.xml, false)));
  }
}

TEST_F(SettingsTest, ARejectedNumberLeavesItsFieldAsItWas) {
  // Texts that begin like a number: the read stops at them and the field keeps its value.
  for (const char16_t* level : {u"2x", u"0x10", u"12abc"}) {
    SCOPED_TRACE(plat::Utf16ToUtf8(level));
    auto settings = Read(u"<ptx><settings securitylevel=\"3\"/></ptx>");
    const std::u16string merge = u"<ptx><settings dirty=\"1\" securitylevel=\"" + std::u16string(level) + u"\"/></ptx>";
    EXPECT_TRUE(FAILED(settings->ReadFromXml(merge.c_str(), true)));
    EXPECT_EQ(settings->securityLevel, 3u);
  }
}

TEST_F(SettingsTest, TextsThatAreNoSettingsDocumentChangeNothing) {
  // More elements and attributes than any settings document holds.
  const std::u16string tooMany = u"<ptx a=\"" + std::u16string(kMaxSettingsItems, u'=') + u"\"/>";
  const struct {
    const char* what;
    const WCHAR* xml;
    HRESULT result;
  } cases[] = {
      {"null", nullptr, HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)},
      {"not XML", u"<ptx>", HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)},
      {"entity declarations", u"<!DOCTYPE ptx [<!ENTITY a \"aaaa\">]><ptx><apps><app path=\"&a;\"/></apps></ptx>",
       HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)},
      {"beyond what any settings document holds", tooMany.c_str(), HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER)},
  };
  for (const auto& c : cases) {
    auto settings = Read(u"<ptx><apps><app path=\"old\"/></apps></ptx>");
    // The held XML is copied so that a rejected read can be shown to leave it unchanged, along
    // with the rules.
    const std::u16string held(settings->GetXml());
    EXPECT_EQ(settings->ReadFromXml(c.xml, false), c.result) << c.what;
    EXPECT_EQ(settings->appRules.at(0)->path, u"old") << c.what;
    EXPECT_EQ(std::u16string(settings->GetXml()), held) << c.what;
  }
}

}  // namespace

namespace {

// A copy rebuilt from the UTF-8 XmlText of a model read from wide text matches it in fields, UTF-8
// text and wide XML, including the non-ASCII path and the escaped ampersand.
TEST_F(SettingsTest, ACopyReadFromTheUtf8TextHoldsWhatTheWideTextGives) {
  const std::u16string xml =
      u"<ptx version=\"18.8.128\"><settings dirty=\"2\" securitylevel=\"3\" future=\"k\"/><apps><app path=\"C:\\\u00e9.exe\" "
      u"permission=\"1\"/></apps><ips><ip from=\"fe80::1/64\" to=\"fe80::9\" description=\"a&amp;b\"/></ips></ptx>";
  CPTXSettings wide(xml.c_str(), PTX_SETTINGS_RUNTIME);
  const auto copy = CPTXSettings::FromXmlText(wide.XmlText(), PTX_SETTINGS_RUNTIME);
  ASSERT_EQ(copy->appRules.size(), 1u);
  EXPECT_EQ(copy->appRules[0]->path, u"C:\\\u00e9.exe");
  EXPECT_EQ(copy->securityLevel, 3u);
  EXPECT_EQ(copy->dirtyMask, 2u);
  ASSERT_EQ(copy->ipRules.size(), 1u);
  EXPECT_EQ(copy->ipRules[0]->description, u"a&b");
  EXPECT_EQ(copy->XmlText(), wide.XmlText());
  EXPECT_EQ(std::u16string(copy->GetXml()), std::u16string(wide.GetXml()));

  CPTXSettings broken(FALSE, PTX_SETTINGS_RUNTIME, FALSE);
  // Malformed and empty UTF-8 texts are both refused with ERROR_INVALID_PARAMETER and add no
  // rules.
  EXPECT_EQ(broken.ReadFromXmlText("<ptx><apps></ptx>", false), HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(broken.ReadFromXmlText("", false), HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(broken.appRules.empty());
}

}  // namespace
