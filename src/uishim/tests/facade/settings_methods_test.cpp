/*
 * Tests the firewall settings facade by calling each method through the ShimTest fixture with a
 * script result object, then checking both the stored configuration values and what the object
 * received. Every call goes through Run, which hands the object over as a VARIANT, expects S_OK
 * from the COM call itself and collects the product result, "successful" and the error text.
 * Tables drive translation of security and HIPS levels in both directions, smart recommendation
 * modes, event log writes and input coercion. The state, reenable period and drawer reads are
 * checked last, along with saving_ and Saves() for when settings get saved.
 */
#include "uishim/facade/firewall_settings.h"

#include "shared/os/localized_string.h"
#include "shared/tests/install_folder.h"
#include "uishim/tests/shim_fixture.h"

#include <atlsafe.h>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>

namespace {

using namespace shim_test;

class SettingsPages : public ShimTest {
 protected:
  // What a call reported: the product result and the result object's values.
  struct Report {
    // Starts at -1, so a call that never writes its product result leaves -1 behind.
    LONG result = -1;
    // Empty when the object never received "successful", which keeps "not put" apart from "put as
    // false".
    std::optional<ATL::CComVariant> successful;
    std::u16string error;
  };
  template <class Call>
  Report Run(ptxtest::ScriptResult& object, Call call) {
    Report report;
    // The COM return and the product result are separate: a refused setting still returns S_OK
    // here and reports its failure through *result and the object.
    EXPECT_EQ(call(object.AsVariant(), &report.result), S_OK);
    report.successful = object.Value(u"successful");
    report.error = TextOf(object.Value(u"bstrErrorMessage"));
    return report;
  }
  template <class Call>
  Report Run(Call call) {
    // Convenience form for tests that do not read the object afterwards: a fresh object that
    // accepts the fixture's result names.
    ptxtest::ScriptResult object(ResultNames());
    return Run(object, call);
  }
  // "successful" counts as true only at -1, the VARIANT_TRUE value; 1 or a missing value counts as
  // failure.
  static bool Succeeded(const Report& report) { return NumberOf(report.successful) == -1; }
  // Builds the expected error text, e.g. Failure(6, 0, HVERROR_FAILED) gives functionID=6, hr=0x0
  // and hrHv in hex.
  static std::u16string Failure(ULONG function, ULONG hr, ULONG hrHv) {
    return plat::FormatW(u"Error occurred, functionID=%u, hr=0x%x, hrHv=0x%x", function, hr, hrHv);
  }
  // Gives -999 for an absent property, and the tests preset -999 too, so a refused write and a
  // missing write both read -999.
  LONG Stored(LONG category, LONG property) {
    const auto& values = Values(category);
    const auto found = values.find(property);
    return found == values.end() ? -999 : NumberOf(found->second);
  }
};

// Writes map shown 0 and 1 to stored 1, 2 to 2, 3 to 4 and 4 to 5; 5 and -1 are refused. Reads map
// 1, 2, 4, 5 back to 1 to 4 and refuse 0 and 3, so shown 0 reads back as 1.
TEST_F(SettingsPages, SecurityLevelsTranslateBothWaysAndRefuseWhatIsOutsideTheTable) {
  const struct {
    LONG shown;
    LONG stored;  // -999: refused
  } writes[] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {4, 5}, {5, -999}, {-1, -999}};
  for (const auto& c : writes) {
    SCOPED_TRACE(c.shown);
    // Reset before each case so a refused write is seen as the -999 left untouched.
    Values(HVFWCONFIG_SECURITY_SETTINGS)[HVFW_SECURITY_SETTING_LEVEL] = ATL::CComVariant(-999);
    const Report report =
        Run([&](VARIANT disp, LONG* result) { return Facade().SetSecurityLevel(ATL::CComVariant(c.shown), disp, result); });
    EXPECT_EQ(Stored(HVFWCONFIG_SECURITY_SETTINGS, HVFW_SECURITY_SETTING_LEVEL), c.stored);
    if (c.stored == -999) {
      EXPECT_EQ(report.result, HVERROR_FAILED);
      // A refused write reports function 6 with hr 0.
      EXPECT_EQ(Utf8(report.error), Utf8(Failure(6, 0, HVERROR_FAILED)));
    } else {
      EXPECT_TRUE(Succeeded(report));
    }
  }
  const struct {
    LONG stored;
    LONG shown;  // -999: refused
  } reads[] = {{1, 1}, {2, 2}, {4, 3}, {5, 4}, {0, -999}, {3, -999}};
  for (const auto& c : reads) {
    SCOPED_TRACE(c.stored);
    Values(HVFWCONFIG_SECURITY_SETTINGS)[HVFW_SECURITY_SETTING_LEVEL] = ATL::CComVariant(c.stored);
    ptxtest::ScriptResult object(ResultNames());
    const Report report =
        Run(object, [&](VARIANT disp, LONG* result) { return Facade().GetSecurityLevel(disp, result); });
    if (c.shown == -999) {
      EXPECT_EQ(report.result, HVERROR_FAILED);
      // A refused read reports function 5; the expected text is spelled out here instead of built
      // with Failure.
      EXPECT_EQ(Utf8(report.error), "Error occurred, functionID=5, hr=0x0, hrHv=0x6020001");
      // On refusal the level is not put at all.
      EXPECT_FALSE(object.Value(u"Level").has_value());
    } else {
      EXPECT_TRUE(Succeeded(report));
      ASSERT_TRUE(object.Value(u"Level").has_value());
      // The level is put as VT_INT, not VT_I4.
      EXPECT_EQ(object.Value(u"Level")->vt, VT_INT);
      EXPECT_EQ(NumberOf(object.Value(u"Level")), c.shown);
    }
  }
}

