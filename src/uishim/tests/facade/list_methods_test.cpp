/*
 * Tests the list methods of the firewall settings object: adding, editing and removing address
 * rules, program rules, system-service rules with their port lists, intrusion detection rows and
 * reputation rows. Before any row can be named, a list must be fetched through the same object
 * with Fetched; that fetch numbers the rows in the object's own cache, and later calls use those
 * numbers. Each call fills a script result object, which Run reads back into a Report. On failure
 * the result carries an error text built from a function id, the HRESULT and the product result.
 * The tests check both what the list doubles recorded and what each object's cache holds
 * afterwards.
 */
#include "uishim/facade/firewall_settings.h"

#include "shared/tests/logging/log_capture.h"
#include "uishim/facade/id_list.h"
#include "uishim/facade/port_list.h"
#include "uishim/tests/shim_fixture.h"

#include <gtest/gtest.h>
#include <ptxtest/variant_array.h>

#include <functional>
#include <optional>

namespace {

using namespace shim_test;
using uishim::PortRange;

class ListRows : public ShimTest {
 protected:
  // Collects what one call reported: the product result, the "successful" flag, the error text and
  // a row id.
  struct Report {
    LONG result = -1;
    bool succeeded = false;
    std::string error;
    // -999 is the field's default; Run overwrites it with the value read from the result object.
    LONG id = -999;  // "IPId" or "SytemServiceID"
  };
  template <class Call>
  Report Run(Call call) {
    ptxtest::ScriptResult object(ResultNames());
    Report report;
    EXPECT_EQ(call(object.AsVariant(), &report.result), S_OK);
    // The result object marks success with -1, the number of VARIANT_TRUE.
    report.succeeded = NumberOf(object.Value(u"successful")) == -1;
    report.error = Utf8(TextOf(object.Value(u"bstrErrorMessage")));
    report.id = NumberOf(object.Value(u"IPId"));
    // When "IPId" reads -999, "SytemServiceID" is read instead, so one Report serves both address
    // and service calls.
    if (report.id == -999) report.id = NumberOf(object.Value(u"SytemServiceID"));
    return report;
  }
  // Builds the expected error text; for example, Failure(16, 0, 2) gives "Error occurred,
  // functionID=16, hr=0x0, hrHv=0x2".
  static std::string Failure(ULONG function, ULONG hr, ULONG hrHv) {
    return Utf8(plat::FormatW(u"Error occurred, functionID=%u, hr=0x%x, hrHv=0x%x", function, hr, hrHv));
  }

  // Adds an address rule with fixed note and trailing arguments, so each case varies only the type
  // and the two addresses.
  Report AddAddress(CFirewallSettings& facade, LONG type, const char16_t* first, const char16_t* last) {
    return Run([&](VARIANT disp, LONG* result) {
      return facade.AddIPAddress(ATL::CComVariant(u"note"), ATL::CComVariant(type), ATL::CComVariant(first),
                                 ATL::CComVariant(last), ATL::CComVariant(1), ATL::CComVariant(-1), disp, result);
    });
  }

  // A system-service rule in the list, its four port lists holding `ports` each.
  ATL::CComPtr<ATL::CComObject<CategoryDouble>> AddServiceRule(const std::vector<PortRange>& ports) {
    // Properties 5 to 8 are the rule's four port lists; each gets its own collection double filled
    // with `ports`.
    std::map<LONG, ATL::CComVariant> values = {{HVFW_SYSSERVICE_NAME, ATL::CComVariant(u"Web")},
                                               {HVFW_SYSSERVICE_ENABLED, ATL::CComVariant(true)}};
    for (const LONG property : {5, 6, 7, 8}) {
      Collection list = ptxtest::MakeDouble<CollectionDouble>();
      for (const PortRange& range : ports)
        list->AddNew({{HVFW_SYSPORT_FIRST, ATL::CComVariant(range.first)}, {HVFW_SYSPORT_LAST, ATL::CComVariant(range.last)}});
      // Erasing before emplacing is needed because std::map::emplace keeps an existing entry,
      // which would leave a previous rule's list in place.
      portLists_.erase(property);
      portLists_.emplace(property, list);
      values[property] = ATL::CComVariant(static_cast<IDispatch*>(list));
    }
    return List(HVFWCONFIG_SYSTEM_SERVICES).AddNew(values);
  }
  // Reads one port list double back into ranges, so tests can compare what an edit left behind.
  std::vector<PortRange> Ports(LONG property) {
    std::vector<PortRange> ranges;
    for (auto& item : portLists_.at(property)->items)
      ranges.push_back({NumberOf(item->values[HVFW_SYSPORT_FIRST]), NumberOf(item->values[HVFW_SYSPORT_LAST])});
    return ranges;
  }
  // Edits a service rule with fixed values except the TCP local ports: UDP local is "53" and both
  // remote lists are "80".
  Report EditService(ULONG id, const char16_t* tcpLocal) {
    return Run([&](VARIANT disp, LONG* result) {
      return Facade().EditSystemService(ATL::CComVariant(static_cast<LONG>(id)), ATL::CComVariant(u"Mail"),
                                        ATL::CComVariant(true), ATL::CComVariant(u"Net"), ATL::CComVariant(tcpLocal),
                                        ATL::CComVariant(u"53"), ATL::CComVariant(u"80"), ATL::CComVariant(u"80"),
                                        ATL::CComVariant(u"notes"), ATL::CComVariant(0), ATL::CComVariant(false),
                                        disp, result);
    });
  }

