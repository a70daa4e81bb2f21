// The program permission list and added programs, through the real automation API
// (installed and registered) on a firewall-service double that holds the settings.
#include "shared/base/init_com.h"
#include "shared/crypto/file_digest.h"
#include "shared/os/localized_string.h"
#include "shared/settings/ptx_settings.h"
#include "shared/tests/service_double.h"
#include "uishim/config/api_helper.h"
#include "uishim/tests/lists/list_fixture.h"

#include <gtest/gtest.h>
#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>
#include <ptxtest/machine_test.h>
#include <win32/files/path.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace lists_test;
using uishim::CFirewallSettings;

// The code in element 0 of a successful answer. On the bus it appears as ErrCode 100794368, the
// same value written in decimal.
constexpr LONG kProgSuccess = 0x06020000;

// NotifyProgramList's array elements.
enum ProgramElement { kProgMode = 3, kProgReputation, kProgNotFound, kProgSystem, kProgIcon, kProgId, kProgScope, kProgAccess, kProgCompany, kProgPath, kProgName };
// NotifyAddProgram's.
enum AddedElement { kAddReputation = 3, kAddIcon, kAddId, kAddScope, kAddAccess, kAddCompany, kAddPath, kAddName };

std::u16string WideText(const std::string& text) { return plat::Utf8ToUtf16(text); }

// Builds one <app> element, with the reputation written as the enablesq attribute. For example,
// AppRuleXml(p, d, 2) gives permission="2" scope="0" enablesq="1" system="0".
std::u16string AppRuleXml(const std::u16string& path, const std::u16string& md5, int permission, int scope = 0,
                   int reputation = 1, int system = 0) {
  const auto number = [](int value) { return WideText(std::to_string(value)); };
  return u"<app path=\"" + path + u"\" md5=\"" + md5 + u"\" permission=\"" + number(permission) + u"\" scope=\"" +
         number(scope) + u"\" enablesq=\"" + number(reputation) + u"\" system=\"" + number(system) + u"\"/>";
}

// The service, answering for programs this process cannot read as a service would.
class DescribingService : public ptxtest::ServiceDouble {
 public:
  STDMETHODIMP GetApplicationInfo(BSTR path, BOOL, VARIANT* out) override {
    const std::u16string asked = path != nullptr ? path : u"";
    if (asked.rfind(u"C:\\Locked\\", 0) != 0) return E_NOTIMPL;
    const std::u16string texts[] = {asked, u"Locked Company", u"Locked Program", u"", u""};
    ATL::CComSafeArray<VARIANT> array(static_cast<ULONG>(std::size(texts)));
    for (std::size_t k = 0; k < std::size(texts); ++k) array.SetAt(static_cast<LONG>(k), CComVariant(texts[k].c_str()));
    // Clearing first releases whatever out held. Detach then hands the array to out, so the
    // CComSafeArray destructor does not free it.
    VariantClear(out);
    out->vt = VT_ARRAY | VT_VARIANT;
    out->parray = array.Detach();
    return S_OK;
  }
};

