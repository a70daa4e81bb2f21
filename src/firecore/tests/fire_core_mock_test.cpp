// The firewall core simulator on its own, with a scripted host in place of the harness and
// the engine: its canned policies, adapters and failing operations, the harness's commands
// (the event of command 1 with its conversions, malformed requests, the engine commands),
// the command thread and the one simulator the factories share.
#include "firecore/simulator/fire_core_mock.h"
#include "shared/net/fire_address.h"
#include "shared/util/variant_to_string.h"

#include <ptxtest/machine_test.h>
#include <ptxtest/patience.h>
#include <ptxtest/variant_array.h>
#include <win32/text/utf.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Texts = std::vector<std::u16string>;

// The harness and the engine as the simulator sees them: requests handed out in order,
// responses and engine commands recorded.
class ScriptedHost final : public IHvxFireCoreMockHost {
 public:
  // Queues a request for the command thread; the lock is needed because that thread takes requests
  // while the test adds them.
  void Script(const ATL::CComVariant& request) {
    std::lock_guard guard(lock_);
    requests_.push_back(request);
  }
  // Counts every call, even one that finds nothing, so the polling test can tell a waiting thread
  // from a spinning one; an empty queue gives E_PENDING, otherwise the front request is copied out
  // and dropped.
  HRESULT GetRequest(VARIANT* request) override {
    std::lock_guard guard(lock_);
    ++fetches_;
    if (requests_.empty()) return E_PENDING;
    const HRESULT hr = VariantCopy(request, &requests_.front());
    requests_.pop_front();
    return hr;
  }
  // Records one response as texts, the id first and then each value, e.g.
  // ReplyToEvent(0x100000005, allow) yields {"4", "5", "1"}; the conversion is done before the
  // lock is taken.
  HRESULT SendResponse(INT id, std::initializer_list<const VARIANT*> values) override {
    std::vector<ATL::CComVariant> elements{ATL::CComVariant(static_cast<LONG>(id))};
    for (const VARIANT* value : values) elements.emplace_back(*value);
    Texts texts;
    for (const ATL::CComVariant& element : elements) texts.push_back(VariantToString(element));
    std::lock_guard guard(lock_);
    responses_.push_back(texts);
    return S_OK;
  }
  // Engine commands are kept as readable names in call order, to compare with the command numbers
  // the simulator was sent.
  void RefreshNetworkInformation() override { Note(u"network"); }
  void CheckReputationIpRules() override { Note(u"reputation IP rules"); }
  void CheckWindowsFirewall(BOOL turnOn) override { Note(turnOn ? u"Windows Firewall on" : u"Windows Firewall off"); }
  void CycleFirewallState() override { Note(u"firewall off and on"); }

  std::vector<Texts> Responses() {
    std::lock_guard guard(lock_);
    return responses_;
  }
  Texts Commands() {
    std::lock_guard guard(lock_);
    return commands_;
  }
  std::size_t Pending() {
    std::lock_guard guard(lock_);
    return requests_.size();
  }
  std::size_t Fetches() {
    std::lock_guard guard(lock_);
    return fetches_;
  }

 private:
  void Note(const char16_t* command) {
    std::lock_guard guard(lock_);
    commands_.emplace_back(command);
  }

  std::mutex lock_;
  std::deque<ATL::CComVariant> requests_;
  std::vector<Texts> responses_;
  Texts commands_;
  std::size_t fetches_ = 0;
};

// What the sink saw of one event.
struct SeenEvent {
  GUID ruleUid{};
  ULONGLONG eventId = 0;
  DWORD action = 0;
  DWORD logType = 0;
  FireAddress source{};
  FireAddress destination{};
  BYTE protocol = 0;
  USHORT sourcePort = 0;
  USHORT destinationPort = 0;
  ULONGLONG processId = 0;
  std::array<BYTE, 16> md5{};
  DWORD direction = 0;
  std::u16string path;
  // At most three matched-rule triples, filled by OnEvent's bounded walk.
  std::vector<std::array<GUID, 3>> matches;
};

