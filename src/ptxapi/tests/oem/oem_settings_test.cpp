/*
 * Tests CHvFWOEMSettings, the configuration object over the OEM settings file. kOemFields maps
 * each property id to the CPTXSettingsBase field it shows and tells whether it reads as a boolean.
 * WriteOemFile prepares the file, OemFile reads it back, and Writable makes an object that accepts
 * changes, while the root CHvPersonalFirewall hands one out read-only. A change is logged under
 * kRuntimeValue, and it reaches the service's settings only while the service's value still equals
 * the OEM file's original.
 */
#include "ptxapi/oem/oem_settings.h"
#include "ptxapi/root/personal_firewall.h"

#include "ptxapi/tests/api_fixture.h"
#include "shared/tests/logging/log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using api_test::Get;
using api_test::Set;
using ptxtest::LogLine;

constexpr char16_t kRuntimeValue[] = u"CHvFWOEMSettings::SetRuntimeValue";

// A pointer to member lets one table drive both the file's preparation and the reads checked
// against it.
struct OemField {
  LONG id;
  bool boolean;
  DWORD CPTXSettingsBase::*field;
};

// Every property with the settings field it shows.
const OemField kOemFields[] = {
    {0, true, &CPTXSettingsBase::bootTimeProtection},   {1, false, &CPTXSettingsBase::securityLevel},
    {2, true, &CPTXSettingsBase::allowIcmp},            {4, true, &CPTXSettingsBase::logIds},
    {6, false, &CPTXSettingsBase::smartRecommendation}, {7, true, &CPTXSettingsBase::enableLogging},
    {10, true, &CPTXSettingsBase::logIcmp},             {11, true, &CPTXSettingsBase::logBannedIp},
    {12, true, &CPTXSettingsBase::logSystemPorts},      {13, true, &CPTXSettingsBase::logUnknownPorts},
    {14, true, &CPTXSettingsBase::enableFirewall},      {15, false, &CPTXSettingsBase::uiMask},
    {16, false, &CPTXSettingsBase::probDisabled},       {18, false, &CPTXSettingsBase::probService},
    {19, false, &CPTXSettingsBase::altCheck},           {20, false, &CPTXSettingsBase::noNetworkAlert},
    {23, false, &CPTXSettingsBase::autoTrustNetwork},   {24, true, &CPTXSettingsBase::suppressNewNetwork},
    {25, false, &CPTXSettingsBase::probTrusting},       {27, true, &CPTXSettingsBase::logBlockedApp},
    {28, true, &CPTXSettingsBase::udpTracking},         {29, true, &CPTXSettingsBase::showRemotePort},
    {31, true, &CPTXSettingsBase::keepUserSettings},    {33, false, &CPTXSettingsBase::enableSq},
    {34, false, &CPTXSettingsBase::suppressSqAlerts},   {35, false, &CPTXSettingsBase::sqThreshold},
    {36, false, &CPTXSettingsBase::disableCtrlFdlChk},  {37, false, &CPTXSettingsBase::hipsEnabled},
    {38, false, &CPTXSettingsBase::hipsLevel},          {39, false, &CPTXSettingsBase::hipsSuppressAlert},
    {40, false, &CPTXSettingsBase::enableWinFwSync},
};

class OemSettings : public api_test::ApiTest {
 protected:
  // Writes the OEM file with what `change` sets on the defaults.
  template <class Change>
  static void WriteOemFile(Change&& change) {
    // Starts from the OEM file's current values; saving with every dirty flag writes all fields.
    CPTXSettings oem(FALSE, PTX_SETTINGS_OEM, TRUE);
    change(oem);
    ASSERT_EQ(oem.Save(PTX_SETTINGS_DIRTY_ALL, 0, FALSE), S_OK);
  }
  static std::unique_ptr<CPTXSettings> OemFile() {
    return std::make_unique<CPTXSettings>(FALSE, PTX_SETTINGS_OEM, TRUE);
  }
  // A writable object as the OEM facade makes it (without the facade).
  static ATL::CComPtr<ATL::CComObject<CHvFWOEMSettings>> Writable() {
    ATL::CComPtr<ATL::CComObject<CHvFWOEMSettings>> made;
    EXPECT_EQ(CreateConfigObject(made), S_OK);
    made->ClearReadOnly();
    made->SetReadOnly();
    return made;
  }
};