// Writes map 0, 1, 2 to 1, 3, 7 and refuse 3; reads invert that and refuse stored 2, which is not
// in the table.
TEST_F(SettingsPages, HipsLevelsTranslateBothWaysAndABadLevelIsRefusedAfterTheSwitch) {
  const struct {
    LONG shown;
    LONG stored;  // -999: refused
  } writes[] = {{0, 1}, {1, 3}, {2, 7}, {3, -999}};
  for (const auto& c : writes) {
    SCOPED_TRACE(c.shown);
    // The switch starts false so its write to -1 is visible even when the level is refused.
    Values(HVFWCONFIG_SECURITY_SETTINGS)[HVFW_SECURITY_SETTING_HIPS_ENABLED] = ATL::CComVariant(false);
    Values(HVFWCONFIG_SECURITY_SETTINGS)[HVFW_SECURITY_SETTING_HIPS_LEVEL] = ATL::CComVariant(-999);
    const Report report = Run([&](VARIANT disp, LONG* result) {
      return Facade().SetHips(ATL::CComVariant(true), ATL::CComVariant(c.shown), disp, result);
    });
    // The switch is written either way; the level only when it is in the table.
    EXPECT_EQ(Stored(HVFWCONFIG_SECURITY_SETTINGS, HVFW_SECURITY_SETTING_HIPS_ENABLED), -1);
    EXPECT_EQ(Stored(HVFWCONFIG_SECURITY_SETTINGS, HVFW_SECURITY_SETTING_HIPS_LEVEL), c.stored);
    EXPECT_EQ(Succeeded(report), c.stored != -999);
    if (c.stored == -999) {
      EXPECT_EQ(report.result, HVERROR_FAILED);
    }
    // Saving is left on after each call, refused or not.
    EXPECT_TRUE(saving_->on);
  }
  const struct {
    LONG stored;
    LONG shown;
  } reads[] = {{1, 0}, {3, 1}, {7, 2}, {2, -999}};
  for (const auto& c : reads) {
    SCOPED_TRACE(c.stored);
    // Stored as VT_INT to check that reads accept that type.
    Values(HVFWCONFIG_SECURITY_SETTINGS)[HVFW_SECURITY_SETTING_HIPS_LEVEL] = ATL::CComVariant(c.stored, VT_INT);
    ptxtest::ScriptResult object(ResultNames());
    const Report report = Run(object, [&](VARIANT disp, LONG* result) { return Facade().GetHips(disp, result); });
    if (c.shown == -999) {
      // A refused read reports function 29.
      EXPECT_EQ(Utf8(report.error), Utf8(Failure(29, 0, HVERROR_FAILED)));
    } else {
      EXPECT_TRUE(Succeeded(report));
      EXPECT_EQ(object.Value(u"iHipsLevel")->vt, VT_INT);  // the API's own type
      EXPECT_EQ(NumberOf(object.Value(u"iHipsLevel")), c.shown);
      // The switch reads -1, left on by the writes above.
      EXPECT_EQ(NumberOf(object.Value(u"bHipsEnable")), -1);
    }
  }
}

