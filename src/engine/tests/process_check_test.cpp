// The process check, one row per way it decides: the program's rule, the reputation
// service's verdict, the security level with the suite's components, and the system
// processes' service ports. Each row is read back from the check's log line: the
// permission granted, the prompt bits, whether the user is asked and whether the alerter
// hears of it.
#include <optional>

#include "engine/tests/alert_fixture.h"
#include "shared/logging/log_names.h"

namespace engine_test {
namespace {

constexpr char16_t kApp[] = u"C:\\Apps\\app.exe";
// The program's MD5 on both sides comes from this seed: NewEvent gets kSeed and a matching rule
// gets Hash(kSeed), while a rule built from kSeed + 1 keeps the path but carries another hash,
// which is how the same-path-other-MD5 rows are made.
constexpr BYTE kSeed = 0x40;

// The single program rule a row can put into the settings, copied field by field into a
// CPTXAppRule; a row without one (rule left nullopt) runs the check with appRules empty.
struct ProgramRuleSpec {
  bool sameMd5 = true;  // else a rule of the same path with another MD5
  DWORD permission = 0;
  // Copied into the rule's system field; among the rows only the svchost port-53 row sets it, to
  // 1.
  LONG system = 0;
  // Copied into the rule's externalPermission; the rows that use it pass kExternal.
  DWORD externalPermission = 0;
};

// One row: the settings, the program's rule, the service's verdict and the connection,
// then what is granted. Built with the chained setters below from the defaults.
struct CheckCase {
  const char* name = "";
  std::optional<ProgramRuleSpec> rule;
  // Value-initialized, so a row that calls neither Local nor Signature gets a verdict with no
  // local flags and no recognized signature, as SmartOneUnknown does, which is then asked with
  // kUnknown.
  qxapi_stand_in::Verdict verdict{};
  // Without setters a row runs at level 2 with smart recommendation 0, learning off, enableSq 1
  // and the folder check on, for an outbound connection from kApp to remote port 443 out of local
  // port 50000.
  DWORD securityLevel = 2;
  DWORD smartRecommendation = 0;
  DWORD learningMode = 0;
  DWORD enableSq = 1;
  DWORD disableCtrlFdlChk = 0;
  bool qvo = false;
  bool inbound = false;
  std::u16string path = kApp;
  USHORT remotePort = 443;
  USHORT localPort = 50000;
  // The expected outcome defaults to being asked with no prompt bits; the log line is still
  // expected to name permission 0, because the test builds the expected prefix from this field on
  // every row.
  DWORD permission = 0;
  bool needAlert = true;
  bool addToAlerter = true;
  DWORD prompt = 0;
  bool onlineLookupOff = false;  // the check logs that it turned the online lookup off

  // The parameters run external before system while ProgramRuleSpec stores system before external,
  // so the braces reorder them; e.g. Rule(2, kExternal) gives permission 2, system 0,
  // externalPermission kExternal.
  CheckCase& Rule(DWORD rulePermission, DWORD external = 0, LONG system = 0) {
    rule = ProgramRuleSpec{true, rulePermission, system, external};
    return *this;
  }
  // Same path as the event but a hash from kSeed + 1, so no rule matches the program's MD5.
  CheckCase& PathRule(DWORD rulePermission) {
    rule = ProgramRuleSpec{false, rulePermission, 0, 0};
    return *this;
  }
  // The flags are passed to the verdict as given and may be combined with a rule or a smart level
  // on the same row.
  CheckCase& Local(DWORD flags) {
    verdict.localFlags = flags;
    return *this;
  }
  CheckCase& Signature() {
    verdict.signatureRecognized = TRUE;
    return *this;
  }
  CheckCase& Level(DWORD level) {
    securityLevel = level;
    return *this;
  }
  CheckCase& Smart(DWORD value) {
    smartRecommendation = value;
    return *this;
  }
  CheckCase& Learning() {
    learningMode = 1;
    return *this;
  }
  CheckCase& ReputationOff() {
    enableSq = 0;
    return *this;
  }
  CheckCase& FolderCheckOff() {
    disableCtrlFdlChk = 1;
    return *this;
  }
  CheckCase& Qvo() {
    qvo = true;
    return *this;
  }
  CheckCase& Inbound() {
    inbound = true;
    return *this;
  }
  // The path also becomes the rule's path and the verdict's key. The port defaults back to 443, so
  // At(u"System") alone keeps the remote port 443 and the local-port row then sets 68 through
  // FromPort.
  CheckCase& At(std::u16string program, USHORT port = 443) {
    path = std::move(program);
    remotePort = port;
    return *this;
  }
  CheckCase& FromPort(USHORT port) {
    localPort = port;
    return *this;
  }
  CheckCase& OnlineOff() {
    onlineLookupOff = true;
    return *this;
  }
  // The user is asked (and the alerter hears of it).
  CheckCase& Asks(DWORD promptBits) {
    // Only the prompt bits change: permission stays 0 and needAlert and addToAlerter keep their
    // true defaults, so Asks called after Grants would not undo what Grants set.
    prompt = promptBits;
    return *this;
  }
  // Decided without asking.
  CheckCase& Grants(DWORD granted, DWORD promptBits, bool reported = true) {
    // With reported false the expected log text reads AddToAlerter=No while the permission is
    // still granted, as in RuleForceDecider.
    permission = granted;
    needAlert = false;
    addToAlerter = reported;
    prompt = promptBits;
    return *this;
  }
};

// The name doubles as the gtest parameter name through the generator below, so each must be unique
// and made only of letters, digits and underscores.
CheckCase Row(const char* name) {
  CheckCase c;
  c.name = name;
  return c;
}

// gtest prints a failing parameter through this overload, so a failure names the row rather than
// dumping the struct's bytes.
void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

// Spelled as the check writes NeedAlert and AddToAlerter in its log line.
const char16_t* YesNo(bool value) { return value ? u"Yes" : u"No"; }

class ProcessCheck : public AlertCoreTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(ProcessCheck, GrantsWhatTheRuleTheVerdictAndTheLevelSay) {
  const CheckCase& c = GetParam();
  // The key must exist before the check runs; rows without Qvo leave it absent.
  if (c.qvo) MakeMachineKey(kQvoKey);
  engine.ApplicationEvents().BuildControlledFolders();
  engine.ApplicationEvents().ReadExclusionList();
  engine.Edit([&](CPTXSettings& s) {
    s.securityLevel = c.securityLevel;
    s.smartRecommendation = c.smartRecommendation;
    s.learningMode = c.learningMode;
    s.enableSq = c.enableSq;
    s.disableCtrlFdlChk = c.disableCtrlFdlChk;
    // Cleared so the check sees at most the row's own rule and nothing left by earlier edits or
    // defaults.
    s.appRules.clear();
    if (c.rule) {
      auto rule = std::make_unique<CPTXAppRule>();
      rule->path = c.path;
      rule->md5Hash = Hash(c.rule->sameMd5 ? kSeed : kSeed + 1);
      rule->permission = c.rule->permission;
      rule->system = c.rule->system;
      rule->externalPermission = c.rule->externalPermission;
      s.appRules.push_back(std::move(rule));
    }
  });
  qx.SetVerdict(c.path, c.verdict);

