// The network-diagnostics helper: initialisation with the framework's attributes, the
// diagnosis, the repair record with its help page, and blocks handed out or freed on
// every road, also when the task allocator fails.
#include "alert/diagnostics/nd_helper.h"
#include "shared/base/init_com.h"
#include "shared/os/localized_string.h"

#include <ptxtest/build_file.h>
#include <ptxtest/install_library.h>
#include <ptxtest/machine_test.h>
#include <win32/files/machine.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A provider id other than kPtxFilteringProviderId, which Initialize refuses.
constexpr GUID kOtherProvider = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr char16_t kHelpPage[] = u"C:\\ProgramData\\Halvex\\PTX\\FWBlock.htm";
// The same file as kHelpPage, in the form HostPath takes to reach it from the test's side.
constexpr char kHelpPageHost[] = "C/ProgramData/Halvex/PTX/FWBlock.htm";

// An attribute with a name and a zeroed value of the type.
HELPER_ATTRIBUTE Attribute(const char16_t* name, ATTRIBUTE_TYPE type) {
  // The whole attribute is zeroed first, so every union member that is not set later stays zero.
  HELPER_ATTRIBUTE attribute;
  std::memset(static_cast<void*>(&attribute), 0, sizeof attribute);
  attribute.pwszName = const_cast<LPWSTR>(name);
  attribute.type = type;
  return attribute;
}

HELPER_ATTRIBUTE Provider(const GUID& id) {
  HELPER_ATTRIBUTE attribute = Attribute(u"providerguid", AT_GUID);
  attribute.Guid = id;
  return attribute;
}

// The text of a task block, freed.
std::u16string TakeText(LPWSTR text) {
  // Copies the text before freeing its block; a null block gives an empty string.
  std::u16string copy = text != nullptr ? text : u"";
  CoTaskMemFree(text);
  return copy;
}

class NetworkDiagnosticsHelper : public ptxtest::MachineTest {
 protected:
  NetworkDiagnosticsHelper() {
    // A zero time-zone bias keeps the times formatted into the description equal to the ones
    // given.
    plat::SetMachineSetting("timezone_bias_minutes", "0");
    ResetLocalizedStringsForTesting();
    InstallTexts(PTX_L10N_LIBRARY);
    // The helper is created as a COM object and held through helper_, whose Release in the
    // destructor frees it.
    EXPECT_EQ(ATL::CComObject<CPtxNdHelper>::CreateInstance(&object_), S_OK);
    helper_ = object_;
  }
  ~NetworkDiagnosticsHelper() override {
    // Allocation failure is turned off before the release, so the helper's own teardown is not hit
    // by a failure left over from a test.
    plat::FailTaskAllocationAt(0);
    helper_.Release();
    ResetLocalizedStringsForTesting();
  }

  static void InstallTexts(const char* library) {
    // Cached strings are cleared before another text library is put in place, so later loads read
    // the newly installed one.
    ResetLocalizedStringsForTesting();
    ptxtest::InstallLibrary(ptxtest::BuildFile(library), u"C:\\Program Files\\Halvex\\PTX", u"L10N.dll");
  }

