// The pending-change protocol of collections: membership changes wait until Apply, the
// enumerator's snapshot, and items that stay usable whatever a collection did to the
// records behind them.
#include "ptxapi/collections/rule_collections.h"
#include "ptxapi/tests/api_fixture.h"

#include <functional>
#include <map>

namespace {

using namespace api_test;

// Public: the table's steps reach into it.
class CollectionProtocol : public ApiTest {
 public:
  // The service starts with two program rules, a.exe and b.exe, and the root reads them once.
  // named_ keys every current member by its path so that cases can pick an item by program; a
  // second member with the same path would replace the first entry.
  CollectionProtocol() {
    service().PutSettings(SettingsXml(u"", AppXml(u"C:\\a.exe") + AppXml(u"C:\\b.exe")));
    root_ = NewRoot();
    apps_ = Collection<CHvFWApplicationRuleCollection>(*root_);
    for (const auto& member : Members(apps_)) named_[PathOf(member)] = member;
  }

  // Gives an empty string whenever the read does not yield a BSTR, for example when the path was
  // never set, so such items all map under the same empty key.
  static std::u16string PathOf(IHvConfig* item) {
    const Read path = Get(item, HVFW_APPRULE_PATH);
    return path.value.vt == VT_BSTR ? std::u16string(path.value.bstrVal) : u"";
  }

  // A new item of the collection for the program at `path`.
  ATL::CComPtr<IHvConfig> Made(const char16_t* path) {
    // NewItem only creates the item; it is no member until AddItem, as the first case of the table
    // shows with a count of 2. Recording it in named_ replaces any earlier entry for that path.
    ATL::CComPtr<IHvConfig> item = NewItem(apps_);
    EXPECT_EQ(Set(item, HVFW_APPRULE_PATH, ATL::CComVariant(path)), HVERROR_SUCCESS);
    named_[path] = item;
    return item;
  }

  // Reads the root's own copy, not the service's, under the API settings lock, as the other reads
  // of root_ in these tests also do.
  std::vector<std::u16string> RootPaths() {
    Fennrock::CSectionLock guard(ApiSettingsLock());
    return AppPaths(*root_);
  }

