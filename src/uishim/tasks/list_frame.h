// The frame every list procedure of the facade follows: under the list's own lock the
// list's collection is read and its row ids rebuilt (1, 2, 3 ... in row order), one
// column per property is built with one element per kept row; the lock is released and
// the result called out. The argument array holds the VT_I4 product result, the message,
// the success flag, then the list's extras and its columns; a failure calls out with as
// many elements: the result, the failure text and flag of the list's function id, and
// empty elements. Calling out invokes the callback's method, or without a callback
// publishes the list's response made from the same array on the message bus (when the
// list has one).
#pragma once

#include "uishim/facade/list_cache.h"
#include "uishim/responses/bus_publication.h"

#include <atlbase.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace uishim {

class CFirewallSettings;

struct ShimListFrame {
  ShimList list = ShimList::Programs;
  ULONG category = 0;  // the list's collection
  ULONG functionId = 0;
  LPCOLESTR callbackName = nullptr;
  bool emptyMessage = false;  // the message slot VT_EMPTY instead of ""
  std::size_t columnCount = 0;
  // The column that takes each kept row's id (VT_I4); a row's values leave it out. None
  // when the list shows no ids.
  std::optional<std::size_t> idColumn;
  // A row's values, one per column; none: the row is not kept. A failure ends the list.
  std::function<HRESULT(IHvConfig* item, std::vector<ATL::CComVariant>& values, LONG* hrHv)> row;
  // The list's extras (under the lock), between the success flag and the columns, or after
  // the columns with `extrasLast`. Each of the three steps that may give them runs when set:
  // `before` ahead of the collection's read, `extras` after it, `after` once every row is
  // built (a failure there keeps the rows' ids). A failing step ends the list.
  using ExtrasStep = std::function<HRESULT(std::vector<ATL::CComVariant>& extras, LONG* hrHv)>;
  std::size_t extraCount = 0;
  bool extrasLast = false;
  ExtrasStep before;
  ExtrasStep extras;
  ExtrasStep after;
  // Told when the collection cannot be read (HRESULT, product result), under the lock.
  std::function<void(HRESULT, LONG)> collectionFailed;
  // Run once the lock is released, before the result is called out.
  std::function<void()> released;
  // Without a callback: the response published from the argument array (None: nobody is told).
  ShimBusResponse response = ShimBusResponse::None;
};

// The status of the callback's method, else 0 (published or nobody told).
ULONG RunListFrame(CFirewallSettings& owner, IDispatch* callback, const ShimListFrame& frame);

// A one-dimensional VT_ARRAY|VT_VARIANT array of the values.
ATL::CComVariant VariantColumn(const std::vector<ATL::CComVariant>& values);

}  // namespace uishim