  // Initialised for the firewall's provider with `more` attributes after it.
  HRESULT InitializeWith(std::vector<HELPER_ATTRIBUTE> more = {}, const GUID& provider = kPtxFilteringProviderId) {
    // The provider attribute always goes first, followed by the caller's own attributes.
    more.insert(more.begin(), Provider(provider));
    return helper_->Initialize(static_cast<ULONG>(more.size()), more.data());
  }
  DIAGNOSIS_STATUS Diagnose(std::u16string* description = nullptr) {
    LPWSTR text = nullptr;
    // The out values start at -1, so the checks show whether LowHealth wrote them.
    LONG deferred = -1;
    auto status = static_cast<DIAGNOSIS_STATUS>(-1);
    EXPECT_EQ(helper_->LowHealth(u"instance", &text, &deferred, &status), S_OK);
    EXPECT_EQ(deferred, 0);
    const std::u16string taken = TakeText(text);
    if (description != nullptr) *description = taken;
    return status;
  }
  std::vector<char> HelpPageBytes() const {
    // The help page is read as raw bytes, so its encoding and byte-order mark are compared too.
    std::ifstream in(HostPath(kHelpPageHost), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  CInitCom com_;
  ATL::CComObject<CPtxNdHelper>* object_ = nullptr;
  ATL::CComPtr<INetDiagHelper> helper_;
};

TEST_F(NetworkDiagnosticsHelper, InitializationTakesTheProviderAndRefusesAnother) {
  // An empty list is accepted but leaves the helper uninitialised. A count of 1 with a null array
  // is refused.
  EXPECT_EQ(helper_->Initialize(0, nullptr), S_OK) << "nothing to take";
  EXPECT_EQ(object_->m_bInitialized.load(), 0);
  EXPECT_EQ(helper_->Initialize(1, nullptr), E_INVALIDARG);
  // Until a provider has been taken, the diagnosis is rejected and no root cause is set.
  EXPECT_EQ(Diagnose(), DS_REJECTED) << "no provider yet";
  EXPECT_EQ(InitializeWith({}, kOtherProvider), E_INVALIDARG);
  EXPECT_EQ(Diagnose(), DS_REJECTED);
  EXPECT_EQ(object_->m_rootCauseId, GUID{});
  // With the firewall's provider the diagnosis is confirmed. The description is then the non-empty
  // localized text loaded for that id.
  EXPECT_EQ(InitializeWith(), S_OK);
  EXPECT_EQ(object_->m_bInitialized.load(), 1);
  std::u16string description;
  EXPECT_EQ(Diagnose(&description), DS_CONFIRMED);
  EXPECT_EQ(description, LoadLocalizedString(21700));
  EXPECT_FALSE(description.empty());
  EXPECT_EQ(object_->m_rootCauseId, kPtxRootCauseId);
}

TEST_F(NetworkDiagnosticsHelper, EveryAttributeTypeHasItsTextInTheDescription) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);  // the helper's own start-up must not end this one
  std::vector<HELPER_ATTRIBUTE> attributes;
  auto add = [&](const char16_t* name, ATTRIBUTE_TYPE type) -> HELPER_ATTRIBUTE& {
    return attributes.emplace_back(Attribute(name, type));
  };
  // Each type gets a signed or extreme value to show how it is printed. Signed values come out as
  // unsigned: -1 in eight bits gives 255, -2 in sixteen gives 65534, -5 in thirty-two gives
  // 4294967291, and -1 in sixty-four gives 18446744073709551615.
  add(u"invalid", AT_INVALID).DWord = 7;
  add(u"flag", AT_BOOLEAN).Boolean = TRUE;
  add(u"tiny", AT_INT8).Char = -1;
  add(u"byte", AT_UINT8).Byte = 200;
  add(u"short", AT_INT16).Short = -2;
  add(u"word", AT_UINT16).Word = 65535;
  add(u"int", AT_INT32).Int = -5;
  add(u"dword", AT_UINT32).DWord = 4000000000u;
  add(u"long", AT_INT64).Int64 = -1;
  add(u"quad", AT_UINT64).UInt64 = 12345678901234ull;
  add(u"text", AT_STRING).PWStr = const_cast<LPWSTR>(u"eth0 adapter");
  add(u"id", AT_GUID).Guid = kPtxRepairId;
  HELPER_ATTRIBUTE& life = add(u"life", AT_LIFE_TIME);
  // The fields run year, month, day of week, day, hour, minute, second and millisecond. With a
  // zero bias, the hour and minute reappear unchanged in the text.
  SYSTEMTIME start{2026, 3, 4, 5, 9, 7, 4, 0};
  SYSTEMTIME end{2026, 12, 4, 31, 23, 59, 0, 0};
  ASSERT_TRUE(SystemTimeToFileTime(&start, &life.LifeTime.startTime));
  ASSERT_TRUE(SystemTimeToFileTime(&end, &life.LifeTime.endTime));
  HELPER_ATTRIBUTE& address = add(u"peer", AT_SOCKADDR);
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  // The port is set in network byte order and printed after the address as :8080.
  v4.sin_port = htons(8080);
  const BYTE peer[4] = {192, 0, 2, 7};
  std::memcpy(&v4.sin_addr, peer, 4);
  std::memcpy(&address.Address, &v4, sizeof v4);
  BYTE octets[2] = {1, 2};
  HELPER_ATTRIBUTE& blob = add(u"blob", AT_OCTET_STRING);
  blob.OctetString = {2, octets};
  add(u"future", static_cast<ATTRIBUTE_TYPE>(15)).DWord = 9;
  add(nullptr, AT_STRING).PWStr = const_cast<LPWSTR>(u"no name: left out");
  ASSERT_EQ(InitializeWith(attributes), S_OK);
  std::u16string description;
  ASSERT_EQ(Diagnose(&description), DS_CONFIRMED);
  // The description is the localized cause text followed by one line per named attribute, in
  // order. The invalid, octet-string and unknown types show an empty value, and the attribute
  // without a name is left out.
  EXPECT_EQ(description, LoadLocalizedString(21700) +
                             u"\ninvalid: "
                             u"\nflag: 1"
                             u"\ntiny: 255"
                             u"\nbyte: 200"
                             u"\nshort: 65534"
                             u"\nword: 65535"
                             u"\nint: 4294967291"
                             u"\ndword: 4000000000"
                             u"\nlong: 18446744073709551615"
                             u"\nquad: 12345678901234"
                             u"\ntext: eth0 adapter"
                             u"\nid: {963D5260-7759-4470-8163-314027E36719}"
                             u"\nlife: 3/5/2026 9:07 AM -- 12/31/2026 11:59 PM"
                             u"\npeer: 192.0.2.7:8080"
                             u"\nblob: "
                             u"\nfuture: ");
  WCHAR text[32];
  DWORD length = 32;
  // This call works only while Winsock is started, so its success shows that the helper left the
  // test's own start-up in place.
  EXPECT_EQ(WSAAddressToStringW(reinterpret_cast<LPSOCKADDR>(&v4), sizeof v4, nullptr, text, &length), 0);
  WSACleanup();
}