  // Each port list double is kept by property, so tests can spoil it beforehand or inspect it
  // afterwards.
  std::map<LONG, Collection> portLists_;
};

// Result codes in the table: 2 for an address form refused, 4 for a range that does not go upwards
// (equal ends included), 3 for an unreadable last address. A single IPv4 address ignores `last`
// and is stored at both ends, while an IPv6 address without a prefix gets /128 added, for example
// fe80::2 becoming fe80::2/128.
TEST_F(ListRows, AddressRulesAreCheckedBeforeTheyAreMade) {
  const struct {
    const char* what;
    LONG type;
    const char16_t* first;
    const char16_t* last;
    LONG code;
    const char16_t* storedFirst;
    const char16_t* storedLast;
  } cases[] = {
      {"one IPv4 address", 0, u"10.0.0.1", u"whatever", 0, u"10.0.0.1", u"10.0.0.1"},
      {"an IPv4 address with a prefix", 0, u"192.168.1.0/24", u"", 2, nullptr, nullptr},
      {"an IPv4 address of two parts", 0, u"10.1", u"", 2, nullptr, nullptr},
      {"an IPv6 prefix", 0, u"fe80::1/64", u"", 0, u"fe80::1/64", u"fe80::1/64"},
      {"an IPv6 address", 0, u"fe80::2", u"", 0, u"fe80::2/128", u"fe80::2/128"},
      {"a prefix of 0", 0, u"fe80::1/0", u"", 2, nullptr, nullptr},
      {"a prefix above 128", 0, u"fe80::1/129", u"", 2, nullptr, nullptr},
      {"an empty prefix", 0, u"fe80::1/", u"", 2, nullptr, nullptr},
      {"a zone", 0, u"10.0.0.1%3", u"", 2, nullptr, nullptr},
      {"a host name", 0, u"localhost", u"", 2, nullptr, nullptr},
      {"a range", 1, u"10.0.0.1", u"10.0.0.9", 0, u"10.0.0.1", u"10.0.0.9"},
      {"a range downwards", 1, u"10.0.0.9", u"10.0.0.1", 4, nullptr, nullptr},
      {"a range of one address", 1, u"10.0.0.1", u"10.0.0.1", 4, nullptr, nullptr},
      {"a range from IPv6", 1, u"fe80::1", u"10.0.0.1", 2, nullptr, nullptr},
      {"a range to nothing", 1, u"10.0.0.1", u"x", 3, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new object per case keeps earlier successful adds from being reported as duplicates.
    auto facade = MakeFacade();
    Fetched(*facade, ShimList::IPAddresses, HVFWCONFIG_IP_RULES);
    const std::size_t before = List(HVFWCONFIG_IP_RULES).Size();
    const Report report = AddAddress(*facade, c.type, c.first, c.last);
    EXPECT_EQ(report.succeeded, c.code == 0);
    if (c.code != 0) {
      EXPECT_EQ(report.result, c.code);
      // Every refusal is reported under function id 16 with hr 0 and the code as product result,
      // and the list size stays the same.
      EXPECT_EQ(report.error, Failure(16, 0, static_cast<ULONG>(c.code)));
      EXPECT_EQ(List(HVFWCONFIG_IP_RULES).Size(), before);
      continue;
    }
    ASSERT_EQ(List(HVFWCONFIG_IP_RULES).Size(), before + 1);
    auto& made = *List(HVFWCONFIG_IP_RULES).items.back();
    EXPECT_EQ(TextOf(made.values[HVFW_IPRULE_FROM]), c.storedFirst);
    EXPECT_EQ(TextOf(made.values[HVFW_IPRULE_TO]), c.storedLast);
    EXPECT_EQ(made.values[HVFW_IPRULE_EXPIRATION].vt, VT_DATE);
    // New address rules are given an expiration of VT_DATE -1.0.
    EXPECT_EQ(made.values[HVFW_IPRULE_EXPIRATION].date, -1.0);
    // The reported id is the one the object's cache assigned last.
    EXPECT_EQ(report.id, static_cast<LONG>(facade->Cache(ShimList::IPAddresses).LastId()));
  }
}

// Both objects fetch before any add, so only `first` has the new rule in its cache; `second`
// accepts the same address, which shows the duplicate check runs against the object's own cache.
TEST_F(ListRows, TheSameAddressTwiceIsADuplicateForTheObjectThatKnowsTheFirst) {
  auto first = MakeFacade();
  auto second = MakeFacade();
  Fetched(*first, ShimList::IPAddresses, HVFWCONFIG_IP_RULES);
  Fetched(*second, ShimList::IPAddresses, HVFWCONFIG_IP_RULES);
  EXPECT_TRUE(AddAddress(*first, 0, u"10.0.0.7", u"").succeeded);
  const Report again = AddAddress(*first, 0, u"10.0.0.7", u"");
  EXPECT_EQ(again.result, 1);
  EXPECT_EQ(again.error, Failure(16, 0, 1));
  EXPECT_TRUE(AddAddress(*second, 0, u"10.0.0.7", u"").succeeded);
  // A rule that differs in its gateway is no duplicate.
  List(HVFWCONFIG_IP_RULES).items.front()->values[HVFW_IPRULE_MAC] = ATL::CComVariant(u"00-11-22-33-44-55");
  EXPECT_TRUE(AddAddress(*first, 0, u"10.0.0.7", u"").succeeded);
  // An edit of a rule to its own addresses is none either.
  const ULONG own = first->Cache(ShimList::IPAddresses).LastId();
  // Editing the rule just added to the address it already has succeeds, so the duplicate check
  // leaves out the row being edited.
  const Report edited = Run([&](VARIANT disp, LONG* result) {
    return first->EditIPAddress(ATL::CComVariant(static_cast<LONG>(own)), ATL::CComVariant(u"n"), ATL::CComVariant(0),
                                ATL::CComVariant(u"10.0.0.7"), ATL::CComVariant(u""), ATL::CComVariant(2),
                                ATL::CComVariant(3), disp, result);
  });
  EXPECT_TRUE(edited.succeeded) << edited.error;
}

// A dispatch object passed as the first address gives DISP_E_TYPEMISMATCH with HVERROR_FAILED; no
// rule is created, and Puts() shows the object passed in was never written to.
TEST_F(ListRows, AnObjectGivenAsAnAddressIsATypeMismatchAndNothingIsWritten) {
  Fetched(Facade(), ShimList::IPAddresses, HVFWCONFIG_IP_RULES);
  ptxtest::ScriptResult notAnAddress(ResultNames());
  const Report report = Run([&](VARIANT disp, LONG* result) {
    return Facade().AddIPAddress(ATL::CComVariant(u"note"), ATL::CComVariant(0), notAnAddress.AsVariant(),
                                 ATL::CComVariant(u""), ATL::CComVariant(1), ATL::CComVariant(-1), disp, result);
  });
  EXPECT_EQ(report.result, HVERROR_FAILED);
  EXPECT_EQ(report.error, Failure(16, static_cast<ULONG>(DISP_E_TYPEMISMATCH), HVERROR_FAILED));
  EXPECT_EQ(List(HVFWCONFIG_IP_RULES).Size(), 0u);
  EXPECT_TRUE(notAnAddress.Puts().empty());
}

// Neither list was fetched. The address add reports E_FAIL as hr with product result 0, while the
// service add reports hr 0 with 0x80004005 as product result under function id 20.
TEST_F(ListRows, AddsBeforeTheListWasFetchedFail) {
  const Report address = AddAddress(Facade(), 0, u"10.0.0.1", u"");
  EXPECT_EQ(address.result, 0);
  EXPECT_EQ(address.error, Failure(16, static_cast<ULONG>(E_FAIL), 0));
  const Report service = Run([&](VARIANT disp, LONG* result) {
    const ATL::CComVariant text(u"80");
    return Facade().AddSystemService(text, ATL::CComVariant(true), text, text, text, text, text, text,
                                     ATL::CComVariant(0), ATL::CComVariant(false), disp, result);
  });
  EXPECT_EQ(service.result, static_cast<LONG>(0x80004005));
  EXPECT_EQ(service.error, Failure(20, 0, 0x80004005));
}

// A new rule that is no configuration object fails the add, and the result code says so
// though CreateNew itself succeeded.
TEST_F(ListRows, ANewRuleThatIsNoConfigurationObjectFailsTheAdd) {
  ptxtest::CallbackRecorder plain;
  const struct {
    const char* what;
    ATL::CComVariant created;
  } handedOut[] = {{"an object without the interface", ATL::CComVariant(plain.Dispatch())},
                   {"a number", ATL::CComVariant(7)}};
  // CreateNew hands back either a dispatch object without the configuration interface or a plain
  // number; both adds then fail with E_NOINTERFACE and HVERROR_FAILED, and both lists stay empty.
  for (const auto& h : handedOut) {
    SCOPED_TRACE(h.what);
    List(HVFWCONFIG_IP_RULES).createdInstead = h.created;
    List(HVFWCONFIG_SYSTEM_SERVICES).createdInstead = h.created;
    Fetched(Facade(), ShimList::IPAddresses, HVFWCONFIG_IP_RULES);
    Fetched(Facade(), ShimList::SystemServices, HVFWCONFIG_SYSTEM_SERVICES);
    const Report address = AddAddress(Facade(), 0, u"10.0.0.1", u"");
    EXPECT_EQ(address.result, HVERROR_FAILED);
    EXPECT_FALSE(address.succeeded);
    EXPECT_EQ(address.error, Failure(16, static_cast<ULONG>(E_NOINTERFACE), HVERROR_FAILED));
    const Report service = Run([&](VARIANT disp, LONG* result) {
      const ATL::CComVariant text(u"80");
      return Facade().AddSystemService(text, ATL::CComVariant(true), text, text, text, text, text, text,
                                       ATL::CComVariant(0), ATL::CComVariant(false), disp, result);
    });
    EXPECT_EQ(service.result, HVERROR_FAILED);
    EXPECT_FALSE(service.succeeded);
    EXPECT_EQ(service.error, Failure(20, static_cast<ULONG>(E_NOINTERFACE), HVERROR_FAILED));
    EXPECT_EQ(List(HVFWCONFIG_IP_RULES).Size(), 0u);
    EXPECT_EQ(List(HVFWCONFIG_SYSTEM_SERVICES).Size(), 0u);
  }
}

// Only `other` fetched the programs, so Facade() does not know the id; the edit fails with
// 0x06000057 under function id 13 and the rule is never set.
TEST_F(ListRows, ARowIdFromAListFetchedByAnotherObjectIsNotKnown) {
  List(HVFWCONFIG_INTERNET_APPLICATIONS).AddNew({});
  auto other = MakeFacade();
  const auto ids = Fetched(*other, ShimList::Programs, HVFWCONFIG_INTERNET_APPLICATIONS);
  const ATL::CComVariant one(1);
  const Report report = Run([&](VARIANT disp, LONG* result) {
    return Facade().EditProgram(ATL::CComVariant(static_cast<LONG>(ids.front())), one, one, one, disp, result);
  });
  EXPECT_EQ(report.result, 0x06000057);
  EXPECT_EQ(report.error, Failure(13, 0, 0x06000057));
  EXPECT_EQ(List(HVFWCONFIG_INTERNET_APPLICATIONS).items.front()->sets, 0);
}

// Permissions written in are mirrored: 0 is stored as 2, 1 stays 1, 2 becomes 0, and 5, outside 0
// to 2, passes unchanged. Scope and the third value are stored as given.
TEST_F(ListRows, ProgramPermissionsAreMirroredOnTheWayIn) {
  List(HVFWCONFIG_INTERNET_APPLICATIONS).AddNew({});
  const auto ids = Fetched(Facade(), ShimList::Programs, HVFWCONFIG_INTERNET_APPLICATIONS);
  auto& rule = *List(HVFWCONFIG_INTERNET_APPLICATIONS).items.front();
  const struct {
    LONG shown;
    LONG stored;
  } cases[] = {{0, 2}, {1, 1}, {2, 0}, {5, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    const Report report = Run([&](VARIANT disp, LONG* result) {
      return Facade().EditProgram(ATL::CComVariant(static_cast<LONG>(ids.front())), ATL::CComVariant(c.shown),
                                  ATL::CComVariant(3), ATL::CComVariant(4), disp, result);
    });
    EXPECT_TRUE(report.succeeded);
    EXPECT_EQ(NumberOf(rule.values[HVFW_APPRULE_PERMISSION]), c.stored);
    EXPECT_EQ(NumberOf(rule.values[HVFW_APPRULE_SCOPE]), 3);
    EXPECT_EQ(NumberOf(rule.values[HVFW_APPRULE_SOLVIQUE]), 4);
  }
  // One apply per edit: four edits give 4.
  EXPECT_EQ(rule.applies, 4);
}

// The ids 3 and 99 are handled in order: row 3 is removed and its list applied once, then 99 stops
// the call with 0x06000057 under function id 18.
TEST_F(ListRows, RemovalsGoInOrderAndStopAtTheFirstUnknownRow) {
  for (int k = 0; k < 5; ++k) List(HVFWCONFIG_IP_RULES).AddNew({});
  const auto ids = Fetched(Facade(), ShimList::IPAddresses, HVFWCONFIG_IP_RULES);
  const Report report = Run([&](VARIANT disp, LONG* result) {
    return Facade().RemoveIPAddresses(ptxtest::VariantArray({ATL::CComVariant(3), ATL::CComVariant(99)}), disp, result);
  });
  EXPECT_EQ(report.result, 0x06000057);
  EXPECT_EQ(report.error, Failure(18, 0, 0x06000057));
  EXPECT_EQ(List(HVFWCONFIG_IP_RULES).Size(), 4u);
  EXPECT_EQ(List(HVFWCONFIG_IP_RULES).applies, 1);
  // Only the removed row leaves the cache; row 4 can still be found.
  EXPECT_EQ(Facade().Cache(ShimList::IPAddresses).Find(3), nullptr);
  EXPECT_NE(Facade().Cache(ShimList::IPAddresses).Find(4), nullptr);
}

// An array from a native caller may sit at the very end of the index range.
TEST_F(ListRows, AnIdArrayWhoseBoundsReachTheEndOfTheIndexRangeIsRead) {
  const struct {
    LONG lower;
    ULONG count;
    std::vector<LONG> expected;
  } cases[] = {{0x7FFFFFFF, 1, {7}}, {0x7FFFFFFE, 2, {7, 8}}, {-5, 2, {7, 8}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lower);
    SAFEARRAYBOUND bound{c.count, c.lower};
    SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 1, &bound);
    ASSERT_NE(array, nullptr);
    for (ULONG k = 0; k < c.count; ++k) {
      // The index is summed in long long, so a lower bound of 0x7FFFFFFE plus 1 reaches
      // 0x7FFFFFFF, and -5 plus k stays negative, with no unsigned wraparound.
      LONG index = static_cast<LONG>(static_cast<long long>(c.lower) + k);
      ATL::CComVariant element(static_cast<LONG>(7 + k));
      ASSERT_EQ(SafeArrayPutElement(array, &index, &element), S_OK);
    }
    ATL::CComVariant input;
    input.vt = VT_ARRAY | VT_VARIANT;
    input.parray = array;  // owned by `input` from here
    std::vector<LONG> ids;
    // ReadIdList returns 0 on success and gives the elements in index order, whatever the lower
    // bound.
    EXPECT_EQ(uishim::ReadIdList(input, ids), 0);
    EXPECT_EQ(ids, c.expected);
  }
}

// Each case refills the list with three rows and fetches again, so the number removed is 3 minus
// the size left.
TEST_F(ListRows, IdListsComeAsArraysOrScriptArraysAndAnythingElseIsEmpty) {
  ptxtest::LogCapture log;
  const struct {
    const char* what;
    std::vector<ATL::CComVariant> elements;
    std::optional<LONG> claimedLength;
    LONG unreadable;
    bool array;  // a VT_ARRAY instead of a script array
    LONG result;
    std::size_t removed;
  } cases[] = {
      {"an array", {ATL::CComVariant(1), ATL::CComVariant(u"2")}, std::nullopt, -1, true, 0, 2},
      {"a script array", {ATL::CComVariant(1), ATL::CComVariant(2)}, std::nullopt, -1, false, 0, 2},
      {"an array with a text that is no number", {ATL::CComVariant(1), ATL::CComVariant(u"x")}, std::nullopt, -1,
       true, static_cast<LONG>(DISP_E_TYPEMISMATCH), 0},
      {"a script array claiming a negative length", {ATL::CComVariant(1)}, -1, -1, false, static_cast<LONG>(E_INVALIDARG), 0},
      {"a script array claiming too many", {ATL::CComVariant(1)}, 65537, -1, false, static_cast<LONG>(E_INVALIDARG), 0},
      {"a script array with an unreadable element", {ATL::CComVariant(1), ATL::CComVariant(2)}, std::nullopt, 1,
       false, static_cast<LONG>(DISP_E_EXCEPTION), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    List(HVFWCONFIG_INTERNET_APPLICATIONS).items.clear();
    for (int k = 0; k < 3; ++k) List(HVFWCONFIG_INTERNET_APPLICATIONS).AddNew({});
    Fetched(Facade(), ShimList::Programs, HVFWCONFIG_INTERNET_APPLICATIONS);
    ptxtest::ScriptArray script(c.elements);
    if (c.claimedLength) script.SetLength(ATL::CComVariant(*c.claimedLength));
    if (c.unreadable >= 0) script.SetUnreadable(c.unreadable);
    const ATL::CComVariant ids = c.array ? ptxtest::VariantArray(c.elements) : script.AsVariant();
    const Report report =
        Run([&](VARIANT disp, LONG* result) { return Facade().RemovePrograms(ids, disp, result); });
    EXPECT_EQ(report.succeeded, c.result == 0);
    if (c.result != 0) {
      EXPECT_EQ(report.result, c.result);
    }
    EXPECT_EQ(3 - List(HVFWCONFIG_INTERNET_APPLICATIONS).Size(), c.removed);
  }
  // A number is no list: nothing is removed, and that succeeds.
  const Report number =
      Run([&](VARIANT disp, LONG* result) { return Facade().RemovePrograms(ATL::CComVariant(2), disp, result); });
  EXPECT_TRUE(number.succeeded);
  EXPECT_EQ(List(HVFWCONFIG_INTERNET_APPLICATIONS).Size(), 3u);
  const auto lines = log.LinesOf(u"CFirewallSettings::RemovePrograms");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().message, "Removing 0 application rule(s)");
}

// Each text is checked first with ParsePortListText and then through a real edit. A refused text
// leaves the rule's ports at {21,21} and the rule itself without any set or apply. Accepted
// examples: "-80" is {0,80}, "80-" is {80,65535}, a trailing comma is dropped, and "" gives no
// ranges; leading commas, doubled commas, spaces and values above 65535 are refused.
TEST_F(ListRows, PortTextsAreCheckedWholeBeforeTheRuleIsTouched) {
  const struct {
    const char16_t* text;
    std::optional<std::vector<PortRange>> ranges;  // empty: refused
  } cases[] = {
      {u"80,8000-8080", std::vector<PortRange>{{80, 80}, {8000, 8080}}},
      {u"-80", std::vector<PortRange>{{0, 80}}},
      {u"80-", std::vector<PortRange>{{80, 65535}}},
      {u"80,", std::vector<PortRange>{{80, 80}}},
      {u"", std::vector<PortRange>{}},
      {u"0,65535", std::vector<PortRange>{{0, 0}, {65535, 65535}}},
      {u"70000", std::nullopt},
      {u"9-3", std::nullopt},
      {u"x", std::nullopt},
      {u",80", std::nullopt},
      {u"80,,90", std::nullopt},
      {u"-", std::nullopt},
      {u"1-2-3", std::nullopt},
      {u" 80", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf8(c.text));
    List(HVFWCONFIG_SYSTEM_SERVICES).items.clear();
    auto rule = AddServiceRule({{21, 21}});
    const auto ids = Fetched(Facade(), ShimList::SystemServices, HVFWCONFIG_SYSTEM_SERVICES);
    EXPECT_EQ(uishim::ParsePortListText(c.text), c.ranges);
    const Report report = EditService(ids.front(), c.text);
    if (c.ranges) {
      EXPECT_TRUE(report.succeeded) << report.error;
      EXPECT_EQ(Ports(HVFW_SYSSERVICE_TCP_LOCAL_PORTS), *c.ranges);
      EXPECT_EQ(TextOf(rule->values[HVFW_SYSSERVICE_NAME]), u"Mail");
    } else {
      // Refusals report function id 21 with E_INVALIDARG and HVERROR_FAILED.
      EXPECT_EQ(report.error, Failure(21, static_cast<ULONG>(E_INVALIDARG), HVERROR_FAILED));
      EXPECT_EQ(Ports(HVFW_SYSSERVICE_TCP_LOCAL_PORTS), (std::vector<PortRange>{{21, 21}}));
      EXPECT_EQ(rule->sets, 0);
      EXPECT_EQ(rule->applies, 0);
    }
  }
}

// A port list that cannot be rebuilt is not applied, nor is its rule, and the edit says
// it failed.
TEST_F(ListRows, APortListThatFailsToBeRebuiltFailsTheEdit) {
  ptxtest::CallbackRecorder plain;
  const struct {
    const char* what;
    std::function<void(CollectionDouble&)> spoil;
    HRESULT hr;
    LONG hrHv;
  } cases[] = {
      {"creation refused", [](CollectionDouble& l) { l.createAnswer = E_ACCESSDENIED; }, E_ACCESSDENIED,
       HVERROR_FAILED},
      {"creation's product result", [](CollectionDouble& l) { l.createResult = 0x06000057; }, E_FAIL, 0x06000057},
      {"new port no configuration object",
       [&](CollectionDouble& l) { l.createdInstead = ATL::CComVariant(plain.Dispatch()); }, E_NOINTERFACE,
       HVERROR_FAILED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    List(HVFWCONFIG_SYSTEM_SERVICES).items.clear();
    auto rule = AddServiceRule({{21, 21}});
    c.spoil(*portLists_[HVFW_SYSSERVICE_TCP_LOCAL_PORTS]);
    const auto ids = Fetched(Facade(), ShimList::SystemServices, HVFWCONFIG_SYSTEM_SERVICES);
    const Report report = EditService(ids.front(), u"80,443");
    EXPECT_FALSE(report.succeeded);
    EXPECT_EQ(report.result, c.hrHv);
    EXPECT_EQ(report.error, Failure(21, static_cast<ULONG>(c.hr), static_cast<ULONG>(c.hrHv)));
    EXPECT_EQ(portLists_[HVFW_SYSSERVICE_TCP_LOCAL_PORTS]->applies, 0);
    EXPECT_EQ(rule->applies, 0);
  }
}

// The TCP local list already holds 80 and 8000-8080, so it is not cleared; the UDP local list gets
// "53" and is cleared once.
TEST_F(ListRows, APortTextTheRuleAlreadyHasWritesNothing) {
  AddServiceRule({{80, 80}, {8000, 8080}});
  const auto ids = Fetched(Facade(), ShimList::SystemServices, HVFWCONFIG_SYSTEM_SERVICES);
  EXPECT_TRUE(EditService(ids.front(), u"80,8000-8080").succeeded);
  EXPECT_EQ(portLists_[HVFW_SYSSERVICE_TCP_LOCAL_PORTS]->removeAlls, 0);
  EXPECT_EQ(portLists_[HVFW_SYSSERVICE_UDP_LOCAL_PORTS]->removeAlls, 1);  // "53" differs
}

// An edit that gives no remote port lists (VT_EMPTY) leaves the rule's own; empty texts
// empty them.
TEST_F(ListRows, PortListsNotGivenAreKept) {
  const std::vector<PortRange> kept{{1000, 2000}, {3000, 3000}};
  const struct {
    const char* what;
    ATL::CComVariant remote;
    std::vector<PortRange> after;
  } cases[] = {{"not given", ATL::CComVariant(), kept}, {"empty text", ATL::CComVariant(u""), {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    List(HVFWCONFIG_SYSTEM_SERVICES).items.clear();
    AddServiceRule(kept);
    const auto ids = Fetched(Facade(), ShimList::SystemServices, HVFWCONFIG_SYSTEM_SERVICES);
    const Report report = Run([&](VARIANT disp, LONG* result) {
      return Facade().EditSystemService(ATL::CComVariant(static_cast<LONG>(ids.front())), ATL::CComVariant(u"Mail"),
                                        ATL::CComVariant(true), ATL::CComVariant(u"Net"), ATL::CComVariant(u"25"),
                                        ATL::CComVariant(u"53"), c.remote, c.remote, ATL::CComVariant(u"notes"),
                                        ATL::CComVariant(0), ATL::CComVariant(false), disp, result);
    });
    EXPECT_TRUE(report.succeeded) << report.error;
    EXPECT_EQ(Ports(HVFW_SYSSERVICE_TCP_LOCAL_PORTS), (std::vector<PortRange>{{25, 25}}));
    EXPECT_EQ(Ports(HVFW_SYSSERVICE_TCP_REMOTE_PORTS), c.after);
    EXPECT_EQ(Ports(HVFW_SYSSERVICE_UDP_REMOTE_PORTS), c.after);
    EXPECT_EQ(portLists_[HVFW_SYSSERVICE_UDP_REMOTE_PORTS]->removeAlls, c.after.empty() ? 1 : 0);
  }
}

// The rule made by AddServiceRule is fetched as row 1, so the added one is reported as 2.
TEST_F(ListRows, AddedServiceRulesAreNumberedAfterTheFetchedOnes) {
  AddServiceRule({});
  // A new rule comes with its four (empty) port lists, as the API's do.
  for (const LONG property : {5, 6, 7, 8}) {
    // newItemValues makes every new rule point at the port list doubles already kept in
    // portLists_.
    List(HVFWCONFIG_SYSTEM_SERVICES).newItemValues[property] =
        ATL::CComVariant(static_cast<IDispatch*>(portLists_.at(property)));
  }
  Fetched(Facade(), ShimList::SystemServices, HVFWCONFIG_SYSTEM_SERVICES);
  const Report report = Run([&](VARIANT disp, LONG* result) {
    const ATL::CComVariant empty(u"");
    return Facade().AddSystemService(ATL::CComVariant(u"Games"), ATL::CComVariant(true), ATL::CComVariant(u"Play"),
                                     empty, empty, empty, empty, ATL::CComVariant(u"n"), ATL::CComVariant(1),
                                     ATL::CComVariant(true), disp, result);
  });
  EXPECT_TRUE(report.succeeded) << report.error;
  EXPECT_EQ(report.id, 2);
  ASSERT_EQ(List(HVFWCONFIG_SYSTEM_SERVICES).Size(), 2u);
  auto& added = *List(HVFWCONFIG_SYSTEM_SERVICES).items.back();
  EXPECT_EQ(TextOf(added.values[HVFW_SYSSERVICE_NAME]), u"Games");
  // Network type 1 is stored as STANDARD_ONLY 0. The new rule and the list are each applied once.
  EXPECT_EQ(NumberOf(added.values[HVFW_SYSSERVICE_STANDARD_ONLY]), 0);  // network type 1
  EXPECT_EQ(added.applies, 1);
  EXPECT_EQ(List(HVFWCONFIG_SYSTEM_SERVICES).applies, 1);
}

// Intrusion detection stores the flag as VT_INT 1 or 0, while reputation stores an access level of
// 3 for on and 2 for off in the IP rule.
TEST_F(ListRows, IntrusionAndReputationEditsWriteTheirTranslatedValue) {
  List(HVFWCONFIG_IDS_SETTINGS).AddNew({});
  List(HVFWCONFIG_IP_RULES).AddNew({});
  const auto idsRows = Fetched(Facade(), ShimList::IntrusionDetection, HVFWCONFIG_IDS_SETTINGS);
  const auto reputationRows = Fetched(Facade(), ShimList::IPReputation, HVFWCONFIG_IP_RULES);
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on);
    EXPECT_TRUE(Run([&](VARIANT disp, LONG* result) {
                  return Facade().EditIntrusionDetection(ATL::CComVariant(static_cast<LONG>(idsRows.front())),
                                                         ATL::CComVariant(on), disp, result);
                }).succeeded);
    const ATL::CComVariant& detect = List(HVFWCONFIG_IDS_SETTINGS).items.front()->values[HVFW_IDS_VALUE];
    EXPECT_EQ(detect.vt, VT_INT);
    EXPECT_EQ(detect.intVal, on ? 1 : 0);
    EXPECT_TRUE(Run([&](VARIANT disp, LONG* result) {
                  return Facade().EditIPReputation(ATL::CComVariant(static_cast<LONG>(reputationRows.front())),
                                                   ATL::CComVariant(on), disp, result);
                }).succeeded);
    EXPECT_EQ(NumberOf(List(HVFWCONFIG_IP_RULES).items.front()->values[HVFW_IPRULE_ACCESS_LEVEL]), on ? 3 : 2);
  }
  const Report removed = Run([&](VARIANT disp, LONG* result) {
    // Removing reputation row 1 deletes the only IP rule, so reputation rows live in the same list
    // as the address rules.
    return Facade().RemoveIPReputation(ptxtest::VariantArray({ATL::CComVariant(1)}), disp, result);
  });
  EXPECT_TRUE(removed.succeeded);
  EXPECT_EQ(List(HVFWCONFIG_IP_RULES).Size(), 0u);
}

}  // namespace