class RecordingSink final : public HvxFire::IPointProductNotify {
 public:
  // Counting without deleting lets the tests check that the core takes a reference on registration
  // and gives it back on unregistration.
  ULONG AddRef() override { return ++references; }
  ULONG Release() override { return --references; }
  void OnIpConfigChanged(HvxFire::IIpConfigChanged* ipConfig) override {
    std::lock_guard guard(lock_);
    ipConfigs_.push_back(ipConfig);
  }
  // Runs on the simulator's command thread: every field is copied out while the event object is
  // valid, and the copy is appended under the lock.
  void OnEvent(HvxFire::IEventLog* event) override {
    SeenEvent seen;
    seen.ruleUid = *event->GetRuleUid();
    seen.eventId = event->GetEventId();
    seen.action = event->GetAction(nullptr);
    seen.logType = event->GetLogType();
    seen.source = *event->GetSource();
    seen.destination = *event->GetDestination();
    seen.protocol = event->GetProtocol();
    seen.sourcePort = event->GetSourcePort();
    seen.destinationPort = event->GetDestinationPort();
    seen.processId = event->GetProcessId();
    // Takes exactly 16 bytes from the event's MD5 buffer.
    std::memcpy(seen.md5.data(), event->GetMd5(), seen.md5.size());
    seen.direction = event->GetDirection();
    ULONGLONG length = 0;
    const WCHAR* path = event->GetImagePath(&length);
    // The length comes back with the pointer, so the path is taken by length rather than up to a
    // terminator.
    seen.path.assign(path, length);
    std::array<GUID, 3> match{};
    // Stops after three triples even if NextMatchedRule keeps succeeding, so the walk always ends;
    // the events in these tests carry one.
    for (int i = 0; i < 3 && event->NextMatchedRule(&match[0], &match[1], &match[2]); ++i) seen.matches.push_back(match);
    std::lock_guard guard(lock_);
    events_.push_back(seen);
  }
  void Reserved1() override {}
  void Reserved2() override {}

  std::vector<SeenEvent> Events() {
    std::lock_guard guard(lock_);
    return events_;
  }
  std::vector<HvxFire::IIpConfigChanged*> IpConfigs() {
    std::lock_guard guard(lock_);
    return ipConfigs_;
  }

  // Atomic because the command thread and the test thread can both add and drop references.
  std::atomic<ULONG> references{0};

 private:
  std::mutex lock_;
  std::vector<SeenEvent> events_;
  std::vector<HvxFire::IIpConfigChanged*> ipConfigs_;
};

constexpr char16_t kRuleUid[] = u"{50585450-0001-0001-0001-000000000001}";
constexpr char16_t kPolicyUid[] = u"{50585450-0001-0000-0000-102030405060}";
constexpr char16_t kExtraRuleUid[] = u"{11111111-2222-3333-4444-555555555555}";

// A whole command 1, as texts the way a harness sends them; element 14 the direction.
std::vector<ATL::CComVariant> EventElements(const char16_t* direction = u"2") {
  // Element 0 is the command number, 1 the rule uid, 2 and 3 the policy and rule uids of the
  // matched rule, 4 the event id, 7 and 8 the local and remote addresses, 9 the protocol, 10 and
  // 11 the local and remote ports, 12 the process id, 13 the MD5 and 15 the image path.
  return {ATL::CComVariant(1L),
          ATL::CComVariant(kRuleUid),
          ATL::CComVariant(kPolicyUid),
          ATL::CComVariant(kExtraRuleUid),
          ATL::CComVariant(u"77"),
          ATL::CComVariant(u"2"),
          ATL::CComVariant(u"0"),
          ATL::CComVariant(u"10.0.0.5"),
          ATL::CComVariant(u"93.184.216.34"),
          ATL::CComVariant(u"6"),
          ATL::CComVariant(u"49152"),
          ATL::CComVariant(u"443"),
          ATL::CComVariant(u"4242"),
          ATL::CComVariant(u"00112233-4455-6677-8899-AABBCCDDEEFF"),
          ATL::CComVariant(direction),
          ATL::CComVariant(u"C:\\Apps\\browser.exe")};
}

// Parses a braced GUID text; a text that does not parse fails the current test instead of
// returning an error.
GUID Guid(const char16_t* text) {
  GUID uid{};
  EXPECT_EQ(CLSIDFromString(text, &uid), S_OK);
  return uid;
}

FireAddress V4(BYTE a, BYTE b, BYTE c, BYTE d) { return MakeFireAddress(kFireAddressV4, {a, b, c, d}); }