class ProgramList : public ptxtest::MachineTest {
 protected:
  // The automation API is installed and registered before anything asks for it. The settings start
  // with no rules, and the facade answers through the recorder, so each test's answers are
  // recorded in call order.
  ProgramList() {
    const std::u16string api = ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_PTXAPI_LIBRARY),
                                                       u"C:\\Program Files\\Halvex\\PTX", u"PtxApi.dll");
    api_ = LoadLibraryW(api.c_str());  // never freed: its logger stays known to the process
    EXPECT_NE(api_, nullptr);
    const auto registerServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(api_, "DllRegisterServer"));
    EXPECT_EQ(registerServer(), S_OK);
    ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_L10N_LIBRARY), ptxtest::kInstallFolder, u"L10N.dll");
    ResetLocalizedStringsForTesting();
    Settings(u"");
    facade_ = ptxtest::MakeDouble<CFirewallSettings>();
    facade_->SetCallback(recorder_.Dispatch());
  }
  ~ProgramList() override {
    // Waits until no queued operation is running before releasing the facade, then releases the
    // global interface table it used.
    RunnerIdle();
    facade_.Release();
    uishim::CAPIHelper::ReleaseGIT();
    ResetLocalizedStringsForTesting();
  }

  // Replaces the service's whole settings document; apps is spliced unescaped into <apps>.
  void Settings(const std::u16string& apps) {
    served_.service().PutSettings(u"<ptx version=\"18.8.128\"><settings dirty=\"0\" enablesq=\"1\"/><apps>" + apps +
                                  u"</apps><ips></ips><sysports></sysports></ptx>");
  }
  // A program file under the machine root; its MD5 text.
  std::u16string Program(const std::u16string& windowsPath, const std::string& content) {
    // value() throws when the path has no host mapping, which stops the test at once. The digest
    // is taken after writing, so it is the digest of content.
    const auto host = plat::HostPathOf(windowsPath).value();
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary) << content;
    return GetFileMd5Hex(windowsPath.c_str());
  }
  // The application rules the service holds now: "path permission scope reputation".
  std::vector<std::string> StoredRules() {
    const std::u16string xml = served_.service().Settings();
    const CPTXSettings settings(xml.c_str(), PTX_SETTINGS_RUNTIME);
    std::vector<std::string> rules;
    for (const auto& rule : settings.appRules)
      rules.push_back(plat::Utf16ToUtf8(rule->path) + " " + std::to_string(rule->permission) + " " +
                      std::to_string(rule->scope) + " " + std::to_string(rule->enableSq));
    return rules;
  }

  std::optional<Answer> List() {
    return RunAndWait(recorder_, [&](const CComVariant& disp, LONG* result) {
      return facade_->as_GetProgramPermissions(disp, result);
    });
  }
  // When not given, scope is 1 and reputation is 2; StoredRules shows them as "… 1 2".
  std::optional<Answer> Add(const std::u16string& path, LONG access, LONG scope = 1, LONG reputation = 2) {
    return RunAndWait(recorder_, [&](const CComVariant& disp, LONG* result) {
      return facade_->as_AddProgram(CComVariant(path.c_str()), CComVariant(access), CComVariant(scope),
                                    CComVariant(reputation), disp, result);
    });
  }

  CInitCom com_;
  ptxtest::ServedService<DescribingService> served_;
  HMODULE api_ = nullptr;
  ptxtest::CallbackRecorder recorder_;
  ATL::CComPtr<ATL::CComObject<CFirewallSettings>> facade_;
};

// An answer holds 14 elements: the code (0), the message (1), the success flag (2), the mode (3)
// and ten columns (4 to 13).
TEST_F(ProgramList, AnEmptyListGivesTenEmptyColumnsAndTheReputationMode) {
  const auto answer = List();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->name, u"NotifyProgramList");
  ASSERT_EQ(answer->Size(), 14u);
  EXPECT_TRUE(answer->Succeeded());
  EXPECT_EQ(answer->Element(0), CComVariant(kProgSuccess));
  EXPECT_EQ(answer->Element(1), CComVariant(u""));
  EXPECT_EQ(answer->Element(kProgMode), CComVariant(1));
  for (std::size_t k = kProgReputation; k <= kProgName; ++k) {
    EXPECT_EQ(answer->Element(k).vt, VT_ARRAY | VT_VARIANT) << k;
    EXPECT_TRUE(answer->Column(k).empty()) << k;
  }
}

