// The IP reputation list: only the reputation service's entries, the program and web
// site they were made for, the last access as local text, the blocked flag, and the
// service's mode after the columns.
#include "shared/os/localized_string.h"
#include "uishim/tests/lists/list_fixture.h"
#include "uishim/tests/shim_fixture.h"

#include <gtest/gtest.h>
#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>
#include <win32/files/machine.h>

#include <string>
#include <vector>

namespace {

using namespace shim_test;
using lists_test::Answer;
using lists_test::CComVariant;

// NotifyIPReputation's array elements.
enum ReputationElement { kRepId = 3, kRepProgram, kRepExpiration, kRepBlocked, kRepLastAccess, kRepEnd, kRepStart, kRepType, kRepMode };

// Fixture for the reputation list: each test adds IP rule doubles with Entry, then asks the facade
// for the list and reads the notification that recorder_ catches through the callback.
class ReputationList : public ShimTest {
 protected:
  ReputationList() {
    ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_L10N_LIBRARY), ptxtest::kInstallFolder, u"L10N.dll");
    // Browser.exe is installed and Gone.exe never is; the tests expect rows for the installed file
    // to show a program text other than its file name, while Gone.exe rows show just the file
    // name.
    ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_PTXSHM_LIBRARY), u"C:\\Apps", u"Browser.exe");
    ResetLocalizedStringsForTesting();
    // A bias of -60 puts local time one hour ahead of UTC, so time 0 is expected as 1:00:00 in the
    // last-access column.
    plat::SetMachineSetting("timezone_bias_minutes", "-60");
    // The mode is read after the columns; the first test expects this 2 back in the kRepMode
    // element, and the second erases it to make that read fail.
    Values(HVFWCONFIG_SECURITY_SETTINGS)[HVFW_SECURITY_SETTING_ENABLE_SOLVIQUE] = CComVariant(2);
    Facade().SetCallback(recorder_.Dispatch());
  }
  ~ReputationList() override {
    // Waits for queued work first, so no list task is still running when the localised strings are
    // reset.
    lists_test::RunnerIdle();
    ResetLocalizedStringsForTesting();
  }

  // Appends one rule with every field a list read needs and returns it, so a test can later erase
  // a field to make a read fail. In the first test's rows, flag 0 is an address rule that is left
  // out, 1 is a reputation entry and 2 is an entry on both lists.
  ATL::CComPtr<ATL::CComObject<CategoryDouble>> Entry(LONG flag, const char16_t* from, const char16_t* to,
                                                       DATE lastAccess, LONG level, const char16_t* program,
                                                       const char16_t* domain) {
    auto rule = ptxtest::MakeDouble<CategoryDouble>();
    rule->values = {{HVFW_IPRULE_SOLVIQUE_FLAG, CComVariant(flag)},
                    {HVFW_IPRULE_FROM, CComVariant(from)},
                    {HVFW_IPRULE_TO, CComVariant(to)},
                    {HVFW_IPRULE_SOLVIQUE_LAST_ACCESS, CComVariant(lastAccess, VT_DATE)},
                    {HVFW_IPRULE_ACCESS_LEVEL, CComVariant(level)},
                    {HVFW_IPRULE_EXPIRATION, CComVariant(46100.5, VT_DATE)},
                    {HVFW_IPRULE_APP_PATH, CComVariant(program)},
                    {HVFW_IPRULE_DOMAIN, CComVariant(domain)}};
    List(HVFWCONFIG_IP_RULES).items.push_back(rule);
    return rule;
  }

  // Calls as_GetIPReputation with a result object and waits until recorder_ catches the
  // notification; the tests assert that the optional is set before reading it.
  std::optional<Answer> Listed() {
    return lists_test::RunAndWait(recorder_, [&](const CComVariant& disp, LONG* result) {
      return Facade().as_GetIPReputation(disp, result);
    });
  }

  ptxtest::CallbackRecorder recorder_;
};