TEST_F(OemSettings, EachPropertyShowsItsAttributeOfTheOemFileAndOtherIdsAreUnknown) {
  WriteOemFile([](CPTXSettings& oem) {
    // Boolean fields get id % 2, so odd ids read true; other fields get 1000 + id, e.g. id 35
    // becomes 1035, so each property's value is distinct and a property showing another's field is
    // caught.
    for (const auto& f : kOemFields) oem.*f.field = f.boolean ? static_cast<DWORD>(f.id % 2) : 1000u + f.id;
  });
  ATL::CComPtr<ATL::CComObject<CHvFWOEMSettings>> object;
  ASSERT_EQ(CreateConfigObject(object), S_OK);
  for (const auto& f : kOemFields) {
    SCOPED_TRACE(f.id);
    const auto read = Get(object, f.id);
    EXPECT_EQ(read.result, HVERROR_SUCCESS);
    if (f.boolean) EXPECT_EQ(read.value, ATL::CComVariant(f.id % 2 != 0));
    else EXPECT_EQ(read.value, ATL::CComVariant(LONG{1000 + f.id}));
  }
  // Property 30 is not in the table, yet it is known and reads 0.
  EXPECT_EQ(Get(object, HVFW_OEM_RESERVED_30).value, ATL::CComVariant(LONG{0}));
  auto writable = Writable();
  // Ids missing from the table, and -1, are unknown both to a read, which leaves the value empty,
  // and to a write.
  for (const LONG id : {3, 5, 8, 9, 17, 21, 22, 26, 32, 41, -1}) {
    SCOPED_TRACE(id);
    const auto read = Get(object, id);
    EXPECT_EQ(read.result, HVERROR_UNKNOWN_PROPERTY);
    EXPECT_EQ(read.value.vt, VT_EMPTY);
    EXPECT_EQ(Set(writable, id, ATL::CComVariant(LONG{1})), HVERROR_UNKNOWN_PROPERTY);
  }
}

// Through the root object, SetValue and Apply answer HVERROR_READ_ONLY, null result pointers
// answer E_INVALIDARG, and the file keeps 3.
TEST_F(OemSettings, PtxApiHandsThemOutReadOnly) {
  WriteOemFile([](CPTXSettings& oem) { oem.securityLevel = 3; });
  ATL::CComPtr<ATL::CComObject<CHvPersonalFirewall>> root;
  ASSERT_EQ(CreateConfigObject(root), S_OK);
  ATL::CComVariant made;
  LONG result = 0;
  ASSERT_EQ(root->GetConfig(HVFWCONFIG_OEM_SETTINGS, &made, &result), S_OK);
  ATL::CComPtr<IHvConfig> config;
  ASSERT_EQ(made.pdispVal->QueryInterface(IID_IHvConfig, reinterpret_cast<void**>(&config)), S_OK);
  EXPECT_EQ(Get(config, HVFW_OEM_SECURITY_LEVEL).value, ATL::CComVariant(LONG{3}));
  EXPECT_EQ(Set(config, HVFW_OEM_SECURITY_LEVEL, ATL::CComVariant(LONG{4})), HVERROR_READ_ONLY);
  EXPECT_EQ(api_test::Applied(config), HVERROR_READ_ONLY);
  EXPECT_EQ(config->SetValue(1, ATL::CComVariant(LONG{4}), nullptr), E_INVALIDARG);
  EXPECT_EQ(config->Apply(nullptr), E_INVALIDARG);
  EXPECT_EQ(Get(config, HVFW_OEM_SECURITY_LEVEL).value, ATL::CComVariant(LONG{3}));
  EXPECT_EQ(OemFile()->securityLevel, 3u);
}