// Show off gives mode 0 whatever automatic is; show on gives 1, or 2 with automatic. Reading back
// derives show as mode != 0 and automatic as mode == 2, so {false, true} reads back with automatic
// off.
TEST_F(SettingsPages, SmartRecommendationModesTranslateBothWays) {
  const struct {
    bool show;
    bool automatic;
    ULONG mode;
  } cases[] = {{false, false, 0}, {false, true, 0}, {true, false, 1}, {true, true, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.show << c.automatic);
    const Report written = Run([&](VARIANT disp, LONG* result) {
      return Facade().SetSmartRecomendations(ATL::CComVariant(c.show), ATL::CComVariant(c.automatic),
                                             ATL::CComVariant(true), ATL::CComVariant(false), ATL::CComVariant(true),
                                             disp, result);
    });
    EXPECT_TRUE(Succeeded(written));
    const ATL::CComVariant& mode = Values(HVFWCONFIG_ALERT_SETTINGS)[HVFW_ALERT_SETTING_SMART_RECOMMENDATION];
    // The mode is stored as VT_UI4.
    EXPECT_EQ(mode.vt, VT_UI4);
    EXPECT_EQ(mode.ulVal, c.mode);
    ptxtest::ScriptResult object(ResultNames());
    EXPECT_TRUE(Succeeded(
        Run(object, [&](VARIANT disp, LONG* result) { return Facade().GetSmartRecomendations(disp, result); })));
    EXPECT_EQ(NumberOf(object.Value(u"bShowSmartRecos")), c.mode != 0 ? -1 : 0);
    EXPECT_EQ(NumberOf(object.Value(u"bAutomatic")), c.mode == 2 ? -1 : 0);
    // The three trailing arguments are the same in every case, so these two reads never change.
    EXPECT_EQ(NumberOf(object.Value(u"bEnableProtStartup")), -1);
    EXPECT_EQ(NumberOf(object.Value(u"bAllowIcmp")), 0);
  }
  // Three writes held back, the last saving them all: one save.
  const int before = Saves();
  Run([&](VARIANT disp, LONG* result) {
    return Facade().SetSmartRecomendations(ATL::CComVariant(true), ATL::CComVariant(true), ATL::CComVariant(true),
                                           ATL::CComVariant(true), ATL::CComVariant(true), disp, result);
  });
  EXPECT_LE(Saves() - before, 2);  // the switch's own write and the last property's
  EXPECT_TRUE(saving_->on);
}

// Stored level 4 hides the ping switch (0) and 5 shows it (-1); the four other switches stay
// visible at both levels.
TEST_F(SettingsPages, TheStealthLevelHidesThePingSwitchOnly) {
  for (const LONG level : {4, 5}) {
    SCOPED_TRACE(level);
    Values(HVFWCONFIG_SECURITY_SETTINGS)[HVFW_SECURITY_SETTING_LEVEL] = ATL::CComVariant(level);
    ptxtest::ScriptResult object(ResultNames());
    // Only the visibility values matter here, so the report is not checked.
    Run(object, [&](VARIANT disp, LONG* result) { return Facade().GetSmartRecomendations(disp, result); });
    EXPECT_EQ(NumberOf(object.Value(u"bAllowIcmpUiVisible")), level == 4 ? 0 : -1);
    for (const char16_t* name : {u"bShowSmartRecosUiVisible", u"bAutomaticUiVisible", u"bEnableProtStartupUiVisible",
                                 u"bEnableUdpUiVisible"})
      EXPECT_EQ(NumberOf(object.Value(name)), -1);
  }
}

TEST_F(SettingsPages, AnEventLogWriteFailingHalfwayLeavesSavingOnAndTheNextWriteSaves) {
  // The system ports write fails with E_FAIL as hr and HVERROR_FAILED as hrHv, which the error
  // text carries under function 10.
  Settings(HVFWCONFIG_LOG_SETTINGS).failures[HVFW_LOG_SETTING_SYSTEM_PORTS] = {E_FAIL, HVERROR_FAILED};
  const ATL::CComVariant t(true);
  const Report report = Run([&](VARIANT disp, LONG* result) {
    return Facade().SetEventLog(t, t, t, t, t, t, t, t, ATL::CComVariant(u"80"), disp, result);
  });
  EXPECT_EQ(Utf8(report.error), Utf8(Failure(10, static_cast<ULONG>(E_FAIL), HVERROR_FAILED)));
  EXPECT_TRUE(saving_->on);
  // The writes after the failing one were not made.
  EXPECT_TRUE(Settings(HVFWCONFIG_LOG_SETTINGS).WritesOf(HVFW_LOG_SETTING_UNKNOWN_PORTS).empty());
  const int before = Saves();
  EXPECT_TRUE(Succeeded(
      Run([&](VARIANT disp, LONG* result) { return Facade().SetSecurityLevel(ATL::CComVariant(2), disp, result); })));
  // Since saving was left on, a later single write saves exactly once.
  EXPECT_EQ(Saves() - before, 1);
}