TEST_F(ProgramList, RowsShowEachRuleAndRulesOfGoneFilesAreRemoved) {
  const std::u16string alpha = Program(u"C:\\Apps\\Alpha.exe", "alpha");
  const std::u16string beta = Program(u"C:\\Apps\\Beta.exe", "beta");
  const std::u16string gamma = Program(u"C:\\Apps\\Gamma.exe", "gamma");
  Settings(AppRuleXml(u"C:\\Apps\\Alpha.exe", alpha, 2, 1, 2, 1) + AppRuleXml(u"C:\\Apps\\Gone.exe", alpha, 1) +
           AppRuleXml(u"C:\\Apps\\Beta.exe", beta, 0x100, 0, 0) + AppRuleXml(u"C:\\Missing\\Dir.exe", beta, 0) +
           AppRuleXml(u"C:\\Apps\\Gamma.exe", gamma, 1, 2, 1) + AppRuleXml(u"C:\\Apps\\Delta.exe", gamma, 0));
  // Delta.exe's file is written after the settings but before listing, so the walk checks for
  // files when it lists.
  Program(u"C:\\Apps\\Delta.exe", "delta");

  const auto answer = List();
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->Size(), 14u);
  ASSERT_TRUE(answer->Succeeded()) << answer->Text(1);
  // Script order: the names column comes first, the result code last.
  EXPECT_EQ(answer->script.front().vt, VT_ARRAY | VT_VARIANT);
  EXPECT_EQ(answer->script.back(), CComVariant(kProgSuccess));
  EXPECT_EQ(answer->Texts(kProgPath), (std::vector<std::string>{"c:\\apps\\alpha.exe", "c:\\apps\\beta.exe",
                                                            "c:\\apps\\gamma.exe", "c:\\apps\\delta.exe"}));
  EXPECT_EQ(answer->Texts(kProgName), (std::vector<std::string>{"alpha.exe", "beta.exe", "gamma.exe", "delta.exe"}));
  // Row ids count from 1 over the rules that survive, in settings order.
  EXPECT_EQ(answer->Numbers(kProgId), (std::vector<LONG>{1, 2, 3, 4}));
  // Permission 2 shows as access 0, permission 1 as 1, and permission 0 as 2.
  EXPECT_EQ(answer->Numbers(kProgAccess), (std::vector<LONG>{0, 0, 1, 2})) << "0x100 shows as full access";
  EXPECT_EQ(answer->Numbers(kProgScope), (std::vector<LONG>{1, 0, 2, 0}));
  EXPECT_EQ(answer->Numbers(kProgReputation), (std::vector<LONG>{2, 0, 1, 1}));
  // The system flag is a VT_BOOL; the true value reads as -1 when converted to a number.
  EXPECT_EQ(answer->Numbers(kProgSystem), (std::vector<LONG>{-1, 0, 0, 0}));
  EXPECT_EQ(answer->Numbers(kProgNotFound), (std::vector<LONG>{0, 0, 0, 0}));
  EXPECT_EQ(answer->Types(kProgSystem), (std::vector<VARTYPE>{VT_BOOL, VT_BOOL, VT_BOOL, VT_BOOL}));
  const auto icons = answer->Texts(kProgIcon);
  ASSERT_EQ(icons.size(), 4u);
  EXPECT_NE(icons[0].find("app_" + plat::Utf16ToUtf8(alpha) + ".bmp"), std::string::npos);
  // Gamma and Delta carry the same digest in their rules, so they share a picture even though
  // Delta's file differs.
  EXPECT_EQ(icons[2], icons[3]) << "one digest, one picture";
  EXPECT_EQ(answer->Element(kProgMode), CComVariant(1));

  // The rules of the gone files are out of the settings; the row ids name the rest.
  EXPECT_EQ(StoredRules(), (std::vector<std::string>{"C:\\Apps\\Alpha.exe 2 1 2", "C:\\Apps\\Beta.exe 256 0 0",
                                                     "C:\\Apps\\Gamma.exe 1 2 1", "C:\\Apps\\Delta.exe 0 0 1"}));
  uishim::ListCache& cache = facade_->Cache(uishim::ShimList::Programs);
  EXPECT_EQ(cache.LastId(), 4u);
  EXPECT_NE(cache.Find(4), nullptr);
}

TEST_F(ProgramList, AProgramThatCannotBeReadStaysListedAsTheServiceDescribesIt) {
  if (geteuid() == 0) GTEST_SKIP() << "every file can be read as root";
  Program(u"C:\\Locked\\Hidden.exe", "hidden");
  Settings(AppRuleXml(u"C:\\Locked\\Hidden.exe", u"0123456789ABCDEF0123456789ABCDEF", 2));
  const auto folder = plat::HostPathOf(u"C:\\Locked").value();
  // With the folder's mode at 0, this process cannot read the file, and the entry must come from
  // the service double.
  ASSERT_EQ(chmod(folder.c_str(), 0), 0);
  const auto answer = List();
  // The mode is restored before any assertion, so a failing ASSERT cannot leave the folder
  // unreadable.
  chmod(folder.c_str(), 0755);
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->Succeeded()) << answer->Text(1);
  EXPECT_EQ(answer->Texts(kProgName), (std::vector<std::string>{"Locked Program"}));
  EXPECT_EQ(answer->Texts(kProgCompany), (std::vector<std::string>{"Locked Company"}));
  EXPECT_EQ(answer->Numbers(kProgNotFound), (std::vector<LONG>{0})) << "the service found it";
  // An unreadable file is not treated as gone: its rule stays.
  EXPECT_EQ(StoredRules().size(), 1u);
}

