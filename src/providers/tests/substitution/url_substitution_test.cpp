// The update-check address: registry paths, token replacement, query parameters, the size
// protocol and the volatile copy of the suite's values.
#include "providers/substitution/url_substitution.h"
#include "providers/tests/product_registry.h"

#include <gtest/gtest.h>
#include <ptxtest/machine_test.h>
#include <win32/text/utf.h>

#include <string>
#include <vector>

namespace {

using namespace product_test;
using providers::SubstitutionPair;

// One call under the size protocol: the answer, the size it left and the text written.
struct Sized {
  // Return code of the call.
  DWORD answer;
  // Size after the call. On ERROR_MORE_DATA it is the length needed, terminator included. On
  // success the cases show it is the final text's length plus one.
  DWORD size;
  // Text read back from the buffer. It stays empty unless the call succeeded.
  std::u16string text;
};

// Runs one size-protocol call against a buffer of the given capacity, prefilled with '#' so any
// write beyond the capacity is caught.
template <class Call>
Sized CallWithBuffer(DWORD capacity, Call call) {
  // With capacity + 1 elements, even a zero-capacity call has a guard element at index 0.
  std::vector<WCHAR> buffer(capacity + 1, u'#');  // one guard character past the capacity
  DWORD size = capacity;
  const DWORD answer = call(capacity == 0 ? buffer.data() : buffer.data(), &size);
  EXPECT_EQ(buffer[capacity], u'#') << "written past the buffer";
  // The buffer is read as a string only on success, when the callee has terminated it.
  return {answer, size, answer == ERROR_SUCCESS ? std::u16string(buffer.data()) : std::u16string()};
}

// Root names match in long or short form and in any letter case. A path with no recognised root,
// HKLMX included, is taken whole as a subkey of HKEY_LOCAL_MACHINE.
TEST(SplitRegistryPath, RootNamesInAnyCaseAndPlainSubkeysOfTheMachine) {
  struct Case {
    const char16_t* path;
    HKEY root;
    const char16_t* subKey;
  };
  const Case cases[] = {
      {u"HKEY_CURRENT_USER\\Software\\X", HKEY_CURRENT_USER, u"Software\\X"},
      {u"hkey_current_user\\Software\\X", HKEY_CURRENT_USER, u"Software\\X"},
      {u"HkCu\\A", HKEY_CURRENT_USER, u"A"},
      {u"HKCR\\CLSID\\{1}", HKEY_CLASSES_ROOT, u"CLSID\\{1}"},
      {u"HKEY_CLASSES_ROOT\\.txt", HKEY_CLASSES_ROOT, u".txt"},
      {u"HKCC\\System", HKEY_CURRENT_CONFIG, u"System"},
      {u"HKEY_CURRENT_CONFIG\\Software", HKEY_CURRENT_CONFIG, u"Software"},
      {u"HKLM\\SOFTWARE\\Halvex", HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex"},
      {u"HKEY_LOCAL_MACHINE\\SOFTWARE", HKEY_LOCAL_MACHINE, u"SOFTWARE"},
      {u"HKU\\.DEFAULT", HKEY_USERS, u".DEFAULT"},
      {u"HKEY_USERS\\S-1-5-18", HKEY_USERS, u"S-1-5-18"},
      {u"SOFTWARE\\Halvex\\PTX", HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex\\PTX"},
      {u"HKLMX\\SOFTWARE", HKEY_LOCAL_MACHINE, u"HKLMX\\SOFTWARE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.path));
    WCHAR subKey[providers::kMaxSubKeyChars] = {};
    HKEY root = nullptr;
    ASSERT_TRUE(providers::SplitRegistryPath(c.path, subKey, &root));
    EXPECT_EQ(root, c.root);
    EXPECT_EQ(std::u16string(subKey), c.subKey);
  }
  // kMaxSubKeyChars characters leave no room for the terminator in the subKey buffer, so this
  // subkey is one character too long.
  const std::u16string tooLong = u"HKLM\\" + std::u16string(providers::kMaxSubKeyChars, u'k');
  // Refused inputs: null, empty, a bare root, a root with nothing after its backslash, and a
  // single plain name with or without a trailing backslash.
  for (const char16_t* rejected : {static_cast<const char16_t*>(nullptr), u"", u"HKLM", u"HKLM\\", u"hkey_users\\",
                                   u"SOFTWARE", u"SOFTWARE\\", tooLong.c_str()}) {
    WCHAR subKey[providers::kMaxSubKeyChars] = {};
    HKEY root = nullptr;
    EXPECT_FALSE(providers::SplitRegistryPath(rejected, subKey, &root)) << (rejected ? Narrow(rejected) : "null");
  }
}

// Pairs are applied in turn over the whole text. A pair does not search its own replacements
// again, later pairs do see earlier output, and earlier pairs never see later output. Tokens match
// case-sensitively.
TEST(ReplaceTokens, EveryPairInTurnWithoutSearchingItsOwnReplacementsAgain) {
  struct Case {
    const char* name;
    std::u16string text;
    std::vector<SubstitutionPair> pairs;
    std::u16string expected;
  };
  const std::vector<Case> cases = {
      {"twice", u"%a%/%a%", {{u"%a%", u"x"}}, u"x/x"},
      {"value holding its own token", u"<%a%>", {{u"%a%", u"%a%%a%"}}, u"<%a%%a%>"},
      {"later pair sees the earlier's output", u"%a%", {{u"%a%", u"%b%"}, {u"%b%", u"y"}}, u"y"},
      {"earlier pair does not see the later's", u"%b%", {{u"%a%", u"x"}, {u"%b%", u"%a%"}}, u"%a%"},
      {"case counts", u"%A%%a%", {{u"%a%", u"x"}}, u"%A%x"},
      {"empty value", u"a%a%b", {{u"%a%", u""}}, u"ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A null buffer with size 0 succeeds and returns the needed size.
    DWORD size = 0;
    ASSERT_EQ(providers::ReplaceTokens(c.text.c_str(), c.pairs.data(), static_cast<DWORD>(c.pairs.size()), nullptr,
                                       &size),
              ERROR_SUCCESS);
    // The needed size is the result's length plus the terminator; for example, "x/x" needs 4.
    EXPECT_EQ(size, c.expected.size() + 1);
    // A buffer of exactly the needed size must be enough.
    const Sized exact = CallWithBuffer(size, [&](LPWSTR buffer, DWORD* s) {
      return providers::ReplaceTokens(c.text.c_str(), c.pairs.data(), static_cast<DWORD>(c.pairs.size()), buffer, s);
    });
    EXPECT_EQ(exact.answer, ERROR_SUCCESS);
    EXPECT_EQ(exact.text, c.expected);
  }
}

TEST(ReplaceTokens, BadArgumentsAndSmallBuffers) {
  const SubstitutionPair pair{u"%a%", u"xyz"};
  DWORD size = 10;
  WCHAR buffer[10] = {u'#', u'#'};
  // A null text is refused, but the buffer is emptied first because size says it has room.
  EXPECT_EQ(providers::ReplaceTokens(nullptr, &pair, 1, buffer, &size), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(buffer[0], 0);  // a buffer with room is emptied first
  EXPECT_EQ(providers::ReplaceTokens(u"%a%", nullptr, 1, buffer, &size), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(providers::ReplaceTokens(u"%a%", &pair, 1, buffer, nullptr), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // A buffer of size 0 is not written at all; the size needed comes back.
  const Sized none = CallWithBuffer(0, [&](LPWSTR b, DWORD* s) { return providers::ReplaceTokens(u"%a%", &pair, 1, b, s); });
  // "%a%" becomes "xyz": three characters plus the terminator make 4.
  EXPECT_EQ(none.answer, static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(none.size, 4u);
  // A capacity of 3 holds the text but not its terminator, so it is still too small.
  const Sized small = CallWithBuffer(3, [&](LPWSTR b, DWORD* s) { return providers::ReplaceTokens(u"%a%", &pair, 1, b, s); });
  EXPECT_EQ(small.answer, static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(small.size, 4u);
}

class Substitution : public ptxtest::MachineTest {};

// Only the short text value replaces its token. The kMaxValueChars value leaves no room for a
// terminator. The DWORD, the multi-string and the missing name all keep their tokens as written.
TEST_F(Substitution, OnlyStringValuesThatFitReplaceTheirTokens) {
  SetText(kProductValues, u"appcode", u"PTX");
  SetText(kProductValues, u"huge", std::u16string(providers::kMaxValueChars, u'h'));
  SetValue(kProductValues, u"number", REG_DWORD, {1, 0, 0, 0});
  SetValue(kProductValues, u"multi", REG_MULTI_SZ, ptxtest::Utf16Bytes(std::u16string(u"m\0\0", 3)));
  const std::u16string text = u"%appcode%|%huge%|%number%|%multi%|%missing%";
  const Sized result = CallWithBuffer(200, [&](LPWSTR b, DWORD* s) {
    return providers::SubstituteRegistryValues(kProductPath, text.c_str(), b, s);
  });
  EXPECT_EQ(result.answer, ERROR_SUCCESS);
  EXPECT_EQ(result.text, u"PTX|%huge%|%number%|%multi%|%missing%");

  DWORD size = 200;
  WCHAR buffer[200];
  // A key that does not exist is refused, and so is a path that is only a root.
  EXPECT_EQ(providers::SubstituteRegistryValues(u"HKLM\\SOFTWARE\\Absent", text.c_str(), buffer, &size),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(providers::SubstituteRegistryValues(u"HKLM", text.c_str(), buffer, &size),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // An existing key with no values returns the text unchanged.
  MakeKey(u"SOFTWARE\\Empty");
  const Sized unchanged = CallWithBuffer(200, [&](LPWSTR b, DWORD* s) {
    return providers::SubstituteRegistryValues(u"HKLM\\SOFTWARE\\Empty", text.c_str(), b, s);
  });
  EXPECT_EQ(unchanged.text, text);
}

// A value name of 518 characters under the product key fails the whole substitution, even though
// the text uses only %appcode%. The cases below show 517 is the longest name accepted.
TEST_F(Substitution, AValueNameTooLongForItsTokenFailsTheWholeSubstitution) {
  SetText(kProductValues, u"appcode", u"PTX");
  SetText(kProductValues, std::u16string(518, u'n'), u"x");
  DWORD size = 0;
  EXPECT_EQ(providers::SubstituteRegistryValues(kProductPath, u"%appcode%", nullptr, &size),
            static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));

  std::vector<providers::SubstitutionPair> pairs;
  // count goes in as the number of names to look at and comes back as the number of pairs loaded.
  DWORD count = 2;
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductValues, 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(providers::LoadSubstitutionPairs({u"appcode", std::u16string(517, u'n')}, pairs, key, &count, 0),
            ERROR_SUCCESS);
  EXPECT_EQ(count, 1u);  // the 517-character name fits but has no value
  count = 1;
  EXPECT_EQ(providers::LoadSubstitutionPairs({u"appcode", std::u16string(518, u'n')}, pairs, key, &count, 0),
            ERROR_SUCCESS);  // only the first name is looked at
  // After both calls there is one pair, so the second call's pairs replace the first's instead of
  // adding to them.
  ASSERT_EQ(pairs.size(), 1u);
  // Each token is the value name wrapped in percent signs.
  EXPECT_EQ(pairs[0].token, u"%appcode%");
  EXPECT_EQ(pairs[0].value, u"PTX");
  RegCloseKey(key);
}

// Each text parameter is added with '?' or '&', depending on whether the URL already has a query.
// A parameter is skipped when one of exactly that name is already there: lang=fr blocks lang, but
// xlang=fr does not. The 600-character value and the DWORD are left out.
TEST_F(Substitution, QueryParametersAreAppendedOnceEachAndLongOnesLeftOut) {
  SetText(kProductParams, u"affid", u"501");
  SetText(kProductParams, u"lang", u"de-de");
  SetText(kProductParams, u"long", std::u16string(600, u'v'));
  SetValue(kProductParams, u"number", REG_DWORD, {1, 0, 0, 0});
  struct Case {
    const char16_t* url;
    const char16_t* expected;
  };
  const Case cases[] = {
      {u"https://h/x.asp", u"https://h/x.asp?affid=501&lang=de-de"},
      {u"https://h/x.asp?a=1", u"https://h/x.asp?a=1&affid=501&lang=de-de"},
      {u"https://h/x.asp?lang=fr", u"https://h/x.asp?lang=fr&affid=501"},
      {u"https://h/x.asp?a=1&affid=7", u"https://h/x.asp?a=1&affid=7&lang=de-de"},
      {u"https://h/x.asp?xlang=fr", u"https://h/x.asp?xlang=fr&affid=501&lang=de-de"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.url));
    const Sized result = CallWithBuffer(300, [&](LPWSTR b, DWORD* s) {
      return providers::AppendQueryParams(kProductPath, c.url, b, s);
    });
    EXPECT_EQ(result.answer, ERROR_SUCCESS);
    EXPECT_EQ(result.text, c.expected);
  }
  // Without a parameters key, the URL comes back unchanged.
  const Sized without = CallWithBuffer(300, [&](LPWSTR b, DWORD* s) {
    return providers::AppendQueryParams(u"HKLM\\SOFTWARE\\Absent", u"https://h/", b, s);
  });
  EXPECT_EQ(without.text, u"https://h/");
  DWORD size = 0;
  // A root with an empty subkey is refused, and so is a null URL.
  EXPECT_EQ(providers::AppendQueryParams(u"HKLM\\", u"https://h/", nullptr, &size),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(providers::AppendQueryParams(kProductPath, nullptr, nullptr, &size),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

class UpdateCheckUrl : public ptxtest::MachineTest {
 protected:
  // Each test starts from the laid suite and product values.
  UpdateCheckUrl() { LaySubstitutionValues(); }
  // Restarting drops the suite's volatile copy, so the next test reads the registry afresh.
  ~UpdateCheckUrl() override { plat::SimulateMachineRestart(); }

  static Sized Url(DWORD capacity, const char16_t* product = kProductPath) {
    return CallWithBuffer(capacity, [&](LPWSTR b, DWORD* s) { return providers::GetUpdateCheckUrl(product, b, s); });
  }
  // A null buffer with size 0 answers ERROR_SUCCESS and the needed size, not ERROR_MORE_DATA.
  static DWORD SizeNeeded(const char16_t* product = kProductPath) {
    DWORD size = 0;
    EXPECT_EQ(providers::GetUpdateCheckUrl(product, nullptr, &size), ERROR_SUCCESS);
    return size;
  }

  static constexpr char16_t kExpected[] =
      u"https://updates.halvex.example/apps/PTX/en-us/18.8/chkupd.asp?affid=501&lang=en-us";
};

TEST_F(UpdateCheckUrl, TheTemplateFilledFromSuiteAndProductWithTheSuitesParametersFirst) {
  // The suite's parameters are added first, so the product's lang is skipped and only src is
  // appended.
  SetText(kProductParams, u"lang", u"de-de");  // the suite's lang parameter is there already
  SetText(kProductParams, u"src", u"ptx");
  const std::u16string expected = std::u16string(kExpected) + u"&src=ptx";
  // The suite stage's text, which passes through the buffer first, is the longer here.
  const std::u16string suiteStage =
      u"https://updates.halvex.example/apps/%appcode%/en-us/%version2%/chkupd.asp?affid=501&lang=en-us";
  // The needed size is the larger of the two stages' texts. Here that is the suite stage, whose
  // unreplaced %appcode% and %version2% make it longer than the final text.
  const DWORD needed = SizeNeeded();
  EXPECT_EQ(needed, suiteStage.size() + 1);
  const Sized exact = Url(needed);
  EXPECT_EQ(exact.answer, ERROR_SUCCESS);
  EXPECT_EQ(Narrow(exact.text), Narrow(expected));
  // On success, size reports the final text plus its terminator, which is less than the needed
  // size the caller was told.
  EXPECT_EQ(exact.size, expected.size() + 1);
  // One less than needed fails, and size comes back as the needed size again.
  const Sized smaller = Url(needed - 1);
  EXPECT_EQ(smaller.answer, static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(smaller.size, needed);

  // With the product's text the longer one, the size it needs is the final text's.
  SetText(kProductParams, u"src", u"ptx-personal-firewall");
  const std::u16string longer = std::u16string(kExpected) + u"&src=ptx-personal-firewall";
  // With src this long, the final text outgrows the suite stage and sets the needed size.
  const DWORD longerNeeded = SizeNeeded();
  EXPECT_EQ(longerNeeded, longer.size() + 1);
  EXPECT_EQ(Narrow(Url(longerNeeded).text), Narrow(longer));
  EXPECT_EQ(Url(longerNeeded - 1).answer, static_cast<DWORD>(ERROR_MORE_DATA));
}

// The first call fixes the suite's domain and affid. Later registry changes are ignored until a
// simulated restart, after which both new values appear.
TEST_F(UpdateCheckUrl, TheSuitesValuesAreKeptUntilTheMachineRestarts) {
  ASSERT_EQ(Narrow(Url(200).text), Narrow(kExpected));
  SetText(kSuiteValues, u"domain", u"other.example");
  SetText(kSuiteParams, u"affid", u"777");
  EXPECT_EQ(Narrow(Url(200).text), Narrow(kExpected));
  plat::SimulateMachineRestart();
  EXPECT_EQ(Narrow(Url(200).text), "https://other.example/apps/PTX/en-us/18.8/chkupd.asp?affid=777&lang=en-us");
}

TEST_F(UpdateCheckUrl, FailuresAnswerTheirErrorsAndLeaveTheBufferAlone) {
  DWORD size = 0;
  // A null size is refused whatever the buffer.
  EXPECT_EQ(providers::GetUpdateCheckUrl(kProductPath, nullptr, nullptr), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // A product key that does not exist fails the product stage.
  const Sized absent = Url(200, u"HKLM\\SOFTWARE\\Halvex\\Other\\AppInfo\\Substitute");
  EXPECT_EQ(absent.answer, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(providers::GetUpdateCheckUrl(nullptr, nullptr, &size), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The suite's own key as the product's: substituted once, with its own parameters.
  const Sized suite = Url(200, u"hklm\\software\\halvex\\vesc\\appinfo\\substitute");
  EXPECT_EQ(suite.answer, ERROR_SUCCESS);
  EXPECT_EQ(Narrow(suite.text), "https://updates.halvex.example/apps/%appcode%/en-us/%version2%/chkupd.asp?affid=501&lang=en-us");
  // Without the maker's key nothing is substituted.
  ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Halvex"), ERROR_SUCCESS);
  // With the whole tree gone, even the default product path fails, now with ERROR_FILE_NOT_FOUND
  // rather than ERROR_INVALID_PARAMETER.
  EXPECT_EQ(Url(200).answer, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
