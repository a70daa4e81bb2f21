/*
 * Converts an IP rule between its XML texts and its binary address records. ReadXml fills the
 * texts through the attribute table; ParseTextFields then parses them into records and link-layer
 * bytes and refreshes ruleId. UpdateTextFields goes back from the records to the texts. Only
 * numeric addresses are read: dotted quads directly, other text through ResolveHostAddress with
 * look-up off. IsSameRange, Contains and GetRuleId work on the records, so they reflect the texts
 * only after ParseTextFields.
 */
#include "shared/settings/ptx_ip_rule.h"

#include "shared/util/format_string.h"
#include "shared/util/hex_bytes.h"
#include "shared/net/net_address.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <cstring>

namespace {

constexpr DWORD kFamilyIPv4 = 2;
constexpr DWORD kFamilyIPv6 = 23;

using IpRule = CPTXIPRule;
// Some attribute names differ from the members: "from", "to", "sqiplocal" and "mac" hold the texts
// that ParseTextFields reads. When absent, "accesslevel" gives Public, "enabled" gives 1 and
// "expiration" gives never.
constexpr KnownAttribute kIpRuleAttributes[] = {
    Known<&IpRule::accessLevel>("accesslevel", NETWORK_TYPE_PUBLIC),
    Known<&IpRule::adapterDescription>("adapterdesc"),
    Known<&IpRule::appPath>("apppath"),
    Known<&IpRule::autoCreated>("autocreated"),
    Known<&IpRule::connectionName>("connectionname"),
    Known<&IpRule::dateModified>("datemodified"),
    Known<&IpRule::description>("description"),
    Known<&IpRule::domain>("domain"),
    Known<&IpRule::enabled>("enabled", 1),
    Known<&IpRule::expiration>("expiration", kIpRuleNeverExpires),
    Known<&IpRule::fromText>("from"),
    Known<&IpRule::macText>("mac"),
    Known<&IpRule::networkName>("networkname"),
    Known<&IpRule::sqDateAccess>("sqdateaccess"),
    Known<&IpRule::sqFlag>("sqflag"),
    Known<&IpRule::sqIncoming>("sqincoming"),
    Known<&IpRule::localText>("sqiplocal"),
    Known<&IpRule::sqPortLocal>("sqportlocal"),
    Known<&IpRule::sqPortRemote>("sqportremote"),
    Known<&IpRule::sqProtocol>("sqprotocol"),
    Known<&IpRule::toText>("to"),
};
static_assert(IsSortedByName(kIpRuleAttributes));

constexpr LONG kLongestIPv6Prefix = 128;

// The part of an address text before "/"; the number after it goes to `prefix` when
// one is asked for and it can be a prefix length (others would make masks of nothing
// for the rules built from the range).
std::u16string_view SplitPrefix(const std::u16string& text, LONG* prefix) {
  const std::size_t slash = text.find(u'/');
  if (slash == std::u16string::npos) return text;
  if (prefix != nullptr) {
    const auto length = wcstol(text.c_str() + slash + 1, nullptr, 10);
    if (length >= 0 && length <= kLongestIPv6Prefix) *prefix = static_cast<LONG>(length);
  }
  return std::u16string_view(text).substr(0, slash);
}

// Four decimal numbers of 0 to 255 without leading zeros, separated by dots: the form
// every numeric reading of an address takes alike, read here without the resolver.
bool ReadDottedQuad(std::u16string_view text, BYTE (&bytes)[4]) {
  std::size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && (at >= text.size() || text[at++] != u'.')) return false;
    const std::size_t start = at;
    unsigned value = 0;
    // At most three digits are taken per part, so "1234.0.0.1" stops after 123 and fails on the
    // missing dot.
    while (at < text.size() && text[at] >= u'0' && text[at] <= u'9' && at - start < 3)
      value = value * 10 + (text[at++] - u'0');
    const std::size_t digits = at - start;
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == u'0')) return false;
    bytes[part] = static_cast<BYTE>(value);
  }
  // Trailing text, as in "1.2.3.4.5", rejects the whole address.
  return at == text.size();
}

// A numeric address (no name look-up); a zero record when the text holds none.
AddressRecord ParseAddress(std::u16string_view text) {
  AddressRecord record{};
  BYTE quad[4];
  if (ReadDottedQuad(text, quad)) {
    record.family = kFamilyIPv4;
    // The four bytes are repeated across all 16 bytes of the record. Code that reads past the
    // fourth byte, such as GetRuleId's to-address part, therefore sees copies of the quad.
    for (int copy = 0; copy < 4; ++copy) std::copy(std::begin(quad), std::end(quad), record.address + 4 * copy);
  } else if (!text.empty() && !ResolveHostAddress(std::u16string(text).c_str(), false, &record)) {
    record = AddressRecord{};
  }
  return record;
}

DWORD HostOrderIPv4(const AddressRecord& record) {
  const BYTE* a = record.address;
  return static_cast<DWORD>(a[0]) << 24 | static_cast<DWORD>(a[1]) << 16 | static_cast<DWORD>(a[2]) << 8 | a[3];
}

}  // namespace