TEST_F(NetworkDiagnosticsHelper, TheRepairIsOfferedOnlyOnceTheCauseIsConfirmed) {
  ULONG count = 7;
  // Pointing at this gives a non-null value that the call must overwrite, so an out parameter left
  // untouched would fail the check.
  RepairInfo* repairs = reinterpret_cast<RepairInfo*>(this);
  // Before a confirmed diagnosis there is no repair and no attribute: the counts are 0 and the
  // arrays null. Null out pointers are refused.
  EXPECT_EQ(helper_->GetRepairInfo(PT_LOW_HEALTH, &count, &repairs), S_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(repairs, nullptr);
  ULONG attributeCount = 7;
  HELPER_ATTRIBUTE* attributes = reinterpret_cast<HELPER_ATTRIBUTE*>(this);
  EXPECT_EQ(helper_->GetAttributes(&attributeCount, &attributes), S_OK);
  EXPECT_EQ(attributeCount, 0u);
  EXPECT_EQ(attributes, nullptr);
  EXPECT_EQ(helper_->GetAttributes(nullptr, &attributes), E_INVALIDARG);
  EXPECT_EQ(helper_->GetAttributes(&attributeCount, nullptr), E_INVALIDARG);

  ASSERT_EQ(InitializeWith(), S_OK);
  ASSERT_EQ(Diagnose(), DS_CONFIRMED);
  // After confirmation the single attribute is the root cause id. Its name and the array are
  // separate task blocks, and the caller frees each.
  ASSERT_EQ(helper_->GetAttributes(&attributeCount, &attributes), S_OK);
  ASSERT_EQ(attributeCount, 1u);
  EXPECT_EQ(TakeText(attributes[0].pwszName), u"rootcauseid");
  EXPECT_EQ(attributes[0].type, AT_GUID);
  EXPECT_EQ(attributes[0].Guid, kPtxRootCauseId);
  CoTaskMemFree(attributes);
}

TEST_F(NetworkDiagnosticsHelper, TheRepairRecordFieldByFieldAndItsHelpPage) {
  ASSERT_EQ(InitializeWith(), S_OK);
  ASSERT_EQ(Diagnose(), DS_CONFIRMED);
  // An old, longer page is written first, so the final check can tell whether the new page
  // replaced it whole or only overwrote its start.
  std::filesystem::create_directories(HostPath(kHelpPageHost).parent_path());
  std::ofstream(HostPath(kHelpPageHost)) << "an old page, longer than the new one will be ......................"
                                            ".................................................................";
  ULONG count = 0;
  RepairInfo* repairs = nullptr;
  // The record and each of its four strings are separate task blocks, taken and freed one by one
  // below.
  ASSERT_EQ(helper_->GetRepairInfo(PT_LOW_HEALTH, &count, &repairs), S_OK);
  ASSERT_EQ(count, 1u);
  RepairInfo& repair = repairs[0];
  EXPECT_EQ(repair.guid, kPtxRepairId);
  EXPECT_EQ(TakeText(repair.pwszClassName), u"Halvex NdHelper");
  EXPECT_EQ(TakeText(repair.pwszDescription), LoadLocalizedString(21701));
  EXPECT_EQ(repair.sidType, 1u);
  EXPECT_EQ(repair.cost, 60);
  EXPECT_EQ(repair.flags, 0x10000000u);
  EXPECT_EQ(repair.scope, RS_SYSTEM);
  EXPECT_EQ(repair.risk, RR_NORISK);
  EXPECT_EQ(repair.UiInfo.type, UIT_SHELL_COMMAND);
  EXPECT_EQ(TakeText(repair.UiInfo.ShellInfo.pwszOperation), u"open");
  EXPECT_EQ(TakeText(repair.UiInfo.ShellInfo.pwszFile), kHelpPage);
  EXPECT_EQ(repair.UiInfo.ShellInfo.pwszParameters, nullptr);
  EXPECT_EQ(repair.UiInfo.ShellInfo.pwszDirectory, nullptr);
  EXPECT_EQ(repair.rootCauseIndex, 0);
  CoTaskMemFree(repairs);

  const std::u16string page =
      u"<html><head><title>Firewall help</title></head><body>"
      u"<h1>Connection problems</h1>"
      u"<p>Open the firewall's settings and check the program list and the trusted networks.</p>"
      u"<p>Switching the firewall off for a few minutes tells whether it is the cause.</p>"
      u"</body></html>";
  // The expected file is UTF-16 little-endian with a byte-order mark: FF FE, then each unit's low
  // byte before its high byte. For example, '<' (0x003C) gives 3C 00.
  std::vector<char> expected = {'\xFF', '\xFE'};
  for (const char16_t unit : page) {
    expected.push_back(static_cast<char>(unit & 0xFF));
    expected.push_back(static_cast<char>(unit >> 8));
  }
  EXPECT_EQ(HelpPageBytes(), expected) << "the old page replaced whole";
}

TEST_F(NetworkDiagnosticsHelper, MissingTextsGiveTheBuiltInOnesAndNoHelpPage) {
  // The partial library lacks the texts, so the helper falls back on its built-in text; only the
  // first line is compared.
  InstallTexts(PTX_L10N_PARTIAL);
  ASSERT_EQ(InitializeWith(), S_OK);
  std::u16string description;
  ASSERT_EQ(Diagnose(&description), DS_CONFIRMED);
  EXPECT_EQ(description.substr(0, description.find(u'\n')), u"Halvex Firewall might be blocking incoming connections");
  ULONG count = 0;
  RepairInfo* repairs = nullptr;
  ASSERT_EQ(helper_->GetRepairInfo(PT_LOW_HEALTH, &count, &repairs), S_OK);
  ASSERT_EQ(count, 1u);
  const std::u16string repairText = TakeText(repairs[0].pwszDescription);
  EXPECT_EQ(repairText.substr(0, repairText.find(u'\n')), u"Allow Internet access through Halvex Firewall");
  // The page path is offered even though no page is written.
  EXPECT_EQ(TakeText(repairs[0].UiInfo.ShellInfo.pwszFile), kHelpPage) << "offered all the same";
  TakeText(repairs[0].pwszClassName);
  TakeText(repairs[0].UiInfo.ShellInfo.pwszOperation);
  CoTaskMemFree(repairs);
  EXPECT_FALSE(std::filesystem::exists(HostPath(kHelpPageHost)));
}

TEST_F(NetworkDiagnosticsHelper, EachFailingAllocationFreesWhatWasTakenAndAnswersOutOfMemory) {
  ASSERT_EQ(InitializeWith(), S_OK);
  ASSERT_EQ(Diagnose(), DS_CONFIRMED);
  // The repair record takes five task blocks: the array and its four strings. Failing each of the
  // first through fifth allocations must answer E_OUTOFMEMORY and hand back a zero count and a
  // null array.
  for (unsigned n = 1; n <= 5; ++n) {
    SCOPED_TRACE(n);
    plat::FailTaskAllocationAt(n);
    ULONG count = 7;
    RepairInfo* repairs = reinterpret_cast<RepairInfo*>(this);
    EXPECT_EQ(helper_->GetRepairInfo(PT_LOW_HEALTH, &count, &repairs), E_OUTOFMEMORY);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(repairs, nullptr);
  }
  // The attributes take two blocks, the array and the name.
  for (unsigned n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    plat::FailTaskAllocationAt(n);
    ULONG count = 7;
    HELPER_ATTRIBUTE* attributes = reinterpret_cast<HELPER_ATTRIBUTE*>(this);
    EXPECT_EQ(helper_->GetAttributes(&count, &attributes), E_OUTOFMEMORY);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(attributes, nullptr);
  }
  // LowHealth's one block is its description text. On failure the out text is reset to null, even
  // when no deferred pointer is given.
  plat::FailTaskAllocationAt(1);
  LPWSTR text = reinterpret_cast<LPWSTR>(this);
  DIAGNOSIS_STATUS status{};
  EXPECT_EQ(helper_->LowHealth(u"instance", &text, nullptr, &status), E_OUTOFMEMORY);
  EXPECT_EQ(text, nullptr);
  plat::FailTaskAllocationAt(1);
  DiagnosticsInfo* info = reinterpret_cast<DiagnosticsInfo*>(this);
  EXPECT_EQ(helper_->GetDiagnosticsInfo(&info), E_OUTOFMEMORY);
  EXPECT_EQ(info, nullptr);
  // 0 turns the failure off. GetDiagnosticsInfo accepts a null out pointer, and otherwise hands
  // back a block with zero cost and zero flags.
  plat::FailTaskAllocationAt(0);
  EXPECT_EQ(helper_->GetDiagnosticsInfo(nullptr), S_OK);
  ASSERT_EQ(helper_->GetDiagnosticsInfo(&info), S_OK);
  EXPECT_EQ(info->cost, 0);
  EXPECT_EQ(info->flags, 0u);
  CoTaskMemFree(info);
}

TEST_F(NetworkDiagnosticsHelper, TheOtherOperations) {
  LONG deferred = -1;
  auto repaired = static_cast<REPAIR_STATUS>(-1);
  // Repair and Validate report repaired for the arguments given here. The remaining operations are
  // not implemented.
  EXPECT_EQ(helper_->Repair(nullptr, &deferred, &repaired), S_OK);
  EXPECT_EQ(repaired, RS_REPAIRED);
  repaired = static_cast<REPAIR_STATUS>(-1);
  EXPECT_EQ(helper_->Validate(PT_LOW_HEALTH, &deferred, &repaired), S_OK);
  EXPECT_EQ(repaired, RS_REPAIRED);
  EXPECT_EQ(helper_->Cancel(), S_OK);
  EXPECT_EQ(helper_->Cleanup(), S_OK);
  EXPECT_EQ(helper_->GetKeyAttributes(nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(helper_->HighUtilization(nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(helper_->GetLowerHypotheses(nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(helper_->GetDownStreamHypotheses(nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(helper_->GetHigherHypotheses(nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(helper_->GetUpStreamHypotheses(nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(helper_->GetLifeTime(nullptr), E_NOTIMPL);
  EXPECT_EQ(helper_->SetLifeTime(LIFE_TIME{}), E_NOTIMPL);
  EXPECT_EQ(helper_->GetCacheTime(nullptr), E_NOTIMPL);
  // The same object also answers for INetDiagHelperInfo.
  ATL::CComQIPtr<INetDiagHelperInfo> info(helper_);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->GetAttributeInfo(nullptr, nullptr), E_NOTIMPL);
}

TEST_F(NetworkDiagnosticsHelper, TheRegistryScriptRegistersTheClassAndTheHelperClass) {
  std::filesystem::copy_file(ptxtest::BuildFile(PTX_ND_HELPER_SCRIPT), HostPath("C/nd_helper.rgs"));
  ATL::CRegObject registrar;
  // MODULE in the script is replaced by the program's path, which becomes the default value of
  // LocalServer32.
  ASSERT_EQ(registrar.AddReplacement(u"MODULE", u"C:\\Program Files\\Halvex\\PTX\\PtxAlert.exe"), S_OK);
  ASSERT_EQ(registrar.FileRegister(u"C:\\nd_helper.rgs"), S_OK);
  // A missing value reads as its name in angle brackets, which no expected text matches by
  // accident.
  auto text = [](HKEY root, const std::u16string& key, const char16_t* name) {
    WCHAR value[128] = {};
    DWORD size = sizeof value;
    const LSTATUS status = RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &size);
    return status == ERROR_SUCCESS ? std::u16string(value) : u"<" + std::u16string(name != nullptr ? name : u"") + u">";
  };
  auto number = [](const std::u16string& key, const char16_t* name) {
    // The value stays 99 when it is missing, since the lookup's status is not checked.
    DWORD value = 99;
    DWORD size = sizeof value;
    RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &size);
    return value;
  };
  const std::u16string clsid = u"CLSID\\{7585011C-0545-4F40-86B2-07639245F8ED}";
  EXPECT_EQ(text(HKEY_CLASSES_ROOT, clsid + u"\\LocalServer32", nullptr),
            u"C:\\Program Files\\Halvex\\PTX\\PtxAlert.exe");
  EXPECT_EQ(text(HKEY_CLASSES_ROOT, clsid + u"\\LocalServer32", u"ThreadingModel"), u"Free");
  EXPECT_EQ(text(HKEY_CLASSES_ROOT, clsid, u"AppID"), u"{EBB89BE8-5749-41A9-9075-2882789A91A4}");
  const std::u16string helper =
      u"SYSTEM\\CurrentControlSet\\Control\\NetDiagFx\\Halvex\\HostDLLs\\PtxAlert\\HelperClasses\\PtxNdHelper";
  EXPECT_EQ(number(helper, u"Extensible"), 0u);
  EXPECT_EQ(number(helper, u"Published"), 1u);
  EXPECT_EQ(text(HKEY_LOCAL_MACHINE, helper, u"Version"), u"1.0");
  EXPECT_EQ(text(HKEY_LOCAL_MACHINE, helper, u"CLSID"), u"{7585011C-0545-4F40-86B2-07639245F8ED}");
  EXPECT_EQ(text(HKEY_LOCAL_MACHINE, helper, u"Parent"), u"WFPClients");
  EXPECT_EQ(text(HKEY_LOCAL_MACHINE, helper + u"\\MatchAttributes", u"ProviderID"),
            u"{8DFB7AB4-65F2-4889-A54B-E4A929173158}");
  // Unregistering removes the helper class's values but leaves the shared NetDiagFx key in place.
  ASSERT_EQ(registrar.FileUnregister(u"C:\\nd_helper.rgs"), S_OK);
  EXPECT_EQ(text(HKEY_LOCAL_MACHINE, helper, u"Version"), u"<Version>");
  HKEY control = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\NetDiagFx", 0, KEY_READ, &control),
            ERROR_SUCCESS) << "kept";
  RegCloseKey(control);
}

}  // namespace
