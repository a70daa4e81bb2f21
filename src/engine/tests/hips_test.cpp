/*
 * Tests how CHips loads, configures and tears down its engine library and how it reads the
 * engine's events and its settings file. Each test gets a fresh RecordingHips from the fixture,
 * which records the lines CHips logs and the events it hands over. InstalledTrevk puts a
 * scriptable engine library in place and records what CHips asked of it. Calls run in a fixed
 * order: Init or ApplyConfiguration loads the engine, and only then can raised events reach the
 * handler. LoadSettings and ParseEvent are also tested on their own, against an enciphered file
 * written with CHvXMLBase or against raw text.
 */
#include "engine/tests/hips_fixture.h"

#include "shared/settings/hv_xml_base.h"

#include <ptxtest/machine_test.h>
#include <win32/text/utf.h>

#include <gtest/gtest.h>

#include <string>

namespace engine_test {
namespace {

// Fixture on a machine root, so registry values and files written by one test do not reach the
// next.
class HipsTest : public ptxtest::MachineTest {
 protected:
  // A rule element with every attribute; `extra` is appended inside the element.
  static std::u16string App(const std::u16string& path, int active, const std::u16string& extra = u"") {
    // The active flag is written as a single digit ('0' + active), so only 0 to 9 come out right.
    // For example, App(u"C:\\a.exe", 1) gives active="1", policyitemid="p-C:\\a.exe",
    // desc="d-C:\\a.exe" and sdn="s-C:\\a.exe".
    return u"<app policyitemid=\"p-" + path + u"\" active=\"" + std::u16string(1, char16_t(u'0' + active)) +
           u"\" admin=\"0\" readonly=\"1\" markformerge=\"0\" markfordelete=\"0\" path=\"" + path +
           u"\" desc=\"d-" + path + u"\" sdn=\"s-" + path + u"\" hash=\"0123456789abcdef\" " + extra + u"/>";
  }

  // Writes the enciphered settings file and returns its path.
  std::u16string WriteSettings(const std::u16string& xml) {
    const std::u16string path = u"C:\\Program Files\\Halvex\\PTX\\data\\Hips.dat";
    std::filesystem::create_directories(HostPath("C/Program Files/Halvex/PTX/data"));
    CHvXMLBase* document = nullptr;
    // The steps run in this order: Create, then Init, then Load of the text, then the enciphered
    // save; Release frees the document.
    EXPECT_TRUE(CHvXMLBase::Create(&document));
    EXPECT_TRUE(document->Init(nullptr));
    EXPECT_EQ(document->Load(xml.c_str(), false), 0u);
    EXPECT_EQ(document->SaveEncipheredFile(path.c_str()), 0u);
    document->Release();
    return path;
  }