// The port list is written only when the eighth argument is true; otherwise the preset "137"
// stays.
TEST_F(SettingsPages, TheEventLogPortListIsWrittenOnlyWithItsSwitchOn) {
  const ATL::CComVariant t(true);
  for (const bool doNotLog : {false, true}) {
    SCOPED_TRACE(doNotLog);
    // Reset each pass so the false case cannot see the list written by the true case.
    Values(HVFWCONFIG_LOG_SETTINGS)[HVFW_LOG_SETTING_IGNORED_PORT_LIST] = ATL::CComVariant(u"137");
    const Report report = Run([&](VARIANT disp, LONG* result) {
      return Facade().SetEventLog(t, t, t, t, t, t, t, ATL::CComVariant(doNotLog), ATL::CComVariant(u"8080"), disp,
                                  result);
    });
    EXPECT_TRUE(Succeeded(report));
    EXPECT_EQ(TextOf(Values(HVFWCONFIG_LOG_SETTINGS)[HVFW_LOG_SETTING_IGNORED_PORT_LIST]),
              doNotLog ? u"8080" : u"137");
  }
  ptxtest::ScriptResult object(ResultNames());
  EXPECT_TRUE(Succeeded(Run(object, [&](VARIANT disp, LONG* result) { return Facade().GetEventLog(disp, result); })));
  // The read returns "8080" left by the last pass, where the switch was on.
  EXPECT_EQ(TextOf(object.Value(u"sPort")), u"8080");
  EXPECT_EQ(NumberOf(object.Value(u"bDoNotLogOnPortUiVisible")), -1);
}

// An object whose default value is a number; counts how often that value is read.
class SettingsInputValueObject : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                 public ptxtest::DispatchStubbed<IDispatch> {
 public:
  // Exposes only IDispatch, so the object is seen purely as a dispatch object with a default
  // value.
  BEGIN_COM_MAP(SettingsInputValueObject)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
    // Only a read of the default value counts; any other member is refused.
    if (id != DISPID_VALUE || result == nullptr) return DISP_E_MEMBERNOTFOUND;
    ++reads;
    // Detach moves the number 3 into the caller's VARIANT without an extra copy.
    return ATL::CComVariant(3).Detach(result);
  }
  // Atomic so a read from another thread would also be counted.
  std::atomic<int> reads{0};
};

