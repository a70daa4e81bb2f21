// The port lists of a system-service rule as the interface shows them: texts of port
// ranges, "80,8000-8080", each range a collection item with its first (property 0) and
// last (property 1) port.
#pragma once

#include "idl/ptx_api.h"

#include <windows.h>

#include <optional>
#include <string_view>
#include <vector>

namespace uishim {

struct PortRange {
  LONG first = 0;
  LONG last = 0;

  bool operator==(const PortRange&) const = default;
};

// The ranges of a port-list text, checked whole: comma-separated tokens, each (but a
// trailing empty one) a port or "first-last" of decimal ports 0..65535 with first <=
// last; an empty first is 0 ("-80") and an empty last 65535 ("80-"). Empty when any
// token is refused; an empty text is an empty list.
std::optional<std::vector<PortRange>> ParsePortListText(std::u16string_view text);

// The ranges of the item's port list `property`, joined by commas ("%d" for a single
// port, "%d-%d" for a range), as VT_BSTR in `text`.
HRESULT GetPortListText(IHvConfig* item, LONG property, VARIANT* text, LONG* hrHv);

// Replaces the item's port list `property` by the ranges of `text` (VT_BSTR) and applies
// the list; nothing is written when the list already reads so, nor for no text at all
// (VT_EMPTY: the caller has no list to give, the item keeps its own). A text ParsePortListText
// refuses gives E_INVALIDARG, the list unchanged. A step of the rebuild that fails ends it
// unapplied: its failure is answered (E_FAIL for a product result alone) and `hrHv` then
// always carries a failure code.
HRESULT SetPortList(IHvConfig* item, LONG property, const VARIANT& text, LONG* hrHv);

}  // namespace uishim
