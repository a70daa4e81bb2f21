/*
 * Turns a harness command-1 request into the values of a simulated core event, and answers two of
 * that event's queries that need more than a field read. ParseMockEvent reads elements 1 to 15
 * through an ElementReader, which stops converting at the first bad element and keeps its index.
 * The caller gets either every value or that index, never a partly filled result. Protocol and
 * ports are range-checked as 32-bit numbers before being narrowed, and the ports are stored in
 * network order. MockEvent gives its single extra matched rule once and exposes the program path
 * with its length.
 */
#include "firecore/simulator/mock_event.h"

#include "firecore/simulator/fire_core_mock.h"
#include "shared/net/fire_address.h"
#include "shared/net/net_address.h"

#include <winsock2.h>

namespace fire_core_mock {

namespace {

// Any failing HRESULT from CLSIDFromString counts as an element that does not convert.
bool ToGuid(const std::u16string& text, GUID& uid) { return SUCCEEDED(CLSIDFromString(text.c_str(), &uid)); }

// The element counts only when resolving the text and the conversion of the resolved record to a
// FireAddress both succeed.
bool ToAddress(const std::u16string& text, FireAddress& address) {
  AddressRecord record{};
  return ResolveHostAddress(text.c_str(), false, &record) && SockAddrToFireAddress(&record, &address);
}

// -1 marks a character that is not a hexadecimal digit, and ToMd5 treats it as failure; both cases
// of letters are accepted.
int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Exactly 32 hexadecimal digits once the dashes are dropped.
bool ToMd5(const std::u16string& text, BYTE (&md5)[16]) {
  // Dashes anywhere are dropped before counting, so a dashed form and a plain form of the same 32
  // digits give the same bytes.
  std::u16string digits;
  for (const char16_t c : text) {
    if (c != u'-') digits.push_back(c);
  }
  if (digits.size() != 32) return false;
  // Each byte takes the high digit first, so the digits "a" and "B" give byte 0xAB; one bad digit
  // rejects the whole text, though bytes already written into md5 stay.
  for (std::size_t i = 0; i < 16; ++i) {
    const int high = HexDigit(digits[2 * i]);
    const int low = HexDigit(digits[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    md5[i] = static_cast<BYTE>(high << 4 | low);
  }
  return true;
}

// Reads element after element; the first that fails is remembered and stops the rest.
class ElementReader {
 public:
  explicit ElementReader(const CMockRequest& request) : m_request(request) {}

  std::size_t Failed() const { return m_failed; }

  void Guid(std::size_t index, GUID& uid) {
    std::u16string text;
    Check(index, Text(index, text) && ToGuid(text, uid));
  }
  void Address(std::size_t index, FireAddress& address) {
    std::u16string text;
    Check(index, Text(index, text) && ToAddress(text, address));
  }
  void Md5(std::size_t index, BYTE (&md5)[16]) {
    std::u16string text;
    Check(index, Text(index, text) && ToMd5(text, md5));
  }
  // An unsigned number no larger than `limit`.
  void Number(std::size_t index, ULONG& value, ULONG limit = 0xFFFFFFFFu) {
    // Once an earlier element has failed, this one is not read at all. A value above the limit
    // fails like a missing one: 70000 with limit 0xFFFF fails, while 65535 passes.
    Check(index, m_failed == 0 && m_request.GetUInt(index, value) && value <= limit);
  }
  void Path(std::size_t index, std::u16string& path) { Check(index, Text(index, path)); }

 private:
  bool Text(std::size_t index, std::u16string& text) { return m_failed == 0 && m_request.GetText(index, text); }
  void Check(std::size_t index, bool ok) {
    // Only the first failure is kept. Index 0 cannot be told apart from "no failure", which is why
    // the event's elements start at 1.
    if (!ok && m_failed == 0) m_failed = index;
  }

  const CMockRequest& m_request;
  std::size_t m_failed = 0;
};

}  // namespace

// Protocol and ports go through ULONG temporaries with limits 0xFF and 0xFFFF, so the narrowing
// casts below cannot truncate. For example, port 443 is stored as htons(443).
MockEventParse ParseMockEvent(const CMockRequest& request) {
  MockEventValues values;
  ElementReader read(request);
  ULONG protocol = 0;
  ULONG localPort = 0;
  ULONG remotePort = 0;
  read.Guid(1, values.ruleUid);
  read.Guid(2, values.secondUid);
  read.Guid(3, values.extraRuleUid);
  read.Number(4, values.eventId);
  read.Number(5, values.action);
  read.Number(6, values.logType);
  read.Address(7, values.local);
  read.Address(8, values.remote);
  read.Number(9, protocol, 0xFF);
  read.Number(10, localPort, 0xFFFF);
  read.Number(11, remotePort, 0xFFFF);
  read.Number(12, values.processId);
  read.Md5(13, values.md5);
  read.Number(14, values.direction);
  read.Path(15, values.path);
  // On any failure the values are discarded and only the index of the first bad element is
  // returned.
  if (read.Failed() != 0) return {std::nullopt, read.Failed()};
  values.protocol = static_cast<BYTE>(protocol);
  values.localPort = htons(static_cast<USHORT>(localPort));
  values.remotePort = htons(static_cast<USHORT>(remotePort));
  return {std::move(values), 0};
}

// The flag makes every call after the first return false, so a caller looping until false sees
// exactly one extra match per event. Null out pointers are skipped, not refused.
bool MockEvent::NextMatchedRule(GUID* groupUid, GUID* policyUid, GUID* ruleUid) {
  if (m_extraMatchGiven) return false;
  m_extraMatchGiven = true;
  if (groupUid != nullptr) *groupUid = CHvxFireCoreMock::kExtraMatchGroup;
  if (policyUid != nullptr) *policyUid = m_values.secondUid;
  if (ruleUid != nullptr) *ruleUid = m_values.extraRuleUid;
  return true;
}

// The length counts UTF-16 units without the terminator. The pointer stays valid only while this
// event and its path are unchanged.
const WCHAR* MockEvent::GetImagePath(ULONGLONG* length) {
  if (length != nullptr) *length = m_values.path.size();
  return m_values.path.c_str();
}

}  // namespace fire_core_mock