  // The event carries the same path and seed as the rule and verdict; the ports are set afterwards
  // because NewEvent does not take them.
  const CHvxAppEventPtr appEvent = NewEvent(c.path, kSeed, 1234, c.inbound);
  appEvent->remotePort = c.remotePort;
  appEvent->localPort = c.localPort;
  // The outcome is read right after this call from the log and the event, so the check has
  // finished by the time it returns.
  engine.ApplicationEvents().CheckProcess(*appEvent);

  // Last picks the latest log line with this prefix; the test reads only that one line.
  const std::u16string line = Last(u"[Process Check] ");
  // Asserted first so the prefix and flag comparisons never run on a line that reports no grant;
  // the diagnostic narrows each char16_t to char, which prints ASCII log text as it is.
  ASSERT_NE(line.find(u" granted for "), std::u16string::npos) << std::string(line.begin(), line.end());
  const std::u16string expected = u"[Process Check] " + GetPermissionName(c.permission) + u" granted for ";
  EXPECT_EQ(line.substr(0, expected.size()), expected) << std::string(line.begin(), line.end());
  // The cast to WORD is lossless for every row: the widest combination is kChanged | kSigned,
  // 0x201.
  const std::u16string flags = u"prompt=" + GetPromptTypeNames(static_cast<WORD>(c.prompt)) + u", NeedAlert=" +
                               YesNo(c.needAlert) + u", AddToAlerter=" + YesNo(c.addToAlerter);
  EXPECT_NE(line.find(flags), std::u16string::npos)
      << std::string(line.begin(), line.end()) << "\nwanted " << std::string(flags.begin(), flags.end());
  EXPECT_EQ(appEvent->needAlert != FALSE, c.needAlert);
  // Permission and action are checked only for rows that are decided; on asked rows the event's
  // permission and action are left unchecked.
  if (!c.needAlert) {
    EXPECT_EQ(appEvent->permission, c.permission);
    EXPECT_EQ(appEvent->action, PermissionToFireAction(c.permission, c.inbound, TRUE));
  }
  // Exactly once on the rows marked OnlineOff and never elsewhere; OtherProgramOnPort53 shares the
  // port with the svchost row but must not log it.
  EXPECT_EQ(Count(u"[Process Check] Online lookup will be disabled for system application "),
            c.onlineLookupOff ? 1 : 0);
  if (c.onlineLookupOff) {
    // Every recorded GetApplicationDetails call must carry a nonzero local flag; one with local ==
    // 0 counts as an online query.
    for (const auto& call : qx.Calls())
      EXPECT_FALSE(call.name == "GetApplicationDetails" && call.local == 0) << "the online database was asked";
  }
}

// Prompt bits as the rows expect them, combined with |; e.g. kAuto | kInbound is 0x22, which
// GetPromptTypeNames turns into the text the log line must contain.
constexpr DWORD kChanged = 0x1, kAuto = 0x2, kTrojaned = 0x4, kRecommended = 0x8, kUnknown = 0x10, kInbound = 0x20,
                kQuestionable = 0x40, kSigned = 0x200;
constexpr DWORD kExternal = 0x10002;  // FULL, set by another product's command
// A program under C:\Windows, which the level-one controlled-folder rows use in place of kApp.
constexpr char16_t kWindowsTool[] = u"C:\\Windows\\tool.exe";

// The generator returns each row's own name, so a failure reads as
// Branches/ProcessCheck.GrantsWhatTheRuleTheVerdictAndTheLevelSay/RuleBlock and the like.
INSTANTIATE_TEST_SUITE_P(
    Branches, ProcessCheck,
    ::testing::Values(
        // The rule with the program's MD5, or only its path.
        Row("RuleBlock").Rule(0).Grants(0, kAuto), Row("RuleFullInbound").Rule(2).Inbound().Grants(2, kAuto | kInbound),
        Row("RuleOutboundOnlyOutbound").Rule(1).Grants(1, kAuto),
        Row("RuleOutboundOnlyInbound").Rule(1).Inbound().Asks(kInbound),
        Row("RuleOutboundOnlyInboundAtLevelOneIsAskedDespiteLearning")
            .Rule(1)
            .Level(1)
            .Learning()
            .Inbound()
            .Asks(kInbound),
        Row("RuleForceDecider").Rule(0x102).Smart(1).Grants(0x102, kAuto | kUnknown, false),
        Row("SamePathOtherMd5").PathRule(2).Asks(kChanged | kSigned),
        Row("External").Rule(2, kExternal).Asks(kQuestionable),
        Row("ExternalWithSmartTwoOnlyRecommends")
            .Rule(2, kExternal)
            .Local(0x1)
            .Smart(2)
            .Asks(kRecommended | kQuestionable),
        // The reputation service's verdict.
        Row("Deny").Local(0x2).Grants(0, kTrojaned | kAuto), Row("Exploit").Local(0x8).Grants(0, kTrojaned | kAuto),
        Row("DenyOverridesTheRule").Rule(2).Local(0x2).Grants(0, kTrojaned | kAuto),
        Row("Halvex").Local(0x10).Smart(1).Grants(2, kRecommended | kSigned | kAuto),
        Row("Signed").Signature().Grants(2, kRecommended | kSigned | kAuto),
        Row("SmartTwoAllow").Local(0x1).Smart(2).Grants(2, kRecommended | kAuto),
        Row("SmartTwoAllowKeepsAnOutboundOnlyRuleAsking")
            .Rule(1)
            .Local(0x1)
            .Smart(2)
            .Inbound()
            .Asks(kRecommended | kInbound),
        Row("SmartOneAllow").Local(0x1).Smart(1).Asks(kRecommended),
        Row("SmartOneQuestion").Local(0x4).Smart(1).Asks(kQuestionable), Row("SmartOneUnknown").Smart(1).Asks(kUnknown),
        // Security level 1.
        Row("LevelOneInboundControlledFolder").Level(1).Inbound().At(kWindowsTool).Grants(2, kAuto | kInbound),
        Row("LevelOneControlledFolderCheckOff").Level(1).FolderCheckOff().At(kWindowsTool).Asks(0),
        Row("LevelOneOutboundLearningMode").Level(1).Learning().Grants(2, kAuto),
        Row("LevelOneInboundLearningMode").Level(1).Learning().Inbound().Grants(2, kAuto | kInbound),
        Row("LevelOneInboundQvoReputationOn").Level(1).Qvo().Inbound().Grants(0x102, kAuto | kInbound),
        Row("LevelOneInboundQvoReputationOff").Level(1).Qvo().ReputationOff().Inbound().Asks(kInbound),
        Row("LevelOneOutboundQvoReputationOn").Level(1).Qvo().Grants(0x102, kAuto),
        Row("LevelOneOutboundQvoReputationOff").Level(1).Qvo().ReputationOff().Grants(0x101, kAuto),
        Row("LevelOneOutboundWithoutQvo").Level(1).Asks(0),
        Row("LevelOneLeavesAnExternalRuleToTheUser").Rule(2, kExternal).Level(1).Learning().Asks(kQuestionable),
        // The system processes' service ports.
        Row("SystemProcessOnPort53")
            .Rule(2, 0, 1)
            .Smart(1)
            .At(u"C:\\Windows\\System32\\svchost.exe", 53)
            .OnlineOff()
            .Grants(2, kAuto | kUnknown),
        Row("SystemNameOnPort67").Smart(1).At(u"System", 67).OnlineOff().Asks(kUnknown),
        Row("SystemNameOnPort68").Smart(1).At(u"System", 68).OnlineOff().Asks(kUnknown),
        Row("SystemNameOnLocalPort68").Smart(1).At(u"System").FromPort(68).OnlineOff().Asks(kUnknown),
        Row("OtherProgramOnPort53").Smart(1).At(kApp, 53).Asks(kUnknown)),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace engine_test