std::u16string NetworkTypeName(DWORD type) {
  switch (type) {
    case NETWORK_TYPE_HOME: return u"Home";
    case NETWORK_TYPE_WORK: return u"Work";
    case NETWORK_TYPE_PUBLIC: return u"Public";
    case NETWORK_TYPE_BANNED: return u"Banned";
    // For example, type 7 gives "Invalid:7".
    default: return Fennrock::FormatString(u"Invalid:%d", type);
  }
}

const IpRuleId& CPTXIPRule::GetRuleId() {
  ruleId = {};
  std::copy_n(fromAddress.address, 4, ruleId.begin());
  // The family value is split into two bytes, low byte first.
  ruleId[4] = static_cast<BYTE>(fromAddress.family & 0xFF);
  ruleId[5] = static_cast<BYTE>((fromAddress.family >> 8) & 0xFF);
  // Only link-layer bytes 5 and 1 enter the id, so rules that differ only in the other bytes share
  // an id.
  ruleId[6] = macBytes[5];
  ruleId[7] = macBytes[1];
  std::copy_n(toAddress.address, 8, ruleId.begin() + 8);
  return ruleId;
}

bool CPTXIPRule::IsSameRange(const CPTXIPRule& other) const {
  if (macLength != other.macLength || macLength > kMaxMacLength ||
      !std::equal(macBytes, macBytes + macLength, other.macBytes) || fromAddress.family != other.fromAddress.family)
    return false;
  std::size_t compared = 0;
  if (fromAddress.family == kFamilyIPv4)
    compared = 4;
  else if (fromAddress.family == kFamilyIPv6)
    compared = 16;
  else
    return false;
  return std::equal(fromAddress.address, fromAddress.address + compared, other.fromAddress.address) &&
         std::equal(toAddress.address, toAddress.address + compared, other.toAddress.address);
}

bool CPTXIPRule::Contains(const AddressRecord& address) const {
  // An address of one family never falls in a range of the other.
  if (address.family != fromAddress.family) return false;
  if (address.family == kFamilyIPv4) {
    const DWORD value = HostOrderIPv4(address);
    return HostOrderIPv4(fromAddress) <= value && value <= HostOrderIPv4(toAddress);
  }
  // For IPv6 the to address plays no part.
  if (address.family == kFamilyIPv6) return std::equal(address.address, address.address + 16, fromAddress.address);
  return false;
}

std::u16string CPTXIPRule::ToString() const {
  return Fennrock::FormatString(u"Type:%s, From:%s, To:%s, MAC:%s, Desc:%s, SQ:%d, Expiration file time:%I64u",
                                NetworkTypeName(accessLevel), fromText, toText, macText, description, sqFlag,
                                expiration);
}

void CPTXIPRule::UpdateTextFields() {
  // Each IPv6 record (from, to and local alike) gets "/" and ipv6PrefixLength, e.g. "fe80::1/64".
  // IPv4 texts get no suffix.
  const auto text = [this](const AddressRecord& record) {
    std::u16string address = FormatIpAddress(record.address, static_cast<USHORT>(record.family));
    if (record.family == kFamilyIPv6) {
      char digits[16];
      // to_chars writes ASCII digits with no terminator, and the loop widens them one by one up to
      // the returned end.
      const auto end = std::to_chars(std::begin(digits), std::end(digits), ipv6PrefixLength).ptr;
      address += u'/';
      for (const char* digit = digits; digit != end; ++digit) address += static_cast<char16_t>(*digit);
    }
    return address;
  };
  fromText = text(fromAddress);
  toText = text(toAddress);
  localText = text(localAddress);
  // A macLength above eight still formats only the eight stored bytes.
  macText = HexText(macBytes, std::min(macLength, kMaxMacLength));
}

void CPTXIPRule::ParseTextFields() {
  // Only the from text sets ipv6PrefixLength; a prefix on the to or local text is dropped.
  fromAddress = ParseAddress(SplitPrefix(fromText, &ipv6PrefixLength));
  toAddress = ParseAddress(SplitPrefix(toText, nullptr));
  localAddress = ParseAddress(SplitPrefix(localText, nullptr));

  // A longer text is cut to the bytes the rule holds; an odd final digit is ignored.
  std::fill(std::begin(macBytes), std::end(macBytes), BYTE{0});
  // For example, "001122334455" gives six bytes, seven digits give three, and twenty digits are
  // cut to eight bytes.
  macLength = static_cast<DWORD>(std::min<std::size_t>(macText.size() / 2, kMaxMacLength));
  ReadHexPairs(macText, macBytes, macLength);
  // An all-zero address, or an empty text, counts as none: the length becomes 0 and the text is
  // cleared.
  if (std::all_of(macBytes, macBytes + macLength, [](BYTE b) { return b == 0; })) {
    macLength = 0;
    macText.clear();
  }
  // ruleId is refreshed last, from the new records and bytes, so HasIPRuleId compares against the
  // parsed values.
  GetRuleId();
}

std::span<const KnownAttribute> CPTXIPRule::KnownAttributes() const { return kIpRuleAttributes; }

void CPTXIPRule::ReadXml(pugi::xml_node element) {
  ReadAttributes(element);
  // ParseTextFields must follow ReadAttributes, which fills the texts it reads.
  ParseTextFields();
}

void CPTXIPRule::WriteXml(CXmlTextWriter& writer) const { WriteAttributes(writer); }
