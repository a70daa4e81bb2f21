/*
 * Runs one list operation of the facade. Under the list's lock it gathers optional extra values,
 * reads the configuration collection, rebuilds the list's cache, and turns each item's row into
 * column arrays. It then sets the head and calls out. The argument array holds the code at 0, the
 * message at 1 and success at 2, followed by the extras and columns in the order frame.extrasLast
 * chooses. The frame's steps run in this order: before, the collection read, extras, one row call
 * per item, after, and then released once the lock is let go.
 */
#include "uishim/tasks/list_frame.h"

#include "uishim/config/api_helper.h"
#include "uishim/facade/firewall_settings.h"
#include "uishim/tasks/callback_call.h"

#include <com/safearray.h>

namespace uishim {
namespace {

// The list read and its cache rebuilt under the list's lock; the elements after the
// first three in `arguments`. The failing HRESULT, 0 when the list was built.
HRESULT BuildList(CFirewallSettings& owner, const ShimListFrame& frame, std::vector<ATL::CComVariant>& arguments,
                  LONG* hrHv) {
  // The lock is held until BuildList returns, so other holders of this list's lock never see a
  // half-rebuilt cache.
  ATL::CComCritSecLock<ATL::CComAutoCriticalSection> guard(owner.ListLock(frame.list));
  std::vector<ATL::CComVariant> extras;
  // A step the frame does not set counts as S_OK.
  const auto step = [&](const ShimListFrame::ExtrasStep& run) { return run ? run(extras, hrHv) : S_OK; };
  HRESULT hr = step(frame.before);
  if (HvApiCallFailed(hr, *hrHv)) return hr;
  ConfigList items;
  ATL::CComPtr<IHvFWConfigCollection> collection;
  hr = CAPIHelper::GetConfigCollection(frame.category, items, &collection, hrHv, nullptr);
  if (HvApiCallFailed(hr, *hrHv)) {
    // Only a failed collection read is reported through collectionFailed; the other failing steps
    // simply return.
    if (frame.collectionFailed) frame.collectionFailed(hr, *hrHv);
    return hr;
  }
  hr = step(frame.extras);
  if (HvApiCallFailed(hr, *hrHv)) return hr;
  std::vector<std::vector<ATL::CComVariant>> columns(frame.columnCount);
  ListCache& cache = owner.Cache(frame.list);
  // The cache is cleared only after the collection and extras were read, so a failure before this
  // point leaves the previous cache in place.
  cache.Clear();
  cache.collection = collection;
  for (const auto& item : items) {
    std::vector<ATL::CComVariant> values;
    hr = frame.row(item, values, hrHv);
    if (HvApiCallFailed(hr, *hrHv)) return hr;
    // An item whose row callback produced no values is skipped and gets no cache id.
    if (values.empty()) continue;
    const ULONG id = cache.Add(frame.category, item);
    // The cache id is inserted at idColumn if that position is within the row, up to its end;
    // idColumn 0 makes the id the first column. A larger idColumn leaves the row without an id.
    if (frame.idColumn && *frame.idColumn <= values.size())
      values.insert(values.begin() + static_cast<std::ptrdiff_t>(*frame.idColumn),
                    ATL::CComVariant(static_cast<LONG>(id)));
    // Values beyond columnCount are dropped, and a short row leaves its missing columns shorter
    // than the others.
    for (std::size_t column = 0; column < columns.size() && column < values.size(); ++column)
      columns[column].push_back(values[column]);
  }
  hr = step(frame.after);
  if (HvApiCallFailed(hr, *hrHv)) return hr;
  // With extrasLast and 2 columns, the columns take elements 3 and 4 and the extras start at 5.
  // Otherwise, with 2 extras, the extras take 3 and 4 and the columns start at 5.
  const std::size_t firstExtra = frame.extrasLast ? 3 + columns.size() : 3;
  const std::size_t firstColumn = frame.extrasLast ? 3 : 3 + frame.extraCount;
  // Extras beyond extraCount are dropped, and missing ones leave their elements VT_EMPTY.
  for (std::size_t i = 0; i < frame.extraCount && i < extras.size(); ++i) arguments[firstExtra + i] = extras[i];
  for (std::size_t column = 0; column < columns.size(); ++column)
    arguments[firstColumn + column] = VariantColumn(columns[column]);
  return S_OK;
}

}  // namespace

ATL::CComVariant VariantColumn(const std::vector<ATL::CComVariant>& values) {
  ATL::CComVariant column;
  // A zero-based vector into which each value is copied. If the allocation fails, the result is
  // VT_EMPTY, which the list responses treat as a missing column.
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(values.size()));
  if (array == nullptr) return column;
  for (std::size_t i = 0; i < values.size(); ++i) {
    LONG index = static_cast<LONG>(i);
    SafeArrayPutElement(array, &index, const_cast<ATL::CComVariant*>(&values[i]));
  }
  column.vt = VT_ARRAY | VT_VARIANT;
  column.parray = array;
  return column;
}

ULONG RunListFrame(CFirewallSettings& owner, IDispatch* callback, const ShimListFrame& frame) {
  // Sized for the head, the extras and the columns; elements that are never filled stay VT_EMPTY.
  std::vector<ATL::CComVariant> arguments(3 + frame.extraCount + frame.columnCount);
  // With emptyMessage set, element 1 stays VT_EMPTY on success instead of holding "".
  if (!frame.emptyMessage) arguments[1] = u"";
  arguments[2] = false;
  LONG hrHv = HVERROR_SUCCESS;
  const HRESULT hr = BuildList(owner, frame, arguments, &hrHv);
  if (frame.released) frame.released();
  // Element 0 carries the product's code, not the HRESULT.
  arguments[0] = hrHv;
  if (HvApiCallFailed(hr, hrHv)) {
    // On failure every data element is cleared, so the receiver gets only the head that
    // Format_Error completes.
    for (std::size_t i = 3; i < arguments.size(); ++i) arguments[i].Clear();
    CFirewallSettings::Format_Error(frame.functionId, hr, hrHv, &arguments[2], &arguments[1]);
  } else {
    arguments[2] = true;
  }
  return CallOut(callback, frame.callbackName, frame.response, arguments);
}

}  // namespace uishim