  // Constructing this object registers it as the CHips instance, as the first test shows.
  RecordingHips hips;
};

// The object constructed last becomes the instance, and destroying it leaves no instance at all;
// the earlier `hips` is not restored.
TEST_F(HipsTest, OneInstanceIsRegisteredAndClearedAtDestruction) {
  EXPECT_EQ(CHips::GetInstance(), &hips);
  {
    RecordingHips other;
    EXPECT_EQ(CHips::GetInstance(), &other);
  }
  EXPECT_EQ(CHips::GetInstance(), nullptr);
}

TEST_F(HipsTest, InstallPathIsCheckedBeforeAnythingIsLoaded) {
  InstalledTrevk trevk;
  struct Case {
    std::u16string text;
    DWORD bytes;
    DWORD expected;
  };
  // The folder name is 252 characters, so with its terminator it takes (252 + 1) * 2 = 506 bytes.
  const std::u16string longFolder(252, u'x');
  const Case cases[] = {
      {u"C:\\x", 4, ERROR_INVALID_DATA},   // five bytes or less
      {u"C:\\x", 5, ERROR_INVALID_DATA},
      {longFolder, static_cast<DWORD>((longFolder.size() + 1) * 2), ERROR_INVALID_DATA},  // 252 characters
      {u"C:\\Nowhere", 22, ERROR_MOD_NOT_FOUND},  // right size, no library there
  };
  for (const Case& c : cases) {
    WriteInstallPath(c.text, c.bytes);
    // The control starts out non-null, so the check below proves that DefaultLoad clears it on
    // each failure.
    Trevk::Control* control = reinterpret_cast<Trevk::Control*>(1);
    EXPECT_EQ(CHips::DefaultLoad(&control), c.expected) << c.bytes;
    EXPECT_EQ(control, nullptr);
  }
  // No case reached the engine's interface, so every rejection happened before anything was
  // loaded.
  EXPECT_EQ(trevk.Record().getInterfaceCalls, 0);
}

TEST_F(HipsTest, InitFailuresAreLoggedAndLeaveTheEngineUnloaded) {
  InstalledTrevk trevk;
  hips.Settings().enabled = 1;
  // The engine reports success but hands back no control; Init turns that into ERROR_INVALID_DATA,
  // which is the 13 in the logged line.
  trevk.Script(0, TRUE);  // succeeds without a control
  EXPECT_EQ(hips.Init(), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_FALSE(hips.IsLoaded());
  EXPECT_TRUE(hips.Logged(4, u"[HIPS] Trevk::GetInterface returned error 13"));
  // A failure code from the engine comes back from Init unchanged.
  trevk.Script(ERROR_ACCESS_DENIED, FALSE);
  EXPECT_EQ(hips.Init(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(hips.IsLoaded());
  trevk.Script(0, FALSE);
  EXPECT_EQ(hips.Init(), 0u);
  EXPECT_TRUE(hips.IsLoaded());
  EXPECT_TRUE(hips.Logged(3, u"[HIPS] Trevk::GetInterface succeeded and SetReported returned 0"));
}

// Settings.enabled is never set here, so HIPS is off. Init still returns 0, and neither call asks
// the engine for its interface.
TEST_F(HipsTest, OffInTheSettingsNeitherLoadsNorConfigures) {
  InstalledTrevk trevk;
  EXPECT_EQ(hips.Init(), 0u);
  EXPECT_TRUE(hips.Logged(3, u"[HIPS] HIPS is set to OFF by settings and won't initialize"));
  hips.ApplyConfiguration();
  EXPECT_TRUE(hips.Logged(3, u"[HIPS] Hips will disabled by settings"));
  EXPECT_EQ(trevk.Record().getInterfaceCalls, 0);
}

TEST_F(HipsTest, ConfigurationCarriesTheActiveRulesInTheEnginesLayout) {
  InstalledTrevk trevk;
  auto& settings = hips.Settings();
  settings.enabled = 1;
  // With 0x5 (bits 0 and 2 set), the engine receives modes 3, 1, 3.
  settings.levelFlags = 0x5;
  CHipsAppRule active;
  active.active = 1;
  active.path = u"C:\\a.exe";
  active.sdn = u"sdn-a";
  active.desc = u"desc-a";
  CHipsAppRule inactive = active;
  inactive.active = 0;
  inactive.path = u"C:\\b.exe";
  // This copy keeps active 1 but turns inject off, so it is still sent.
  CHipsAppRule noInject = active;
  noInject.path = u"C:\\c.exe";
  noInject.inject = 0;
  settings.appRules = {active, inactive, noInject};
  hips.ApplyConfiguration();

  const auto record = trevk.Record();
  EXPECT_EQ(record.applyCalls, 1);
  EXPECT_NE(record.callback, 0u);
  EXPECT_EQ(record.reserved1, -1);
  EXPECT_EQ(record.reserved2, 0);
  EXPECT_TRUE(record.hasApps);
  // Only the two active rules are counted, in their original order (a, then c); the inactive b is
  // left out.
  EXPECT_EQ(record.appCount, 2u);
  EXPECT_EQ(record.modes[0], 3u);
  EXPECT_EQ(record.modes[1], 1u);
  EXPECT_EQ(record.modes[2], 3u);
  EXPECT_EQ(record.reserved3, 1u);
  ASSERT_EQ(record.apps.size(), 2u);
  EXPECT_EQ(record.apps[0].path, u"C:\\a.exe");
  EXPECT_EQ(record.apps[0].sdn, u"sdn-a");
  EXPECT_EQ(record.apps[0].desc, u"desc-a");
  EXPECT_EQ(record.apps[0].reserved, 0u);
  EXPECT_EQ(record.apps[0].inject, 1u);
  EXPECT_EQ(record.apps[1].path, u"C:\\c.exe");
  EXPECT_EQ(record.apps[1].inject, 0u);
  EXPECT_TRUE(hips.Logged(1, u"[HIPS] App rule C:\\a.exe was added into config"));
  EXPECT_TRUE(hips.Logged(3, u"[HIPS] ApplyConfiguration returned 0"));

  // No active rule: no array and a count of 0.
  for (auto& rule : settings.appRules) rule.active = 0;
  hips.ApplyConfiguration();
  const auto empty = trevk.Record();
  EXPECT_FALSE(empty.hasApps);
  EXPECT_EQ(empty.appCount, 0u);

  // Switched off: the engine is uninitialised and let go.
  settings.enabled = 0;
  // Turning HIPS off after it is loaded uninitialises the engine once and unloads it.
  hips.ApplyConfiguration();
  EXPECT_EQ(trevk.Record().uninitializeCalls, 1);
  EXPECT_FALSE(hips.IsLoaded());
  EXPECT_TRUE(hips.Logged(3, u"[HIPS] Hips Uninitialized"));
}

// Each raised detection event is logged in full at level 3. Only an event that has a process is
// handed over. An empty SignatureName falls back to SigRuleClass, and the fields are read as child
// elements or as attributes of EventData.
TEST_F(HipsTest, DetectionEventsAreParsedAndOnlyCompleteOnesHandedOver) {
  InstalledTrevk trevk;
  hips.Settings().enabled = 1;
  hips.ApplyConfiguration();
  struct Case {
    std::u16string xml;
    bool handedOver;
    LONG id;
    std::u16string name;
  };
  const Case cases[] = {
      {u"<Event><EventData><SignatureID>42</SignatureID><SignatureName>Inject</SignatureName>"
       u"<Process>C:\\evil.exe</Process></EventData></Event>",
       true, 42, u"Inject"},
      // An empty signature name takes the rule class.
      {u"<Event><EventData><SignatureID>7</SignatureID><SignatureName/><SigRuleClass>Hook</SigRuleClass>"
       u"<Process>C:\\evil.exe</Process></EventData></Event>",
       true, 7, u"Hook"},
      // No process: logged, not handed over.
      {u"<Event><EventData><SignatureID>8</SignatureID><SignatureName>X</SignatureName></EventData></Event>", false,
       0, u""},
      // A number that is not one counts as 0.
      {u"<Event><EventData><SignatureID>9x</SignatureID><SignatureName>N</SignatureName>"
       u"<Process>p.exe</Process></EventData></Event>",
       true, 0, u"N"},
      // The engine's own form: the fields as attributes of EventData.
      {u"<Event>\t<EventData SignatureID=\"6012\" SignatureName=\"\" SigRuleClass=\"Buffer_Overflow\" "
       u"Process=\"C:\\evil.exe\"/>\t</Event>",
       true, 6012, u"Buffer_Overflow"},
      {u"<Event><Other/></Event>", false, 0, u""},
      {u"<Event><EventData>", false, 0, u""},
  };
  // A running count of handed-over events, since Events() returns every event received so far.
  std::size_t expected = 0;
  for (const Case& c : cases) {
    trevk.Raise(Trevk::kDetectionEvent, c.xml);
    EXPECT_TRUE(hips.Logged(3, u"[HIPS] received detection event: " + c.xml));
    const auto events = hips.Events();
    if (!c.handedOver) {
      EXPECT_EQ(events.size(), expected) << plat::Utf16ToUtf8(c.xml);
      continue;
    }
    ASSERT_EQ(events.size(), ++expected);
    EXPECT_EQ(events.back().signatureId, c.id);
    EXPECT_EQ(events.back().signatureName, c.name);
  }
  // The event without EventData produces the select failure. The truncated text produces the parse
  // failure, with the text wrapped in CRLFs.
  EXPECT_TRUE(hips.Logged(4, u"[HIPS] Failed to select node EventData from event xml"));
  EXPECT_TRUE(hips.Logged(4, u"[HIPS] Failed to parse xml from event:\r\n<Event><EventData>\r\n"));
  EXPECT_TRUE(hips.Logged(3, u"[HIPS] Event received with signature = 42(Inject) and process = C:\\evil.exe"));

  trevk.Raise(Trevk::kDiagnosticMessage, u"engine ready");
  EXPECT_TRUE(hips.Logged(3, u"[HIPS] received diagnostic message: engine ready"));
  const std::size_t lines = hips.Lines().size();
  // Kind 1 is neither a detection event nor a diagnostic message; the handler ignores it and logs
  // nothing.
  trevk.Raise(1, u"ignored");
  EXPECT_EQ(hips.Lines().size(), lines);
}

// Calls ParseEvent directly, with no engine installed.
TEST_F(HipsTest, HostileDetectionTextIsRefusedUnparsed) {
  CHipsEvent event;
  // Larger than the bound.
  const std::u16string big = u"<E><EventData><Process>" + std::u16string(CHips::kMaxEventText, u'a') +
                             u"</Process><SignatureName>n</SignatureName></EventData></E>";
  // The process text alone is kMaxEventText characters, so with the markup around it the whole
  // text is over the bound; it is refused before parsing, and `process` stays empty.
  EXPECT_FALSE(SUCCEEDED(hips.ParseEvent(big.c_str(), event)));
  EXPECT_TRUE(event.process.empty());
  // An entity is never expanded.
  const std::u16string entity =
      u"<!DOCTYPE E [<!ENTITY x \"boom\">]><E><EventData><Process>&x;</Process>"
      u"<SignatureName>n</SignatureName></EventData></E>";
  // The result is ignored here; the only check is that the declared entity's text never reaches
  // `process`.
  hips.ParseEvent(entity.c_str(), event);
  EXPECT_NE(event.process, u"boom");
  EXPECT_FALSE(SUCCEEDED(hips.ParseEvent(nullptr, event)));
}

TEST_F(HipsTest, SettingsFileGivesTheOverrideAndTheReadableRules) {
  // Set to 1 first, so reading 0 from the file shows the override was applied.
  hips.Settings().overwriteOnOff = 1;
  const std::u16string path = WriteSettings(
      u"<hips><settings overwrite_onoff=\"0\"/><apps>" + App(u"C:\\a.exe", 1) + App(u"C:\\b.exe", 0, u"inject=\"0\"") +
      u"<app path=\"C:\\missing-attributes.exe\"/>" + App(u"C:\\c.exe", 1, u"inject=\"x\"") + u"</apps></hips>");
  EXPECT_EQ(hips.LoadSettings(path.c_str()), S_OK);
  const auto& settings = hips.Settings();
  EXPECT_EQ(settings.overwriteOnOff, 0);
  EXPECT_TRUE(hips.Logged(3, u"[HIPS] overwrite_onoff read and accepted: 0"));
  EXPECT_TRUE(hips.Logged(3, u"[HIPS] Loading hips settings from " + path));
  // Of four app elements, the one with no attributes and the one with inject="x" are dropped. The
  // inactive b is kept, because loading does not filter on the active flag.
  ASSERT_EQ(settings.appRules.size(), 2u);
  const CHipsAppRule& a = settings.appRules[0];
  EXPECT_EQ(a.policyItemId, u"p-C:\\a.exe");
  EXPECT_EQ(a.active, 1);
  EXPECT_EQ(a.readOnly, 1);
  EXPECT_EQ(a.desc, u"d-C:\\a.exe");
  EXPECT_EQ(a.sdn, u"s-C:\\a.exe");
  // The hash is compared with a narrow string, so it is stored as narrow text.
  EXPECT_EQ(a.hash, "0123456789abcdef");
  EXPECT_EQ(a.inject, 1);
  EXPECT_EQ(settings.appRules[1].path, u"C:\\b.exe");
  EXPECT_EQ(settings.appRules[1].inject, 0);
}

TEST_F(HipsTest, InvalidOverrideIsLoggedAndIgnored) {
  hips.Settings().overwriteOnOff = 1;
  const std::u16string path = WriteSettings(u"<hips><settings overwrite_onoff=\"2\"/></hips>");
  EXPECT_EQ(hips.LoadSettings(path.c_str()), S_OK);
  // An out-of-range value of 2 is logged at level 4 and leaves the override at -1, yet the load
  // still returns S_OK.
  EXPECT_EQ(hips.Settings().overwriteOnOff, -1);
  EXPECT_TRUE(hips.Logged(4, u"[HIPS] invalid overwrite_onoff read: 2"));
}

TEST_F(HipsTest, MissingSettingsFileIsAnErrorThatChangesNothing) {
  CHipsAppRule rule;
  rule.path = u"kept";
  hips.Settings().appRules = {rule};
  // Nothing is written to this path, so the file does not exist.
  const std::u16string path = u"C:\\Program Files\\Halvex\\PTX\\data\\Hips.dat";
  EXPECT_FALSE(SUCCEEDED(hips.LoadSettings(path.c_str())));
  EXPECT_EQ(hips.Settings().appRules.size(), 1u);
  ASSERT_FALSE(hips.Lines().empty());
  EXPECT_EQ(hips.Lines().back().level, 4u);
  // rfind(..., 0) == 0 is a starts-with check: the last line must begin with this text, and
  // whatever follows it is not checked.
  EXPECT_EQ(hips.Lines().back().text.rfind(u"[HIPS] Failed to load hips settings from " + path, 0), 0u);
}

}  // namespace
}  // namespace engine_test