// Compares every byte of the two structures, unused address bytes included, so a mismatch anywhere
// counts.
bool Same(const FireAddress& a, const FireAddress& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

std::string Text(const FireAddress& address) {
  std::string text = "v" + std::to_string(address.version) + ":";
  for (const BYTE b : address.address) text += std::to_string(b) + ".";
  return text;
}

class FireCoreMockTest : public ::testing::Test {
 protected:
  FireCoreMockTest() { CHvxFireCoreMock::SetHost(&host); }
  // The shared simulator is released, which stops its command thread, before the host is detached
  // and before the host and sink members are destroyed.
  ~FireCoreMockTest() override {
    CHvxFireCoreMock::Release();
    CHvxFireCoreMock::SetHost(nullptr);
  }

  // Calls the factory for the mode, then returns the simulator the factories share; a later call
  // in the same test returns that same object whatever mode it asks for.
  CHvxFireCoreMock& Make(BYTE mode) {
    HvxFire::IRegisterPointProduct* pointProduct = nullptr;
    EXPECT_EQ((mode == 0 ? CHvxFireCoreMock::CreateMode0 : CHvxFireCoreMock::CreateMode1)(&pointProduct), 0u);
    EXPECT_NE(pointProduct, nullptr);
    return *CHvxFireCoreMock::Current();
  }

  // Registers the point product: the command thread starts.
  HvxFire::IControl* Register(CHvxFireCoreMock& mock) {
    HvxFire::IControl* control = nullptr;
    EXPECT_EQ(mock.PointProduct()->Register(&control, &IID_HvxFireControl, &GUID_NULL), FWSTATUS_SUCCESS);
    return control;
  }

  ScriptedHost host;
  RecordingSink sink;
};

TEST_F(FireCoreMockTest, BothFactoriesShareOneSimulatorUntilTheRelease) {
  CHvxFireCoreMock& first = Make(1);
  EXPECT_EQ(&Make(0), &first);  // the other factory hands out the same one
  // The mode of the first creation sticks: the mode-0 factory call above did not change it.
  EXPECT_EQ(first.Mode(), 1);
  CHvxFireCoreMock::Release();
  EXPECT_EQ(CHvxFireCoreMock::Current(), nullptr);
  // After Release a new simulator is made, so its mode now follows the mode-0 factory.
  EXPECT_EQ(Make(0).Mode(), 0);
}

TEST_F(FireCoreMockTest, CannedPoliciesAreListedAndAnUnknownPolicysIteratorFails) {
  HvxFire::IPolicyManager* manager = Make(0).PolicyManager();
  HvxFire::IExistingPolicyList* list = nullptr;
  ASSERT_EQ(manager->GetExistingPolicyList(&list, FW_POLICY_TYPE_DEFAULT), FWSTATUS_SUCCESS);
  // Exactly the three canned policies, in the order of kPolicyIds.
  ASSERT_EQ(list->GetCount(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(IsEqualGUID(list->GetUids()[i], CHvxFireCoreMock::kPolicyIds[i]));
    HvxFire::IPolicyIterator* iterator = nullptr;
    ASSERT_EQ(manager->GetPolicyIterator(&iterator, &CHvxFireCoreMock::kPolicyIds[i]), FWSTATUS_SUCCESS);
    EXPECT_EQ(iterator->Rewind(0), FWSTATUS_SUCCESS);
    EXPECT_EQ(iterator->NextGroup(), nullptr);  // no rules
  }
  HvxFire::IPolicyIterator* iterator = nullptr;
  const GUID unknown = Guid(u"{50585450-0004-0000-0000-102030405060}");
  // A uid outside the canned list gets no iterator.
  EXPECT_EQ(manager->GetPolicyIterator(&iterator, &unknown), FWSTATUS_FAILURE);
}

TEST_F(FireCoreMockTest, UnsupportedOperationsFailAndRuleDeletionEndsOnTheNumberedRules) {
  CHvxFireCoreMock& mock = Make(0);
  HvxFire::IControl* control = mock.Control();
  HvxFire::IPolicyManager* manager = mock.PolicyManager();
  HvxFire::IRuleBuilder* rule = nullptr;
  ASSERT_EQ(manager->GetRuleBuilder(&rule), FWSTATUS_SUCCESS);
  HvxFire::IMatchListBuilder* matches = rule->GetMatchListBuilder();
  ASSERT_NE(matches, nullptr);  // mode 0
  // Points at the mock only so the check at the end can show that GetConnectionTable wrote null
  // over it.
  HvxFire::IConnectionTable* table = reinterpret_cast<HvxFire::IConnectionTable*>(&mock);
  const GUID application = CHvxFireCoreMock::kPolicyIds[0];
  const GUID network = CHvxFireCoreMock::kPolicyIds[1];
  // Deletion fails for this uid in the application policy and for networkAppRule in the network
  // policy, but succeeds when the two policies are swapped.
  const GUID cacheRule = Guid(u"{50585450-0001-0008-0002-000000000007}");
  const GUID networkAppRule = Guid(u"{50585450-0002-0009-0001-000000000003}");
  struct Case {
    const char* operation;
    FWSTATUS status;
    FWSTATUS expected;
  };
  // Every operation runs while the array is built, in listed order, before any status is checked;
  // the loop below only compares.
  const Case cases[] = {
      {"point product, after Unregister", mock.PointProduct()->Reserved1(), FWSTATUS_FAILURE},
      {"point product, last", mock.PointProduct()->Reserved2(), FWSTATUS_FAILURE},
      {"control, connection table", control->GetConnectionTable(&table, &IID_HvxFireConnectionTable), FWSTATUS_FAILURE},
      {"control, reserved", control->Reserved3(), FWSTATUS_FAILURE},
      {"policy manager, after GetRuleBuilder", manager->Reserved1(), FWSTATUS_FAILURE},
      {"policy manager, add policy", manager->AddPolicy(nullptr, nullptr, nullptr), FWSTATUS_SUCCESS},
      {"rule builder, last", rule->Reserved2(), FWSTATUS_FAILURE},
      {"rule builder, name", rule->SetName(u"x"), FWSTATUS_SUCCESS},
      {"match list, fourth from last", matches->Reserved26(), FWSTATUS_FAILURE},
      {"match list, third from last", matches->Reserved27(), FWSTATUS_FAILURE},
      {"match list, second from last", matches->Reserved28(), FWSTATUS_SUCCESS},
      {"match list, last", matches->Reserved29(), FWSTATUS_FAILURE},
      {"match list, an address", matches->AddAddress(FW_SIDE_REMOTE, nullptr, FALSE), FWSTATUS_SUCCESS},
      {"a cache rule of the application policy", manager->DeleteRule(&application, &cacheRule), FWSTATUS_FAILURE},
      {"a network-application rule", manager->DeleteRule(&network, &networkAppRule), FWSTATUS_FAILURE},
      {"a cache-rule uid in the network policy", manager->DeleteRule(&network, &cacheRule), FWSTATUS_SUCCESS},
      {"another rule", manager->DeleteRule(&application, &networkAppRule), FWSTATUS_SUCCESS},
  };
  for (const Case& c : cases) EXPECT_EQ(c.status, c.expected) << c.operation;
  // GetConnectionTable both fails and clears the caller's pointer.
  EXPECT_EQ(table, nullptr);
}

TEST_F(FireCoreMockTest, InMode1TheRuleBuilderGivesNoMatchList) {
  HvxFire::IRuleBuilder* rule = nullptr;
  ASSERT_EQ(Make(1).PolicyManager()->GetRuleBuilder(&rule), FWSTATUS_SUCCESS);
  // Mode 1's rule builder offers no match list, unlike mode 0's.
  EXPECT_EQ(rule->GetMatchListBuilder(), nullptr);
}

TEST_F(FireCoreMockTest, AdapterWalkGivesTheTwoCannedAdaptersThenNull) {
  HvxFire::INetworkAdapterIterator* adapters = Make(0).IpConfig()->GetNetworkAdapterIterator();
  ASSERT_NE(adapters, nullptr);
  // Two canned adapters, checked in the order the walk yields them.
  EXPECT_EQ(adapters->GetAdapterCount(), 2u);
  struct Expected {
    BYTE mac;
    FireAddress address;
    FireAddress gateway;
  };
  for (const Expected& expected :
       {Expected{1, V4(172, 16, 19, 97), V4(172, 16, 19, 1)}, Expected{2, V4(192, 168, 63, 1), V4(192, 168, 63, 1)}}) {
    HvxFire::INetworkAdapterInfo* adapter = adapters->GetNextAdapter();
    ASSERT_NE(adapter, nullptr);
    BYTE mac[8] = {};
    // The buffer size goes in and the MAC length comes back, 8 here; the last byte tells the two
    // adapters apart.
    DWORD length = sizeof(mac);
    EXPECT_EQ(adapter->GetMacAddress(mac, &length), FWSTATUS_SUCCESS);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(mac[7], expected.mac);
    EXPECT_TRUE(Same(*adapter->GetIpAddress(0), expected.address)) << Text(*adapter->GetIpAddress(0));
    // The second address of each adapter is IPv6.
    EXPECT_EQ(adapter->GetIpAddress(1)->version, 6u);
    EXPECT_TRUE(Same(*adapter->GetGatewayAddress(0), expected.gateway));
    EXPECT_EQ(std::u16string(adapter->GetName()), u"Mock Adapter");
    EXPECT_EQ(adapter->GetPhysicalMedium(), 1u);
    // DNS servers are not offered: the call fails.
    EXPECT_EQ(adapter->GetDnsServerList(&length, nullptr), FWSTATUS_FAILURE);
  }
  // After the second adapter the walk ends with null.
  EXPECT_EQ(adapters->GetNextAdapter(), nullptr);
}

TEST_F(FireCoreMockTest, AfterAResetTheAddressWalkStartsAtTheSecondAddressOfTheFirstAdapter) {
  HvxFire::IIpAddressIterator* addresses = Make(0).IpConfig()->GetIpAddressIterator();
  ASSERT_EQ(addresses->Reset(), FWSTATUS_SUCCESS);
  // The count is four although the walk yields three: after Reset it starts at the first adapter's
  // second address, the IPv6 link-local one, then gives the second adapter's IPv4 and IPv6
  // addresses.
  EXPECT_EQ(addresses->GetCount(), 4u);
  std::vector<std::string> walked;
  std::vector<FireAddress> masks;
  HvxFire::ILocalIpAddress* last = nullptr;
  // Bounded at five addresses so a walk that never returns null still ends.
  for (HvxFire::ILocalIpAddress* local = addresses->GetNext(); local != nullptr && walked.size() < 5;
       local = addresses->GetNext()) {
    FireAddress address{};
    FireAddress mask{};
    EXPECT_EQ(local->GetAddress(&address), FWSTATUS_SUCCESS);
    EXPECT_EQ(local->GetMask(&mask), FWSTATUS_SUCCESS);
    walked.push_back(Text(address));
    masks.push_back(mask);
    last = local;
  }
  const FireAddress linkLocal{{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0xc0, 0x4a, 0xbe, 0xff, 0xce, 0x9d, 0x5e, 0x3b}, 6};
  EXPECT_EQ(walked, (std::vector<std::string>{Text(linkLocal), Text(V4(192, 168, 63, 1)), Text(linkLocal)}));
  ASSERT_EQ(masks.size(), 3u);
  const FireAddress v6Mask{{64}, 6};
  const FireAddress v4Mask{{24, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0x00}, 4};
  EXPECT_TRUE(Same(masks[0], v6Mask)) << Text(masks[0]);
  EXPECT_TRUE(Same(masks[1], v4Mask)) << Text(masks[1]);
  // Past the end the cursors name no address.
  ASSERT_NE(last, nullptr);
  FireAddress past{};
  EXPECT_EQ(last->GetAddress(&past), FWSTATUS_FAILURE);

  // A rule builder's reset rewinds the cursors too.
  HvxFire::IRuleBuilder* rule = nullptr;
  ASSERT_EQ(CHvxFireCoreMock::Current()->PolicyManager()->GetRuleBuilder(&rule), FWSTATUS_SUCCESS);
  EXPECT_EQ(rule->Reset(), FWSTATUS_SUCCESS);
  HvxFire::ILocalIpAddress* first = addresses->GetNext();
  ASSERT_NE(first, nullptr);
  // past is reused as the output: the rewound walk starts again at the link-local address, as it
  // did after the address iterator's own Reset.
  EXPECT_EQ(first->GetAddress(&past), FWSTATUS_SUCCESS);
  EXPECT_TRUE(Same(past, linkLocal));
}

TEST_F(FireCoreMockTest, ReplyReportsTheEventIdsLow32BitsAndTheAction) {
  CHvxFireCoreMock& mock = Make(0);
  // Only the low 32 bits of 0x100000005, that is 5, reach the response.
  EXPECT_EQ(mock.Control()->ReplyToEvent(0x100000005ULL, FW_ACTION_ALLOW, 0, 0), FWSTATUS_SUCCESS);
  // Response 4 carries the event id text and then the action, "1" for allow.
  EXPECT_EQ(host.Responses(), (std::vector<Texts>{{u"4", u"5", u"1"}}));
}

TEST_F(FireCoreMockTest, AnEventWithoutASinkGivesOnlyResponse3) {
  CHvxFireCoreMock& mock = Make(0);
  // RunRequest returns 1 here, and the only response is 3 followed by the command number 1.
  EXPECT_EQ(mock.RunRequest(ptxtest::VariantArray(EventElements())), 1);
  EXPECT_EQ(host.Responses(), (std::vector<Texts>{{u"3", u"1"}}));
}

TEST_F(FireCoreMockTest, AnEventReachesTheSinkWithTheConvertedValues) {
  CHvxFireCoreMock& mock = Make(0);
  ASSERT_EQ(mock.Control()->RegisterForNotifications(&sink, &GUID_FIRECORE_EVENTS), FWSTATUS_SUCCESS);
  EXPECT_EQ(sink.references.load(), 1u);  // the core holds the sink
  // The same event is sent once with direction "2" and once with "1", so both the inbound and the
  // outbound conversion are checked.
  mock.RunRequest(ptxtest::VariantArray(EventElements(u"2")));
  mock.RunRequest(ptxtest::VariantArray(EventElements(u"1")));
  const auto events = sink.Events();
  ASSERT_EQ(events.size(), 2u);
  for (const SeenEvent& event : events) {
    const bool inbound = event.direction == FW_DIRECTION_INBOUND;
    SCOPED_TRACE(inbound ? "inbound" : "outbound");
    EXPECT_TRUE(IsEqualGUID(event.ruleUid, Guid(kRuleUid)));
    EXPECT_EQ(event.eventId, 77u);
    EXPECT_EQ(event.action, FW_ACTION_ASK_POINT_PRODUCT);
    EXPECT_EQ(event.logType, FW_LOG_EVENT_TYPE_TRAFFIC);
    EXPECT_EQ(event.protocol, 6);
    EXPECT_EQ(event.processId, 4242u);
    // The local side is the source of an outbound event and the destination of an
    // inbound one; ports in network order.
    const FireAddress& local = inbound ? event.destination : event.source;
    const FireAddress& remote = inbound ? event.source : event.destination;
    EXPECT_TRUE(Same(local, V4(10, 0, 0, 5))) << Text(local);
    EXPECT_TRUE(Same(remote, V4(93, 184, 216, 34))) << Text(remote);
    // Ports arrive byte-swapped: 49152 is 0xC000 and shows as 0x00C0, and 443 is 0x01BB and shows
    // as 0xBB01.
    EXPECT_EQ(inbound ? event.destinationPort : event.sourcePort, 0x00C0);  // 49152
    EXPECT_EQ(inbound ? event.sourcePort : event.destinationPort, 0xBB01);  // 443
    // The MD5 text loses its hyphens and its 32 hexadecimal digits become the 16 bytes in order.
    EXPECT_EQ(event.md5, (std::array<BYTE, 16>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB,
                                               0xCC, 0xDD, 0xEE, 0xFF}));
    EXPECT_EQ(event.path, u"C:\\Apps\\browser.exe");
    ASSERT_EQ(event.matches.size(), 1u);  // once through
    // The one triple pairs a group id from the simulator with request elements 2 and 3.
    EXPECT_TRUE(IsEqualGUID(event.matches[0][0], CHvxFireCoreMock::kExtraMatchGroup));
    EXPECT_TRUE(IsEqualGUID(event.matches[0][1], Guid(kPolicyUid)));
    EXPECT_TRUE(IsEqualGUID(event.matches[0][2], Guid(kExtraRuleUid)));
  }
  EXPECT_EQ(mock.Control()->UnregisterForNotifications(), FWSTATUS_SUCCESS);
  // Unregistering gives the sink's reference back.
  EXPECT_EQ(sink.references.load(), 0u);
}

TEST_F(FireCoreMockTest, MalformedRequestsAreAnsweredAndChangeNothing) {
  CHvxFireCoreMock& mock = Make(0);
  ASSERT_EQ(mock.Control()->RegisterForNotifications(&sink, &GUID_FIRECORE_EVENTS), FWSTATUS_SUCCESS);
  struct Case {
    const char* name;
    std::size_t element;       // replaced, or the first one dropped
    const char16_t* value;     // null: the elements from `element` on are missing
  };
  const Case cases[] = {
      {"elements missing", 10, nullptr},
      {"not a GUID", 1, u"not-a-guid"},
      {"a host name as address", 8, u"localhost"},
      {"a 31-digit MD5", 13, u"0011223344556677889AABBCCDDEEFF"},
      {"an MD5 with a non-hexadecimal digit", 13, u"0011223344556677889AABBCCDDEEFG"},
      {"a port above 65535", 10, u"70000"},
      {"an event id that is no number", 4, u"seventy"},
      {"no path", 15, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ATL::CComVariant> elements = EventElements();
    if (c.value == nullptr) {
      // Drops the element at that index and all after it, e.g. 10 keeps elements 0 to 9, so both
      // ports and everything later are missing.
      elements.resize(c.element);
    } else {
      // A text takes the place of the valid value at that position.
      elements[c.element] = c.value;
    }
    EXPECT_EQ(mock.RunRequest(ptxtest::VariantArray(elements)), 1);
  }
  // Every malformed event is still answered with response 3 for command 1, and none of them
  // reaches the sink.
  EXPECT_EQ(host.Responses(), std::vector<Texts>(std::size(cases), Texts{u"3", u"1"}));
  EXPECT_TRUE(sink.Events().empty());

  // Without a command number nothing is answered.
  EXPECT_EQ(mock.RunRequest(ptxtest::VariantArray({ATL::CComVariant(u"first")})), 0);
  EXPECT_EQ(mock.RunRequest(ptxtest::VariantArray({})), 0);
  // A plain number in place of an array also returns 0 with no response.
  EXPECT_EQ(mock.RunRequest(ATL::CComVariant(5L)), 0);
  EXPECT_EQ(host.Responses().size(), std::size(cases));
  EXPECT_EQ(mock.Control()->UnregisterForNotifications(), FWSTATUS_SUCCESS);
}

TEST_F(FireCoreMockTest, EngineCommandsReachTheHostAndTheIpConfigurationTheSink) {
  CHvxFireCoreMock& mock = Make(0);
  // Each number is sent as a one-element array; 99 matches no engine command.
  for (const LONG command : {18L, 26L, 27L, 28L, 30L, 99L}) mock.RunRequest(ptxtest::VariantArray({command}));
  // Commands 18, 26, 27, 28 and 30 call the host in that order; 27 turns Windows Firewall off and
  // 28 turns it on.
  EXPECT_EQ(host.Commands(), (Texts{u"network", u"reputation IP rules", u"Windows Firewall off", u"Windows Firewall on",
                                    u"firewall off and on"}));
  // Every command, known or not, is answered with response 3 and its number.
  EXPECT_EQ(host.Responses(),
            (std::vector<Texts>{{u"3", u"18"}, {u"3", u"26"}, {u"3", u"27"}, {u"3", u"28"}, {u"3", u"30"}, {u"3", u"99"}}));
  // Without a sink, command 18 notifies nobody.
  EXPECT_TRUE(sink.IpConfigs().empty());
  ASSERT_EQ(mock.Control()->RegisterForNotifications(&sink, &GUID_FIRECORE_EVENTS), FWSTATUS_SUCCESS);
  mock.RunRequest(ptxtest::VariantArray({18L}));
  // With a sink, command 18 hands the sink the simulator's own IpConfig object.
  EXPECT_EQ(sink.IpConfigs(), (std::vector<HvxFire::IIpConfigChanged*>{mock.IpConfig()}));
  EXPECT_EQ(mock.Control()->UnregisterForNotifications(), FWSTATUS_SUCCESS);
}

TEST_F(FireCoreMockTest, TheCommandThreadRunsRequestsUntilCommand31) {
  CHvxFireCoreMock& mock = Make(0);
  // Command 31 is scripted as text, and the request after it is never fetched.
  host.Script(ptxtest::VariantArray({99L}));
  host.Script(ptxtest::VariantArray({ATL::CComVariant(u"31")}));
  host.Script(ptxtest::VariantArray({5L}));
  HvxFire::IControl* control = Register(mock);
  ASSERT_NE(control, nullptr);
  // Waits for the start response and the two answered commands.
  EXPECT_TRUE(ptxtest::Eventually([&] { return host.Responses().size() >= 3; }));
  EXPECT_EQ(mock.PointProduct()->Unregister(&GUID_NULL, 1), FWSTATUS_SUCCESS);
  CHvxFireCoreMock::Release();  // waits for the thread
  // Responses start with {"1"} when the thread begins and end with one {"2"}; in between, 99 and
  // 31 are answered like any other command.
  EXPECT_EQ(host.Responses(), (std::vector<Texts>{{u"1"}, {u"3", u"99"}, {u"3", u"31"}, {u"2"}}));
  EXPECT_EQ(host.Pending(), 1u);  // never fetched
}

TEST_F(FireCoreMockTest, UnregisterEndsTheCommandThread) {
  CHvxFireCoreMock& mock = Make(0);
  Register(mock);
  EXPECT_EQ(mock.PointProduct()->Unregister(&GUID_NULL, 1), FWSTATUS_SUCCESS);
  // The thread stops after Unregister with no command 31.
  EXPECT_TRUE(ptxtest::Eventually([&] { return !mock.IsRunning(); }));
  // Scripted after the thread has stopped, so it is never answered.
  host.Script(ptxtest::VariantArray({7L}));
  CHvxFireCoreMock::Release();
  EXPECT_EQ(host.Responses(), (std::vector<Texts>{{u"1"}, {u"2"}}));
}

// The platform clock stands still here: a thread that waits between empty polls asks once
// until the clock moves on.
class FireCoreMockPolling : public ptxtest::MachineTest {};

TEST_F(FireCoreMockPolling, BetweenEmptyPollsTheThreadWaitsInsteadOfSpinning) {
  ScriptedHost host;
  CHvxFireCoreMock::SetHost(&host);
  HvxFire::IRegisterPointProduct* pointProduct = nullptr;
  ASSERT_EQ(CHvxFireCoreMock::CreateMode0(&pointProduct), 0u);
  HvxFire::IControl* control = nullptr;
  ASSERT_EQ(pointProduct->Register(&control, &IID_HvxFireControl, &GUID_NULL), FWSTATUS_SUCCESS);
  // The first fetch finds the queue empty.
  EXPECT_TRUE(ptxtest::Eventually([&] { return host.Fetches() >= 1; }));
  // Real time passes but the platform clock does not, so a waiting thread fetches nothing more.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(host.Fetches(), 1u);
  // Moving the clock on by one idle interval lets the thread poll again.
  clock().Advance(std::chrono::milliseconds(CHvxFireCoreMock::kIdlePollMs));
  EXPECT_TRUE(ptxtest::Eventually([&] { return host.Fetches() >= 2; }));
  CHvxFireCoreMock::Release();  // stops the thread in its wait
  CHvxFireCoreMock::SetHost(nullptr);
}

// The sink changes on the test's thread while the command thread raises events with it.
TEST(FireCoreMockCallbacks, TheSinkChangesWhileTheThreadRaisesEvents) {
  ScriptedHost host;
  RecordingSink sink;
  CHvxFireCoreMock::SetHost(&host);
  // 200 scripted events keep the thread raising events while the loop below changes the sink.
  constexpr int kEvents = 200;
  for (int i = 0; i < kEvents; ++i) host.Script(ptxtest::VariantArray(EventElements()));
  HvxFire::IRegisterPointProduct* pointProduct = nullptr;
  ASSERT_EQ(CHvxFireCoreMock::CreateMode0(&pointProduct), 0u);
  HvxFire::IControl* control = nullptr;
  ASSERT_EQ(pointProduct->Register(&control, &IID_HvxFireControl, &GUID_NULL), FWSTATUS_SUCCESS);
  // Toggles the sink until the thread has fetched every request, bounded so the loop still ends if
  // the thread stalls.
  for (int i = 0; host.Pending() > 0 && i < 100000; ++i) {
    control->RegisterForNotifications(&sink, &GUID_FIRECORE_EVENTS);
    control->UnregisterForNotifications();
    std::this_thread::yield();
  }
  // One start response plus one response 3 per event, whatever sink state each event met.
  EXPECT_TRUE(ptxtest::Eventually([&] { return host.Responses().size() >= kEvents + 1; }));
  pointProduct->Unregister(&GUID_NULL, 1);
  CHvxFireCoreMock::Release();
  CHvxFireCoreMock::SetHost(nullptr);
  // Every reference the core took during the toggling was given back.
  EXPECT_EQ(sink.references.load(), 0u);
}

}  // namespace