  // The root whose settings copy the collections edit; cases replace it to start from fresh
  // settings.
  CPtxRefPtr<CPtxApiSettings> root_;
  ATL::CComPtr<IHvFWConfigCollection> apps_;
  std::map<std::u16string, ATL::CComPtr<IHvConfig>> named_;  // by program path
};

// Each case states its changes, the Count expected while they are still pending, and the programs
// expected in both the root's copy and the service once Apply has run.
TEST_F(CollectionProtocol, MembershipChangesWaitForApplyAndApplyInOrder) {
  const struct {
    const char* what;
    std::function<void(CollectionProtocol&)> changes;
    LONG count;                              // before Apply
    std::vector<std::u16string> applied;     // the settings' programs after Apply
  } cases[] = {
      {"a new item is no member", [](auto& t) { t.Made(u"C:\\x.exe"); }, 2, {u"C:\\a.exe", u"C:\\b.exe"}},
      {"an added item counts at once",
       [](auto& t) { EXPECT_EQ(AddItem(t.apps_, t.Made(u"C:\\x.exe")), HVERROR_SUCCESS); },
       3,
       {u"C:\\a.exe", u"C:\\b.exe", u"C:\\x.exe"}},
      {"removing a pending addition leaves no trace",
       [](auto& t) {
         // A pending addition followed by a pending removal of the same item must cancel out: the
         // count returns to 2, and Apply writes nothing.
         const auto x = t.Made(u"C:\\x.exe");
         AddItem(t.apps_, x);
         EXPECT_EQ(RemoveItem(t.apps_, x), HVERROR_SUCCESS);
       },
       2,
       {u"C:\\a.exe", u"C:\\b.exe"}},
      {"adding a pending removal only cancels it",
       [](auto& t) {
         // a.exe is already a member, so re-adding it after a pending removal only withdraws that
         // removal; it must not become a second entry.
         RemoveItem(t.apps_, t.named_[u"C:\\a.exe"]);
         AddItem(t.apps_, t.named_[u"C:\\a.exe"]);
       },
       2,
       {u"C:\\a.exe", u"C:\\b.exe"}},
      {"a removal", [](auto& t) { RemoveItem(t.apps_, t.named_[u"C:\\a.exe"]); }, 1, {u"C:\\b.exe"}},
      {"remove-all, then one addition",
       [](auto& t) {
         // RemoveAll reports success twice: once as the HRESULT and once in result. The addition
         // that follows leaves a count of 1, which is the two dropped members plus x.
         LONG result = 0;
         EXPECT_EQ(t.apps_->RemoveAll(&result), S_OK);
         EXPECT_EQ(result, HVERROR_SUCCESS);
         AddItem(t.apps_, t.Made(u"C:\\x.exe"));
       },
       1,
       {u"C:\\x.exe"}},
      {"a member added again stays once in the settings",
       [](auto& t) { AddItem(t.apps_, t.named_[u"C:\\a.exe"]); },
       3,
       {u"C:\\a.exe", u"C:\\b.exe"}},
  };
  // Every case rebuilds the service settings, the root, the collection and named_ exactly as the
  // constructor does, so no pending change or enumerated item carries over from the previous case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    service().PutSettings(SettingsXml(u"", AppXml(u"C:\\a.exe") + AppXml(u"C:\\b.exe")));
    // The changes function takes the fixture by reference, so it reaches apps_, named_ and Made.
    CollectionProtocol& self = *this;
    root_ = NewRoot();
    apps_ = Collection<CHvFWApplicationRuleCollection>(*root_);
    named_.clear();
    for (const auto& member : Members(apps_)) named_[PathOf(member)] = member;
    // Drops the calls recorded during the rebuild, so any later check sees only the calls the case
    // itself made.
    service().ForgetCalls();

    c.changes(self);
    // Count already includes pending changes. In the last case it is 3, two members plus a pending
    // addition of a.exe, even though Apply then writes a.exe only once.
    EXPECT_EQ(CountOf(apps_), c.count);
    EXPECT_EQ(RootPaths(), (std::vector<std::u16string>{u"C:\\a.exe", u"C:\\b.exe"})) << "nothing before Apply";
    EXPECT_EQ(Applied(apps_), HVERROR_SUCCESS);
    EXPECT_EQ(RootPaths(), c.applied);
    // The service's settings must match the root's copy, which proves Apply pushed the changes as
    // well as updating the copy.
    EXPECT_EQ(AppPaths(*ServiceSettings()), c.applied) << "pushed";
    // With nothing left pending, a second Apply must succeed without repeating the additions, so
    // each program still appears once.
    EXPECT_EQ(Applied(apps_), HVERROR_SUCCESS) << "a second Apply";
    EXPECT_EQ(RootPaths(), c.applied) << "adds nothing";
  }
}

// AddItem and RemoveItem return S_OK as their HRESULT even when they refuse a value; the refusal
// appears only as HVERROR_FAILED in the result.
TEST_F(CollectionProtocol, OnlyItemsOfTheCollectionsClassAndRootAreTaken) {
  const auto otherRoot = NewRoot();
  // This item has the right class but belongs to a collection of a different root.
  const auto strangerOfAnotherRoot = NewItem(Collection<CHvFWApplicationRuleCollection>(*otherRoot));
  // This item comes from the same root, but from the IP rule collection.
  const auto ipItem = NewItem(Collection<CHvFWIPRuleCollection>(*root_));
  struct {
    const char* what;
    ATL::CComVariant value;
  } cases[] = {
      {"a number", ATL::CComVariant(5)},
      {"a text", ATL::CComVariant(u"C:\\a.exe")},
      {"no object", ATL::CComVariant(static_cast<IDispatch*>(nullptr))},
      {"an item of another class", ATL::CComVariant(static_cast<IUnknown*>(ipItem.p))},
      {"an item of another root's collection", ATL::CComVariant(static_cast<IUnknown*>(strangerOfAnotherRoot.p))},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    LONG result = 0;
    // A refused value must still yield S_OK; callers have to check result to see the refusal.
    EXPECT_EQ(apps_->AddItem(c.value, &result), S_OK);
    EXPECT_EQ(result, HVERROR_FAILED);
    EXPECT_EQ(apps_->RemoveItem(c.value, &result), S_OK);
    EXPECT_EQ(result, HVERROR_FAILED);
    // After each refused pair the count is still 2, so a rejected value leaves no pending entry
    // behind.
    EXPECT_EQ(CountOf(apps_), 2) << "the pending lists stay as they were";
  }
  // An item passed by reference, as script engines do.
  ATL::CComPtr<IHvConfig> x = Made(u"C:\\x.exe");
  // The VARIANT points at this local pointer, so object has to stay alive until AddItem returns.
  // The collection must follow ppunkVal to reach the item.
  IUnknown* object = x;
  VARIANT byReference;
  byReference.vt = VT_BYREF | VT_UNKNOWN;
  byReference.ppunkVal = &object;
  LONG result = 0;
  EXPECT_EQ(apps_->AddItem(byReference, &result), S_OK);
  EXPECT_EQ(result, HVERROR_SUCCESS);
  // 3: the two members plus the pending addition accepted by reference.
  EXPECT_EQ(CountOf(apps_), 3);
}