TEST_F(ProgramList, AddingCreatesARuleOrRefusesAListedPath) {
  // Before any listing there is no collection to add to.
  const auto early = Add(u"C:\\Apps\\New.exe", 0);
  ASSERT_TRUE(early);
  EXPECT_EQ(early->name, u"NotifyAddProgram");
  ASSERT_EQ(early->Size(), 11u);
  EXPECT_FALSE(early->Succeeded());
  EXPECT_EQ(early->Element(0), CComVariant(static_cast<LONG>(0x80004005)));
  EXPECT_EQ(early->Text(1), "Error occurred, functionID=33, hr=0x0, hrHv=0x80004005");

  const std::u16string listed = Program(u"C:\\Apps\\Listed.exe", "listed");
  Settings(AppRuleXml(u"C:\\Apps\\Listed.exe", listed, 2));
  Program(u"C:\\Apps\\New.exe", "new");
  Program(u"C:\\Apps\\Odd.exe", "odd");
  // Listing builds the collection that later adds go into.
  ASSERT_TRUE(List());

  const auto added = Add(u"C:\\Apps\\New.exe", 1, 2, 0);
  ASSERT_TRUE(added);
  ASSERT_TRUE(added->Succeeded()) << added->Text(1);
  EXPECT_EQ(added->Element(0), CComVariant(kProgSuccess));
  // The listed rule holds id 1, so the new rule takes the next id, 2.
  EXPECT_EQ(added->Element(kAddId), CComVariant(2));
  EXPECT_EQ(added->Element(kAddName), CComVariant(u"new.exe"));
  EXPECT_EQ(added->Element(kAddPath), CComVariant(u"C:\\Apps\\New.exe")) << "the request's own value";
  EXPECT_EQ(added->Element(kAddAccess), CComVariant(1));
  EXPECT_EQ(added->Element(kAddScope), CComVariant(2));
  EXPECT_EQ(added->Element(kAddReputation), CComVariant(0));
  EXPECT_NE(added->Text(kAddIcon).find(".bmp"), std::string::npos);

  // Access code 5 writes no permission: the new rule keeps the one every new rule has (0).
  const auto five = Add(u"C:\\Apps\\Odd.exe", 5, 0, 1);
  ASSERT_TRUE(five);
  EXPECT_TRUE(five->Succeeded()) << five->Text(1);
  EXPECT_EQ(StoredRules(), (std::vector<std::string>{"C:\\Apps\\Listed.exe 2 0 1", "C:\\Apps\\New.exe 1 2 0",
                                                     "C:\\Apps\\Odd.exe 0 0 1"}));

  // A listed path in another letter case, or the same new program a second time without a
  // listing in between: refused with code 1, nothing changes.
  for (const char16_t* again : {u"c:\\APPS\\listed.EXE", u"C:\\Apps\\New.exe"}) {
    SCOPED_TRACE(plat::Utf16ToUtf8(again));
    // The second New.exe is refused because the earlier add already put its rule in the
    // collection.
    const auto refused = Add(again, 0);
    ASSERT_TRUE(refused);
    ASSERT_EQ(refused->Size(), 11u);
    EXPECT_FALSE(refused->Succeeded());
    EXPECT_EQ(refused->Element(0), CComVariant(1));
    EXPECT_EQ(refused->Text(1), "Error occurred, functionID=33, hr=0x0, hrHv=0x1");
    // A refused add leaves every element from 3 to 10 empty.
    for (std::size_t k = 3; k < 11; ++k) EXPECT_EQ(refused->Element(k).vt, VT_EMPTY) << k;
  }
  EXPECT_EQ(StoredRules().size(), 3u);
}

TEST_F(ProgramList, AProgramOfAListedDigestUpdatesTheRuleOfTheLowestRowId) {
  // Three rules of one digest, none of them at the new path.
  const std::u16string digest = Program(u"C:\\Apps\\Copy.exe", "same content");
  Program(u"C:\\Apps\\One.exe", "same content");
  Program(u"C:\\Apps\\Two.exe", "same content");
  Program(u"C:\\Apps\\Three.exe", "same content");
  Settings(AppRuleXml(u"C:\\Apps\\One.exe", digest, 0) + AppRuleXml(u"C:\\Apps\\Two.exe", digest, 0) +
           AppRuleXml(u"C:\\Apps\\Three.exe", digest, 0));
  ASSERT_TRUE(List());
  const auto updated = Add(u"C:\\Apps\\Copy.exe", 0, 1, 2);
  ASSERT_TRUE(updated);
  ASSERT_TRUE(updated->Succeeded()) << updated->Text(1);
  // Element 0 is 2 rather than kProgSuccess when an existing rule is changed.
  EXPECT_EQ(updated->Element(0), CComVariant(2)) << "an existing rule updated";
  EXPECT_EQ(updated->Element(kAddId), CComVariant(1));
  // One.exe's rule, id 1, now holds Copy.exe. Access 0 is stored as permission 2, followed by
  // scope 1 and reputation 2. The other two rules are unchanged.
  EXPECT_EQ(StoredRules(), (std::vector<std::string>{"C:\\Apps\\Copy.exe 2 1 2", "C:\\Apps\\Two.exe 0 0 1",
                                                     "C:\\Apps\\Three.exe 0 0 1"}));
}

