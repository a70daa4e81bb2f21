// The trusted and banned address rules: checks before an add or an edit, and the making
// of a new rule.
#include "uishim/facade/firewall_settings.h"

#include "shared/net/net_address.h"
#include "uishim/facade/rule_dates.h"
#include "uishim/facade/script_inputs.h"
#include "uishim/facade/value_translations.h"

#include <win32/text/format.h>

#include <algorithm>
#include <optional>
#include <string>

namespace uishim {
namespace {

// ValidateIPRule's result codes. 0 means the rule passed every check.
constexpr LONG kDuplicateRule = 1;
constexpr LONG kBadFirstAddress = 2;
constexpr LONG kBadLastAddress = 3;
constexpr LONG kRangeNotAscending = 4;

// Only ASCII A–Z are folded, so "AB" matches "ab". Every other character must match exactly.
bool EqualIgnoringCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// An address text of either family, resolved numerically (no name lookup).
bool Parse(const std::u16string& text, AddressRecord& record) {
  return !text.empty() && ResolveHostAddress(text.c_str(), false, &record);
}

DWORD IPv4Value(const AddressRecord& record) {
  return static_cast<DWORD>(record.address[0]) << 24 | static_cast<DWORD>(record.address[1]) << 16 |
         static_cast<DWORD>(record.address[2]) << 8 | record.address[3];
}

// A property of an item as text; empty when it cannot be read.
std::optional<std::u16string> ReadText(IHvConfig* item, LONG property) {
  ATL::CComVariant value;
  LONG hrHv = 0;
  // An unreadable property gives nullopt, and that item then never counts as a duplicate.
  if (HvApiCallFailed(item->GetValue(property, &value, &hrHv), hrHv)) return std::nullopt;
  return TextOf(value);
}

}  // namespace

LONG CFirewallSettings::ValidateIPRule(bool singleForm, ATL::CComVariant& first, ATL::CComVariant& last,
                                       ULONG rowId) {
  std::u16string firstText = TextOf(first);
  if (singleForm) {
    // With no "/prefix", family 23 texts get 128: "fe80::1" is stored as "fe80::1/128".
    unsigned prefix = 128;
    bool prefixGiven = false;
    if (const std::size_t slash = firstText.find(u'/'); slash != std::u16string::npos) {
      const std::u16string digits = firstText.substr(slash + 1);
      // The prefix must be one to three decimal digits in 1..128. "/64" passes, "/0" fails the
      // range and "/1000" fails the length.
      if (digits.empty() || digits.size() > 3) return kBadFirstAddress;
      prefix = 0;
      for (const char16_t c : digits) {
        if (c < u'0' || c > u'9') return kBadFirstAddress;
        prefix = prefix * 10 + static_cast<unsigned>(c - u'0');
      }
      if (prefix < 1 || prefix > 128) return kBadFirstAddress;
      prefixGiven = true;
      firstText = firstText.substr(0, slash);
    }
    // Any '%' in the text is refused before parsing.
    if (firstText.find(u'%') != std::u16string::npos) return kBadFirstAddress;
    AddressRecord record;
    if (!Parse(firstText, record)) return kBadFirstAddress;
    if (record.family == 2) {
      if (prefixGiven) return kBadFirstAddress;
      // A family 2 text must carry no prefix and exactly three dots; any other text that parses is
      // refused. First and last are both set to the text with the prefix stripped.
      if (std::count(firstText.begin(), firstText.end(), u'.') != 3) return kBadFirstAddress;
      first = firstText.c_str();
      last = firstText.c_str();
    } else if (record.family == 23) {
      // First and last become the same "address/prefix" text, which is what later duplicate checks
      // compare.
      const std::u16string withPrefix = plat::FormatW(u"%s/%u", firstText.c_str(), prefix);
      first = withPrefix.c_str();
      last = withPrefix.c_str();
    } else {
      return kBadFirstAddress;
    }
  } else {
    AddressRecord from;
    AddressRecord to;
    if (!Parse(firstText, from) || from.family != 2) return kBadFirstAddress;
    if (!Parse(TextOf(last), to) || to.family != 2) return kBadLastAddress;
    if (IPv4Value(from) >= IPv4Value(to)) return kRangeNotAscending;
  }

  // Another rule of the same first and last address and gateway MAC.
  const ListCache& cache = Cache(ShimList::IPAddresses);
  std::u16string mac;
  // An edit compares against the gateway MAC of the row being edited. A new rule (rowId 0), or an
  // uncached row, compares against an empty MAC.
  if (IHvConfig* row = rowId != 0 ? cache.Find(rowId) : nullptr) mac = ReadText(row, HVFW_IPRULE_MAC).value_or(u"");
  const std::u16string wantedFirst = TextOf(first);
  const std::u16string wantedLast = TextOf(last);
  // The edited row is skipped, so saving it unchanged is not a duplicate. The comparison uses
  // first and last as rewritten above, ignoring case.
  for (const auto& [id, entry] : cache.Items()) {
    if (id == rowId || entry.item == nullptr) continue;
    const auto from = ReadText(entry.item, HVFW_IPRULE_FROM);
    const auto to = ReadText(entry.item, HVFW_IPRULE_TO);
    const auto gateway = ReadText(entry.item, HVFW_IPRULE_MAC);
    if (from && to && gateway && EqualIgnoringCase(*from, wantedFirst) && EqualIgnoringCase(*to, wantedLast) &&
        EqualIgnoringCase(*gateway, mac))
      return kDuplicateRule;
  }
  return 0;
}

HRESULT CFirewallSettings::CreateIPRule(const VARIANT& notes, const VARIANT& first, const VARIANT& last,
                                        LONG accessLevel, LONG expiresInDays, ATL::CComPtr<IHvConfig>& item,
                                        LONG* hrHv) {
  IHvFWConfigCollection* collection = Cache(ShimList::IPAddresses).collection;
  // Without a fetched collection the result is E_FAIL, and *hrHv is left as the caller set it.
  if (collection == nullptr) return E_FAIL;
  ATL::CComVariant created;
  HRESULT hr = collection->CreateNew(&created, hrHv);
  if (HvApiCallFailed(hr, *hrHv)) return hr;
  if (created.vt != VT_DISPATCH || created.pdispVal == nullptr ||
      FAILED(created.pdispVal->QueryInterface(IID_IHvConfig, reinterpret_cast<void**>(&item)))) {
    *hrHv = HVERROR_FAILED;  // CreateNew's success code no longer holds
    return E_NOINTERFACE;
  }
  // The SetValue results are not looked at. Each one overwrites *hrHv, and only AddItem and Apply
  // decide the outcome.
  item->SetValue(HVFW_IPRULE_DESCRIPTION, notes, hrHv);
  item->SetValue(HVFW_IPRULE_FROM, first, hrHv);
  item->SetValue(HVFW_IPRULE_TO, last, hrHv);
  item->SetValue(HVFW_IPRULE_ACCESS_LEVEL, ATL::CComVariant(AccessLevelToApi(accessLevel)), hrHv);
  // A negative day count keeps the -1.0 date. Otherwise DateAfterDays fills in the expiry.
  ATL::CComVariant expiry(-1.0, VT_DATE);
  if (expiresInDays >= 0) DateAfterDays(expiresInDays, &expiry);
  item->SetValue(HVFW_IPRULE_EXPIRATION, expiry, hrHv);
  hr = collection->AddItem(created, hrHv);
  // Apply runs only after AddItem succeeded. The returned hr is the failing AddItem's or Apply's.
  if (!HvApiCallFailed(hr, *hrHv)) hr = collection->Apply(hrHv);
  return hr;
}

}  // namespace uishim