TEST_F(ReputationList, OnlyReputationEntriesWithTheirProgramSiteAndLastAccess) {
  // 46023.5 is 2026-01-01 12:00 (a local time); the machine is one hour east of UTC.
  Entry(1, u"93.184.216.34", u"93.184.216.34", 46023.5, 3, u"C:\\Apps\\Browser.exe", u"example.com");
  Entry(0, u"10.0.0.1", u"10.0.0.1", 46023.5, 3, u"C:\\Apps\\Browser.exe", u"");  // an address rule
  Entry(2, u"198.51.100.1", u"198.51.100.9", 0.0, 2, u"C:\\Apps\\Gone.exe", u"");  // both lists
  Entry(1, u"203.0.113.5", u"203.0.113.5", -100000.0, 1, u"C:\\Apps\\Browser.exe", u"");  // before 1900

  const auto answer = Listed();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->name, u"NotifyIPReputation");
  // kRepId is 3 and kRepMode is 11, so the answer has 12 elements, 0 to 11; element 1 carries the
  // message shown when the call fails.
  ASSERT_EQ(answer->Size(), 12u);
  ASSERT_TRUE(answer->Succeeded()) << answer->Text(1);
  EXPECT_EQ(answer->Element(kRepMode), CComVariant(2)) << "the mode after the columns";
  // Rows are numbered 1 to 3 in the order they were added, skipping the flag-0 address rule, so
  // four rules give three rows.
  EXPECT_EQ(answer->Numbers(kRepId), (std::vector<LONG>{1, 2, 3}));
  EXPECT_EQ(answer->Texts(kRepStart), (std::vector<std::string>{"93.184.216.34", "198.51.100.1", "203.0.113.5"}));
  // The type is 1 only for the flag-2 entry, which sits on both lists.
  EXPECT_EQ(answer->Numbers(kRepType), (std::vector<LONG>{0, 1, 0}));
  EXPECT_EQ(answer->Numbers(kRepBlocked), (std::vector<LONG>{1, 0, 0}));
  EXPECT_EQ(answer->Types(kRepExpiration), std::vector<VARTYPE>(3, VT_DATE));
  EXPECT_EQ(answer->Texts(kRepProgram),
            (std::vector<std::string>{"Halvex Personal Firewall *Remote website: example.com", "Gone.exe",
                                      "Halvex Personal Firewall"}));
  // A local time shows as it is; the zero date and dates before 1900 show time 0, local.
  EXPECT_EQ(answer->Texts(kRepLastAccess),
            (std::vector<std::string>{"1/1/2026 12:00:00", "1/1/1970 1:00:00", "1/1/1970 1:00:00"}));
  EXPECT_EQ(Facade().Cache(ShimList::IPReputation).LastId(), 3u);
  EXPECT_EQ(Facade().Cache(ShimList::IPAddresses).LastId(), 0u) << "a cache of its own";
}

TEST_F(ReputationList, AFailingModeOrItemReadDeliversNoPartOfTheList) {
  Entry(1, u"93.184.216.34", u"93.184.216.34", 46023.5, 3, u"C:\\Apps\\Browser.exe", u"");
  Values(HVFWCONFIG_SECURITY_SETTINGS).erase(HVFW_SECURITY_SETTING_ENABLE_SOLVIQUE);
  auto answer = Listed();
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->Size(), 12u);
  EXPECT_FALSE(answer->Succeeded());
  EXPECT_EQ(answer->Text(1), "Error occurred, functionID=37, hr=0x0, hrHv=0x6020006");
  // Every element from kRepId (3) to kRepMode (11) stays empty, not only the mode.
  for (std::size_t k = kRepId; k <= kRepMode; ++k) EXPECT_EQ(answer->Element(k).vt, VT_EMPTY) << k;
  EXPECT_EQ(Facade().Cache(ShimList::IPReputation).collection, nullptr) << "nothing read";

  Values(HVFWCONFIG_SECURITY_SETTINGS)[HVFW_SECURITY_SETTING_ENABLE_SOLVIQUE] = CComVariant(1);
  // This time the mode read succeeds but the item's domain read fails; the mode element still
  // comes back empty, so a later failure also drops the parts already read.
  List(HVFWCONFIG_IP_RULES).items[0]->values.erase(HVFW_IPRULE_DOMAIN);
  answer = Listed();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->Succeeded());
  EXPECT_EQ(answer->Element(kRepMode).vt, VT_EMPTY);
}

TEST_F(ReputationList, WithoutACallbackTheListGoesOnTheBus) {
  lists_test::BusWatch bus;
  ASSERT_TRUE(bus.Ready());
  Entry(1, u"93.184.216.34", u"93.184.216.34", 46023.5, 3, u"C:\\Apps\\Gone.exe", u"example.com");
  // With no callback set, the list is expected as JSON on the bus instead.
  Facade().SetCallback(nullptr);
  ptxtest::ScriptResult result({u"successful"});
  LONG plResult = 0;
  ASSERT_EQ(Facade().as_GetIPReputation(result.AsVariant(), &plResult), S_OK);
  const auto payloads = bus.Payloads(1);
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(bus.Names(), (std::vector<std::u16string>{u"Core.Firewall.Linkward"}));
  // The program and site are folded into one text, the row id goes to SSID, and action is 1 for
  // this level-3 entry, just as blocked was 1 for the same level in the first test.
  EXPECT_EQ(plat::Utf16ToUtf8(payloads[0]),
            "{\"Successful\":true,\"ErrCode\":100794368,\"ErrMessage\":\"\",\"enable_link_ward\":false,"
            "\"connections\":[{\"program\":\"Gone.exe *Remote website: example.com\",\"StartAddress\":"
            "\"93.184.216.34\",\"EndAddress\":\"93.184.216.34\",\"SSID\":1,\"IPType\":0,"
            "\"last_connection_attempt\":\"1/1/2026 12:00:00\",\"action\":1}]}");
}

}  // namespace