// The OEM file starts at level 1. Fresh installation: the service is at 1, so setting 4 is
// accepted and the service moves to 4; setting 5 then finds 4, not the original 1, and is
// rejected, leaving 5 - 1 = 4 applied. Chosen by the user: the service is at 2, so both sets are
// rejected and 2 remains.
TEST_F(OemSettings, AChangeReachesTheFirewallOnlyWhereTheUserLeftTheOemValue) {
  const struct {
    const char* what;
    int runtimeLevel;  // the service's
    std::vector<std::string> lines;
    DWORD appliedLevel;  // the service's after Apply
  } cases[] = {
      {"fresh installation",
       1,
       {"API-OEM set accepted: id=1, current value=1, value being set=4",
        "API-OEM set rejected: id=1, current value=4, original value=1, value being set=5"},
       5 - 1},
      {"the user chose another level",
       2,
       {"API-OEM set rejected: id=1, current value=2, original value=1, value being set=4",
        "API-OEM set rejected: id=1, current value=2, original value=1, value being set=5"},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteOemFile([](CPTXSettings& oem) { oem.securityLevel = 1; });
    // Puts the case's level into the service double's settings as the securitylevel attribute.
    service().PutSettings(api_test::SettingsXml(u"securitylevel=\"" + plat::Utf8ToUtf16(std::to_string(c.runtimeLevel)) +
                                                u"\" "));
    ptxtest::LogCapture log;
    auto object = Writable();
    EXPECT_EQ(Set(object, HVFW_OEM_SECURITY_LEVEL, ATL::CComVariant(LONG{4})), HVERROR_SUCCESS);
    // A second change through the same object meets the baseline again.
    EXPECT_EQ(Set(object, HVFW_OEM_SECURITY_LEVEL, ATL::CComVariant(LONG{5})), HVERROR_SUCCESS);
    std::vector<LogLine> expected;
    for (const auto& line : c.lines) expected.push_back({3, kRuntimeValue, line});
    EXPECT_EQ(log.LinesOf(kRuntimeValue), expected);
    EXPECT_EQ(api_test::Applied(object), HVERROR_SUCCESS);
    // The file records each change, so the second value, 5, is what it holds.
    EXPECT_EQ(OemFile()->securityLevel, 5u) << "the OEM file takes every change";
    EXPECT_EQ(ServiceSettings()->securityLevel, c.appliedLevel);
  }
}

TEST_F(OemSettings, OddValuesKeepTheirAnswers) {
  ptxtest::LogCapture log;
  auto object = Writable();
  // Property 30 keeps an integer and reads 0; a text is refused.
  EXPECT_EQ(Set(object, HVFW_OEM_RESERVED_30, ATL::CComVariant(LONG{7})), HVERROR_SUCCESS);
  EXPECT_EQ(Get(object, HVFW_OEM_RESERVED_30).value, ATL::CComVariant(LONG{0}));
  EXPECT_EQ(Set(object, HVFW_OEM_RESERVED_30, ATL::CComVariant(u"7")), HVERROR_FAILED);
  EXPECT_TRUE(log.LinesOf(kRuntimeValue).empty()) << "30 reaches no runtime value";
  // An integer property given a text: refused, nothing logged.
  EXPECT_EQ(Set(object, HVFW_OEM_SECURITY_LEVEL, ATL::CComVariant(u"4")), HVERROR_FAILED);
  EXPECT_TRUE(log.LinesOf(kRuntimeValue).empty());
  // A boolean property given an integer: success, unchanged, and still logged.
  EXPECT_EQ(Set(object, HVFW_OEM_BOOT_TIME_PROTECTION, ATL::CComVariant(LONG{1})), HVERROR_SUCCESS);
  EXPECT_EQ(Get(object, HVFW_OEM_BOOT_TIME_PROTECTION).value, ATL::CComVariant(false));
  EXPECT_EQ(log.LinesOf(kRuntimeValue),
            (std::vector<LogLine>{{3, kRuntimeValue, "API-OEM set accepted: id=0, current value=0, value being set=0"}}));
  EXPECT_EQ(Set(object, HVFW_OEM_BOOT_TIME_PROTECTION, ATL::CComVariant(true)), HVERROR_SUCCESS);
  EXPECT_EQ(Get(object, HVFW_OEM_BOOT_TIME_PROTECTION).value, ATL::CComVariant(true));
}

TEST_F(OemSettings, ApplyWithTheServiceUnreachableStillWritesTheOemFile) {
  auto object = Writable();
  EXPECT_EQ(Set(object, HVFW_OEM_SMART_RECOMMENDATION, ATL::CComVariant(LONG{0})), HVERROR_SUCCESS);
  // Every push to the service now fails with E_FAIL, yet Apply still reports success and both the
  // OEM file and the runtime settings file hold the change.
  service().FailPushes(E_FAIL);
  // The runtime copy's save falls back to the runtime settings file, as every settings
  // save does when the service refuses it.
  EXPECT_EQ(api_test::Applied(object), HVERROR_SUCCESS);
  EXPECT_EQ(OemFile()->smartRecommendation, 0u);
  EXPECT_EQ(CPTXSettings(FALSE, PTX_SETTINGS_RUNTIME, TRUE).smartRecommendation, 0u);
}

}  // namespace
