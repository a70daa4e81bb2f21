/*
 * Converts between a port-list text and the port-range items of a configuration collection.
 * ParsePortListText splits the text at commas and hands each token to ParseToken, which uses
 * ParsePort for each side of a hyphen. SetPortList parses the whole text before it touches the
 * collection, then empties it and rebuilds it one item per range. It first reads the current list
 * through GetPortListText, so a text that already matches writes nothing.
 */
#include "uishim/facade/port_list.h"

#include "uishim/config/api_helper.h"
#include "uishim/facade/script_inputs.h"

#include <atlbase.h>
#include <win32/text/format.h>

#include <string>

namespace uishim {
namespace {

// Upper bound for every port that ParsePort accepts, and the port that an open end such as "80-"
// stands for.
constexpr LONG kHighestPort = 65535;

// A decimal port; empty for no digits, a non-digit or a value above 65535.
std::optional<LONG> ParsePort(std::u16string_view text) {
  if (text.empty()) return std::nullopt;
  LONG value = 0;
  for (const char16_t c : text) {
    // Signs and spaces are refused too, so " 80" and "+80" are no ports.
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + (c - u'0');
    // The bound is checked after each digit, so the value never passes 65535*10+9 before it is
    // refused. Leading zeros are accepted: "0080" gives 80.
    if (value > kHighestPort) return std::nullopt;
  }
  return value;
}

std::optional<PortRange> ParseToken(std::u16string_view token) {
  // Only the first hyphen splits. In "80-90-100" the last part "90-100" still holds a hyphen, and
  // ParsePort refuses it.
  const std::size_t hyphen = token.find(u'-');
  if (hyphen == std::u16string_view::npos) {
    const auto port = ParsePort(token);
    if (!port) return std::nullopt;
    return PortRange{*port, *port};
  }
  const std::u16string_view firstText = token.substr(0, hyphen);
  const std::u16string_view lastText = token.substr(hyphen + 1);
  // A lone "-" would mean every port, and it is refused.
  if (firstText.empty() && lastText.empty()) return std::nullopt;
  const auto first = firstText.empty() ? std::optional<LONG>(0) : ParsePort(firstText);
  const auto last = lastText.empty() ? std::optional<LONG>(kHighestPort) : ParsePort(lastText);
  // Reversed bounds such as "90-80" are refused, not swapped.
  if (!first || !last || *first > *last) return std::nullopt;
  return PortRange{*first, *last};
}

}  // namespace

std::optional<std::vector<PortRange>> ParsePortListText(std::u16string_view text) {
  std::vector<PortRange> ranges;
  std::size_t start = 0;
  // The condition uses <= so that a text ending right after a comma reaches one more, empty token.
  // An empty text gives one empty token, which ends the loop at once with an empty list.
  while (start <= text.size()) {
    // A missing comma (npos) is clamped to the end, so the rest of the text becomes the last
    // token.
    const std::size_t comma = std::min(text.find(u',', start), text.size());
    const std::u16string_view token = text.substr(start, comma - start);
    const bool last = comma == text.size();
    // Trace: "80,,90" meets an empty middle token and is refused, "80," ends on an empty last
    // token and gives [80-80], and ",80" is refused.
    if (token.empty()) {
      if (!last) return std::nullopt;  // only a trailing empty token ends the list
      break;
    }
    const auto range = ParseToken(token);
    if (!range) return std::nullopt;
    ranges.push_back(*range);
    // After the last token comma equals text.size(), so start passes the end and the loop stops.
    start = comma + 1;
  }
  return ranges;
}

HRESULT GetPortListText(IHvConfig* item, LONG property, VARIANT* text, LONG* hrHv) {
  ConfigList ranges;
  // A failure of the collection read is returned as it is and leaves `text` untouched.
  const HRESULT hr = CAPIHelper::GetConfigCollection(static_cast<ULONG>(property), ranges, nullptr, hrHv, item);
  if (FAILED(hr)) return hr;
  std::u16string joined;
  for (const auto& range : ranges) {
    ATL::CComVariant first;
    ATL::CComVariant last;
    LONG result = 0;
    // The results of these reads are not checked, and a value that was not read or does not
    // convert gives 0 through LongOf.
    range->GetValue(HVFW_SYSPORT_FIRST, &first, &result);
    range->GetValue(HVFW_SYSPORT_LAST, &last, &result);
    const LONG from = LongOf(first);
    const LONG to = LongOf(last);
    if (!joined.empty()) joined += u',';
    // Items 80-80 and 8000-8080 give "80,8000-8080". No items give an empty text.
    joined += from == to ? plat::FormatW(u"%d", from) : plat::FormatW(u"%d-%d", from, to);
  }
  // Detach clears whatever `text` held before handing it the BSTR, so `text` must be a valid
  // VARIANT.
  ATL::CComVariant(joined.c_str()).Detach(text);
  return S_OK;
}

HRESULT SetPortList(IHvConfig* item, LONG property, const VARIANT& text, LONG* hrHv) {
  if (text.vt == VT_EMPTY) return S_OK;
  // Any type other than a non-null BSTR counts as an empty text. That text parses to an empty
  // list, so the list is cleared.
  const std::u16string_view wanted =
      text.vt == VT_BSTR && text.bstrVal != nullptr ? std::u16string_view(text.bstrVal) : std::u16string_view();
  ATL::CComVariant current;
  // When the current list cannot be read, the comparison is skipped and the rebuild goes ahead.
  if (SUCCEEDED(GetPortListText(item, property, &current, hrHv)) && current.vt == VT_BSTR &&
      std::u16string_view(current.bstrVal != nullptr ? current.bstrVal : u"") == wanted)
    return S_OK;
  // The whole text is checked before the list is touched.
  const auto ranges = ParsePortListText(wanted);
  if (!ranges) return E_INVALIDARG;

  ATL::CComVariant value;
  HRESULT hr = item->GetValue(property, &value, hrHv);
  if (FAILED(hr)) return hr;
  // The property must hold a collection object; anything else gives E_FAIL before the list is
  // touched.
  if (value.vt != VT_DISPATCH || value.pdispVal == nullptr) return E_FAIL;
  ATL::CComPtr<IHvFWConfigCollection> collection;
  hr = value.pdispVal->QueryInterface(IID_IHvFWConfigCollection, reinterpret_cast<void**>(&collection));
  if (FAILED(hr)) return hr;
  // Once the list is emptied, a failing step stops the rebuild: the list is not applied,
  // and the failure shows in the product result too.
  const auto failed = [&](HRESULT answer) {
    if (!HvApiCallFailed(answer, *hrHv)) return false;
    // Puts a failure code into `hrHv` when only the HRESULT failed, so that `hrHv` reports every
    // failure of the rebuild.
    if ((*hrHv & HVERROR_FAILURE_MASK) == 0) *hrHv = HVERROR_FAILED;
    return true;
  };
  hr = collection->RemoveAll(hrHv);
  // E_FAIL is returned when hr itself succeeded and only the product result failed.
  if (failed(hr)) return FAILED(hr) ? hr : E_FAIL;
  for (const PortRange& range : *ranges) {
    ATL::CComVariant created;
    hr = collection->CreateNew(&created, hrHv);
    ATL::CComPtr<IHvConfig> port;
    // Each step runs only when every earlier step for this range succeeded. The check at the end
    // then sees the first failing hr, and repeating `failed` on it leaves `hrHv` as it was.
    if (!failed(hr)) {
      hr = created.vt == VT_DISPATCH && created.pdispVal != nullptr
               ? created.pdispVal->QueryInterface(IID_IHvConfig, reinterpret_cast<void**>(&port))
               : E_NOINTERFACE;
    }
    if (!failed(hr)) hr = port->SetValue(HVFW_SYSPORT_FIRST, ATL::CComVariant(range.first), hrHv);
    if (!failed(hr)) hr = port->SetValue(HVFW_SYSPORT_LAST, ATL::CComVariant(range.last), hrHv);
    // The item is added only after both of its ports are set.
    if (!failed(hr)) hr = collection->AddItem(created, hrHv);
    if (failed(hr)) return FAILED(hr) ? hr : E_FAIL;
  }
  // Apply's answer is returned directly, without the failure forcing that `failed` does.
  return collection->Apply(hrHv);
}

}  // namespace uishim