// A null out pointer must give E_INVALIDARG from every method of the collection and of an item.
// CreateNew refuses a null result pointer even when its item pointer is valid.
TEST_F(CollectionProtocol, NullOutPointersAreRefused) {
  ATL::CComVariant made;
  EXPECT_EQ(apps_->CreateNew(nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(apps_->CreateNew(&made, nullptr), E_INVALIDARG);
  EXPECT_EQ(apps_->AddItem(ATL::CComVariant(1), nullptr), E_INVALIDARG);
  EXPECT_EQ(apps_->RemoveItem(ATL::CComVariant(1), nullptr), E_INVALIDARG);
  EXPECT_EQ(apps_->RemoveAll(nullptr), E_INVALIDARG);
  EXPECT_EQ(apps_->Apply(nullptr), E_INVALIDARG);
  EXPECT_EQ(apps_->Count(nullptr), E_INVALIDARG);
  EXPECT_EQ(apps_->get__NewEnum(nullptr), E_INVALIDARG);
  EXPECT_EQ(named_[u"C:\\a.exe"]->GetValue(HVFW_APPRULE_PATH, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(named_[u"C:\\a.exe"]->SetValue(HVFW_APPRULE_PATH, ATL::CComVariant(u"x"), nullptr), E_INVALIDARG);
  EXPECT_EQ(named_[u"C:\\a.exe"]->Apply(nullptr), E_INVALIDARG);
}

TEST_F(CollectionProtocol, AnEnumeratorKeepsTheMembersOfItsMoment) {
  ATL::CComPtr<IUnknown> before;
  // This enumerator is taken while both a.exe and b.exe are members.
  ASSERT_EQ(apps_->get__NewEnum(&before), S_OK);
  // The removal is only pending here, yet the enumerator taken next already leaves b.exe out, so a
  // snapshot follows pending membership at the moment it is taken.
  RemoveItem(apps_, named_[u"C:\\b.exe"]);
  ATL::CComPtr<IUnknown> after;
  ASSERT_EQ(apps_->get__NewEnum(&after), S_OK);
  EXPECT_EQ(Applied(apps_), HVERROR_SUCCESS);
  // The first snapshot is walked only after Apply and still yields the two items it held when it
  // was taken.
  EXPECT_EQ(Members(before).size(), 2u) << "taken before the removal";
  const auto left = Members(after);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(PathOf(left[0]), u"C:\\a.exe");

  // Next, Skip, Reset and Clone over a snapshot of two.
  ATL::CComPtr<IUnknown> unknown;
  // At this point the applied removal leaves a.exe alone, and the pending addition below brings
  // the next snapshot to two items.
  ASSERT_EQ(apps_->get__NewEnum(&unknown), S_OK);
  ATL::CComPtr<IEnumVARIANT> walk;
  ASSERT_EQ(unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&walk)), S_OK);
  ATL::CComPtr<IDispatch> asDispatch;
  // The enumerator is reachable through IUnknown and IEnumVARIANT but not through IDispatch.
  EXPECT_EQ(unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&asDispatch)), E_NOINTERFACE);
  // A null out pointer to QueryInterface is refused with E_INVALIDARG.
  EXPECT_EQ(walk->QueryInterface(IID_IUnknown, nullptr), E_INVALIDARG);
  AddItem(apps_, Made(u"C:\\x.exe"));
  ATL::CComPtr<IUnknown> two;
  ASSERT_EQ(apps_->get__NewEnum(&two), S_OK);
  // ATL's CComPtr asserts when the address of a non-null pointer is taken, and the old reference
  // would otherwise be leaked, so walk is released first.
  walk.Release();
  ASSERT_EQ(two->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&walk)), S_OK);
  VARIANT items[3];
  // The 99 starting value shows that Next really wrote fetched.
  ULONG fetched = 99;
  // Asking for 3 items from a snapshot of 2 gives S_FALSE and fetched 2, and the unused third slot
  // is expected back as VT_EMPTY.
  EXPECT_EQ(walk->Next(3, items, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(items[0].vt, VT_DISPATCH);
  EXPECT_EQ(items[1].vt, VT_DISPATCH);
  EXPECT_EQ(items[2].vt, VT_EMPTY);
  // Clears all three slots, which releases the two dispatch references that Next handed out.
  for (VARIANT& item : items) VariantClear(&item);
  EXPECT_EQ(walk->Next(1, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(walk->Reset(), S_OK);
  // Skipping exactly the two items gives S_OK. After a Reset, skipping 3 runs past the end and
  // gives S_FALSE.
  EXPECT_EQ(walk->Skip(2), S_OK);
  EXPECT_EQ(walk->Reset(), S_OK);
  EXPECT_EQ(walk->Skip(3), S_FALSE);
  EXPECT_EQ(walk->Clone(nullptr), E_INVALIDARG);
  IEnumVARIANT* clone = nullptr;
  // Clone checks its out pointer first and only then reports E_NOTIMPL.
  EXPECT_EQ(walk->Clone(&clone), E_NOTIMPL);
}

TEST_F(CollectionProtocol, ItemsOfEarlierEnumeratorsAndOtherCollectionsOutliveWhatARemoveAllDropped) {
  // These items were handed out by an enumerator of apps_.
  const auto handedOut = Members(apps_);                          // through an enumerator
  // This is a second collection over the same root's records, with pending lists of its own.
  const auto second = Collection<CHvFWApplicationRuleCollection>(*root_);  // the same records
  const auto sameRecords = Members(second);
  // This item never becomes a member, so applying it has no record to write and still succeeds.
  const auto neverAdded = Made(u"C:\\never.exe");
  ASSERT_EQ(Set(neverAdded, HVFW_APPRULE_PERMISSION, ATL::CComVariant(1)), HVERROR_SUCCESS);
  ASSERT_EQ(Applied(neverAdded), HVERROR_SUCCESS) << "no record: nothing written";

  LONG result = 0;
  // RemoveAll followed by Apply empties both the root's copy and the service's program list.
  ASSERT_EQ(apps_->RemoveAll(&result), S_OK);
  ASSERT_EQ(Applied(apps_), HVERROR_SUCCESS);
  EXPECT_TRUE(RootPaths().empty());
  EXPECT_TRUE(AppPaths(*ServiceSettings()).empty());
  // Releasing the collection checks that its items do not depend on it.
  apps_.Release();

  // Every call on every item handed out before: their records are kept by the settings.
  std::vector<ATL::CComPtr<IHvConfig>> all = handedOut;
  all.insert(all.end(), sameRecords.begin(), sameRecords.end());
  all.push_back(neverAdded);
  for (const auto& item : all) {
    // Each item answers a read, a write and an Apply with success, even though its record left the
    // settings' list.
    EXPECT_EQ(Get(item, HVFW_APPRULE_PERMISSION).result, HVERROR_SUCCESS);
    EXPECT_EQ(Set(item, HVFW_APPRULE_SCOPE, ATL::CComVariant(5)), HVERROR_SUCCESS);
    EXPECT_EQ(Applied(item), HVERROR_SUCCESS);
  }
  // Records that are out of the list never reach a push, whatever their items applied.
  EXPECT_TRUE(AppPaths(*ServiceSettings()).empty()) << "records out of the list reach no push";
  // The second collection still holds them as members, and can remove them again.
  EXPECT_EQ(CountOf(second), 2);
  // Removing an item whose record is already gone still succeeds.
  EXPECT_EQ(RemoveItem(second, sameRecords[0]), HVERROR_SUCCESS);
  EXPECT_EQ(Applied(second), HVERROR_SUCCESS);
  // An item whose record was dropped comes back when it is added again.
  EXPECT_EQ(AddItem(second, handedOut[1]), HVERROR_SUCCESS);
  EXPECT_EQ(Applied(second), HVERROR_SUCCESS);
  EXPECT_EQ(RootPaths(), std::vector<std::u16string>{u"C:\\b.exe"});
  EXPECT_EQ(AppPaths(*ServiceSettings()), std::vector<std::u16string>{u"C:\\b.exe"});

  // The root goes first; the items keep the settings alive and working.
  root_.reset();
  // Once root_ is reset, each item still applies successfully, because it keeps the settings alive
  // without the root.
  for (const auto& item : all) EXPECT_EQ(Applied(item), HVERROR_SUCCESS);
}

TEST_F(CollectionProtocol, WithSavingOffApplyChangesTheCopyOnly) {
  // With saving off, Apply changes only the root's copy and sends no push.
  root_->SaveOnApply = 0;
  RemoveItem(apps_, named_[u"C:\\a.exe"]);
  EXPECT_EQ(Applied(apps_), HVERROR_SUCCESS);
  EXPECT_EQ(RootPaths(), std::vector<std::u16string>{u"C:\\b.exe"});
  EXPECT_EQ(PushCount(), 0u);
  // The only recorded call is the root's read from the constructor, since this fixture never calls
  // ForgetCalls.
  EXPECT_EQ(service().Calls(), std::vector<std::string>{"GetSettings 0"}) << "the root's read only";
}

// Late-bound callers reach the same methods through IDispatch, by the dispatch ids of the
// module's type library.
TEST_F(CollectionProtocol, ScriptsCallItemsAndCollectionsThroughIDispatch) {
  // Takes the IDispatch view of an item.
  ATL::CComPtr<IDispatch> item;
  ASSERT_EQ(named_[u"C:\\a.exe"]->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&item)), S_OK);
  UINT count = 0;
  // The item exposes exactly one type info, so index 1 is refused with DISP_E_BADINDEX.
  EXPECT_EQ(item->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  ATL::CComPtr<ITypeInfo> info;
  EXPECT_EQ(item->GetTypeInfo(1, 0, &info), DISP_E_BADINDEX);
  EXPECT_EQ(item->GetTypeInfo(0, 0, &info), S_OK);
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"SetValue")};
  DISPID id = 0;
  // SetValue resolves to dispatch id 2, which the Invoke below uses.
  EXPECT_EQ(item->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  EXPECT_EQ(id, 2);

  // SetValue(3, 1): the arguments stand in reverse order; the result is plResult.
  VARIANT arguments[2];
  arguments[1] = ATL::CComVariant(HVFW_APPRULE_PERMISSION);
  arguments[0] = ATL::CComVariant(1);
  // The fields are rgvarg, rgdispidNamedArgs, cArgs and cNamedArgs: two positional arguments and
  // no named ones.
  DISPPARAMS params{arguments, nullptr, 2, 0};
  ATL::CComVariant result;
  // The method's plResult comes back as the VT_I4 return value of Invoke.
  EXPECT_EQ(item->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, HVERROR_SUCCESS);
  // The value written through Invoke can be read back through the item's ordinary interface.
  EXPECT_EQ(Get(named_[u"C:\\a.exe"], HVFW_APPRULE_PERMISSION).value.lVal, 1);

  ATL::CComPtr<IDispatch> collection;
  ASSERT_EQ(apps_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&collection)), S_OK);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  ATL::CComVariant counted;
  // Dispatch id 5 takes no arguments and returns the count, which is 2.
  EXPECT_EQ(collection->Invoke(5, IID_NULL, 0, DISPATCH_METHOD, &none, &counted, nullptr, nullptr), S_OK);
  EXPECT_EQ(counted.lVal, 2);
  ATL::CComVariant enumerator;
  // The enumerator is fetched as a property get of DISPID_NEWENUM and comes back as VT_UNKNOWN.
  EXPECT_EQ(collection->Invoke(DISPID_NEWENUM, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &enumerator, nullptr,
                               nullptr),
            S_OK);
  ASSERT_EQ(enumerator.vt, VT_UNKNOWN);
  EXPECT_EQ(Members(enumerator.punkVal).size(), 2u);
  ATL::CComVariant made;
  // Dispatch id 6 called with no arguments is refused for its argument count.
  EXPECT_EQ(collection->Invoke(6, IID_NULL, 0, DISPATCH_METHOD, &none, &made, nullptr, nullptr), DISP_E_BADPARAMCOUNT);
}

}  // namespace