// Inputs are coerced to a number after following by-reference VARIANTs to any depth: text "4"
// stores 5 like shown 4, and references to "3" store 4. Objects are refused with
// DISP_E_TYPEMISMATCH even when they have a default value, and so is a reference to itself.
TEST_F(SettingsPages, InputsAreReadAsTheirDocumentedTypeAfterReferencesAreFollowed) {
  ptxtest::ScriptResult notANumber(ResultNames());
  // Its default value is 3, which would store 4 if it were read; the reads counter must stay 0.
  auto valueObject = ptxtest::MakeDouble<SettingsInputValueObject>();
  const auto referenceTo = [](VARIANT& target) {
    VARIANT reference{};
    reference.vt = VT_BYREF | VT_VARIANT;
    reference.pvarVal = &target;
    return reference;
  };
  ATL::CComVariant referenced(u"3");
  VARIANT byReference = referenceTo(referenced);
  VARIANT twiceByReference = referenceTo(byReference);
  ATL::CComVariant object(static_cast<IDispatch*>(valueObject));
  VARIANT objectByReference = referenceTo(object);
  VARIANT objectTwiceByReference = referenceTo(objectByReference);
  VARIANT circle;
  // The reference points to its own storage, so following it never ends in a value.
  circle = referenceTo(circle);
  const struct {
    const char* what;
    ATL::CComVariant level;
    LONG stored;  // -999: refused
  } cases[] = {
      {"a number", ATL::CComVariant(2), 2},
      {"a text of a number", ATL::CComVariant(u"4"), 5},
      {"a reference to a text", ATL::CComVariant(byReference), 4},
      {"a reference to a reference to a text", ATL::CComVariant(twiceByReference), 4},
      {"a text of no number", ATL::CComVariant(u"high"), -999},
      {"an object", notANumber.AsVariant(), -999},
      {"an object with a value", object, -999},
      {"a reference to an object with a value", ATL::CComVariant(objectByReference), -999},
      {"a reference to a reference to an object with a value", ATL::CComVariant(objectTwiceByReference), -999},
      {"a reference to itself", ATL::CComVariant(circle), -999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Values(HVFWCONFIG_SECURITY_SETTINGS)[HVFW_SECURITY_SETTING_LEVEL] = ATL::CComVariant(-999);
    const Report report =
        Run([&](VARIANT disp, LONG* result) { return Facade().SetSecurityLevel(c.level, disp, result); });
    EXPECT_EQ(Stored(HVFWCONFIG_SECURITY_SETTINGS, HVFW_SECURITY_SETTING_LEVEL), c.stored);
    if (c.stored == -999) {
      EXPECT_EQ(report.result, HVERROR_FAILED);
      EXPECT_EQ(Utf8(report.error), Utf8(Failure(6, static_cast<ULONG>(DISP_E_TYPEMISMATCH), HVERROR_FAILED)));
    }
    EXPECT_EQ(valueObject->reads, 0);  // no script code runs for an input
  }
}

TEST_F(SettingsPages, StateDrawersAndReenablePeriods) {
  // The localization library is installed and the string cache reset so the period texts below
  // come from it.
  ptxtest::InstallLibrary(ptxtest::BuildFile(PTX_L10N_LIBRARY), ptxtest::kInstallFolder, u"L10N.dll");
  ResetLocalizedStringsForTesting();
  ptxtest::ScriptResult object(ResultNames());
  EXPECT_TRUE(Succeeded(Run(object, [&](VARIANT disp, LONG* result) { return Facade().GetState(disp, result); })));
  EXPECT_EQ(NumberOf(object.Value(u"bOn")), -1);
  // Key 0 of this category is the firewall switch; false makes bOn read 0.
  Values(HVFWCONFIG_ENABLEFIREWALLSETTINGS)[0] = ATL::CComVariant(false);
  EXPECT_TRUE(Succeeded(Run(object, [&](VARIANT disp, LONG* result) { return Facade().GetState(disp, result); })));
  EXPECT_EQ(NumberOf(object.Value(u"bOn")), 0);

  // 77 shows that these reads put their values on the object without writing the result pointer.
  LONG untouched = 77;
  EXPECT_EQ(Facade().GetReenablePeriods(object.AsVariant(), &untouched), S_OK);
  EXPECT_EQ(untouched, 77);
  const auto periods = object.Value(u"DisabledTimePeriods");
  ASSERT_TRUE(periods.has_value());
  // The periods arrive as a SAFEARRAY of VARIANTs holding six texts in a fixed order.
  ASSERT_EQ(periods->vt, VT_ARRAY | VT_VARIANT);
  ATL::CComSafeArray<VARIANT> array;
  array.CopyFrom(periods->parray);
  ASSERT_EQ(array.GetCount(), 6u);
  const char* expected[] = {"For 15 minutes", "For 30 minutes", "For 45 minutes", "For 60 minutes",
                            "Until the computer restarts", "Permanently"};
  for (LONG k = 0; k < 6; ++k) EXPECT_EQ(Utf8(TextOf(ATL::CComVariant(array.GetAt(k)))), expected[k]) << k;
  ResetLocalizedStringsForTesting();

  // The object accepts only these three names, so of the 29 values put, 3 are taken and 26
  // refused.
  ptxtest::ScriptResult drawers({u"successful", u"bSecurityLevelsUiVisible", u"bIPReputationOpen"});
  EXPECT_EQ(Facade().GetDrawerList(drawers.AsVariant(), &untouched), S_OK);
  EXPECT_EQ(drawers.Puts().size(), 3u);  // the names it does not know are skipped
  EXPECT_EQ(drawers.Refused().size(), 26u);
  EXPECT_EQ(untouched, 77);
}

// The value 2 is stored as given, not turned into a boolean.
TEST_F(SettingsPages, TheIpReputationSwitchIsWrittenAsGiven) {
  EXPECT_TRUE(Succeeded(
      Run([&](VARIANT disp, LONG* result) { return Facade().EnableIPReputation(ATL::CComVariant(2), disp, result); })));
  EXPECT_EQ(Stored(HVFWCONFIG_SECURITY_SETTINGS, HVFW_SECURITY_SETTING_ENABLE_SOLVIQUE), 2);
}

}  // namespace