TEST_F(ProgramList, ADigestNeverMatchesAcrossAListedPathOrAnEmptyOrZeroDigest) {
  // The second rule's digest is that of the first rule's file: adding the first rule's path
  // is refused as listed, whatever order the walk meets the rules in.
  const std::u16string first = Program(u"C:\\Apps\\First.exe", "first");
  Program(u"C:\\Apps\\Second.exe", "second");
  Settings(AppRuleXml(u"C:\\Apps\\First.exe", u"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", 0) +
           AppRuleXml(u"C:\\Apps\\Second.exe", first, 0) + AppRuleXml(u"C:\\Apps\\Third.exe", u"", 0) +
           AppRuleXml(u"C:\\Apps\\Fourth.exe", u"00000000000000000000000000000000", 0));
  Program(u"C:\\Apps\\Third.exe", "third");
  Program(u"C:\\Apps\\Fourth.exe", "fourth");
  ASSERT_TRUE(List());
  // The lower-case path still matches First.exe's rule, so it is refused as listed. It is not
  // taken as an update of Second.exe, whose digest is that of First.exe's file.
  const auto refused = Add(u"C:\\apps\\first.exe", 1);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->Element(0), CComVariant(1));

  // A file that cannot be read has no digest: a new rule, not the empty or zero digest's.
  const auto unread = Add(u"C:\\Apps\\Unread.exe", 1);
  ASSERT_TRUE(unread);
  ASSERT_TRUE(unread->Succeeded()) << unread->Text(1);
  EXPECT_EQ(unread->Element(0), CComVariant(kProgSuccess));
  // Four rules are listed, so the new one takes id 5. Access 1 with the default scope 1 and
  // reputation 2 is stored as "1 1 2".
  EXPECT_EQ(unread->Element(kAddId), CComVariant(5));
  EXPECT_EQ(unread->Element(kAddName), CComVariant(u"Unidentified program"));
  EXPECT_EQ(StoredRules(),
            (std::vector<std::string>{"C:\\Apps\\First.exe 0 0 1", "C:\\Apps\\Second.exe 0 0 1",
                                      "C:\\Apps\\Third.exe 0 0 1", "C:\\Apps\\Fourth.exe 0 0 1",
                                      "C:\\Apps\\Unread.exe 1 1 2"}));
}

TEST_F(ProgramList, WithoutACallbackTheListsGoOnTheBus) {
  BusWatch bus;
  ASSERT_TRUE(bus.Ready());
  const std::u16string alpha = Program(u"C:\\Apps\\Alpha.exe", "alpha");
  Settings(AppRuleXml(u"C:\\Apps\\Alpha.exe", alpha, 1, 2, 2));
  // With no callback set, both answers are published on the bus.
  facade_->SetCallback(nullptr);
  ptxtest::ScriptResult result({u"successful"});
  LONG plResult = 0;
  ASSERT_EQ(facade_->as_GetProgramPermissions(result.AsVariant(), &plResult), S_OK);
  ASSERT_TRUE(RunnerIdle());
  // The upper-case path matches the listed rule, so this add is refused with code 1. Its payload
  // is the second one awaited below.
  ASSERT_EQ(facade_->as_AddProgram(CComVariant(u"C:\\APPS\\ALPHA.EXE"), CComVariant(0), CComVariant(0),
                                   CComVariant(0), result.AsVariant(), &plResult),
            S_OK);
  const auto payloads = bus.Payloads(2);
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(bus.Names(), (std::vector<std::u16string>{u"Core.Firewall.ProgramInternetConnection",
                                                       u"Core.Firewall.NotifyAddProgram"}));
  EXPECT_EQ(plat::Utf16ToUtf8(payloads[0]),
            "{\"Successful\":true,\"ErrCode\":100794368,\"ErrMessage\":\"\",\"programs\":[{\"program_filename\":"
            "\"c:\\\\apps\\\\alpha.exe\",\"access\":2,\"permission\":1,\"link_ward\":\"on\",\"program_id\":1}]}");
  EXPECT_EQ(plat::Utf16ToUtf8(payloads[1]),
            "{\"ErrCode\":1,\"ErrMessage\":\"Error occurred, functionID=33, hr=0x0, hrHv=0x1\",\"Successful\":false}");
  // Nothing reaches the recorder once the callback is cleared.
  EXPECT_TRUE(recorder_.Calls().empty());
}

}  // namespace
