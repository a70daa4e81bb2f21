/*
 * Builds the SAFEARRAY-in-VARIANT outputs for the traffic statistics and the active connections.
 * Each array starts empty and is filled one element at a time, with one HRESULT carried through
 * every step so the first failure skips the rest. If any step fails, the function returns before
 * touching an out-parameter, and the local CComSafeArray objects free everything built so far.
 * Only after every array is complete are the totals written and the arrays detached into the
 * caller's VARIANTs.
 */
#include "engine/module/service_arrays.h"

#include <atlsafe.h>

#include <string>

namespace {

// The array handed to the VARIANT (as VT_ARRAY | its element type).
template <class T>
void HandOut(ATL::CComSafeArray<T>& array, VARIANT* out) {
  // VariantInit sets `out` to VT_EMPTY without freeing what it held. Detach then moves ownership
  // of the SAFEARRAY into the VARIANT and leaves `array` empty, so the caller must VariantClear
  // `out`.
  VariantInit(out);
  // ATL maps the element type to its VARTYPE: BSTR gives VT_ARRAY|VT_BSTR, ULONGLONG gives
  // VT_ARRAY|VT_UI8 and VARIANT gives VT_ARRAY|VT_VARIANT.
  out->vt = static_cast<VARTYPE>(VT_ARRAY | ATL::_ATL_AutomationType<T>::type_vt);
  out->parray = array.Detach();
}

// An empty array (made now) or one element appended to it.
template <class T>
HRESULT Append(ATL::CComSafeArray<T>& array, const T& value) {
  // With Add's default copy flag the value is copied into the array; a failed grow comes back as
  // the HRESULT.
  return array.Add(value);
}

HRESULT AppendText(ATL::CComSafeArray<BSTR>& array, const std::u16string& text) {
  // The length comes from size(), so embedded nulls are kept, and an empty string still yields a
  // zero-length BSTR.
  BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (copy == nullptr) return E_OUTOFMEMORY;
  // If Add fails, the BSTR still belongs to this function, which is why it is freed here.
  const HRESULT hr = array.Add(copy, FALSE);  // the array takes the string
  if (FAILED(hr)) SysFreeString(copy);
  return hr;
}

// One column of a series: the first or the second counters.
HRESULT Column(const std::vector<CTrafficStatData::Sample>& series, bool first, ATL::CComSafeArray<ULONGLONG>& column) {
  // Create(0) makes a valid zero-length array, so an empty series still hands out an array; a
  // Create failure skips the loop and is returned.
  HRESULT hr = column.Create(ULONG{0});
  for (const auto& sample : series) {
    if (FAILED(hr)) break;
    hr = Append(column, first ? sample.first : sample.second);
  }
  return hr;
}

// An element of an array of arrays: the column as a VARIANT.
HRESULT AppendColumn(ATL::CComSafeArray<VARIANT>& array, const std::vector<CTrafficStatData::Sample>& series,
                     bool first) {
  ATL::CComSafeArray<ULONGLONG> column;
  HRESULT hr = Column(series, first, column);
  if (FAILED(hr)) return hr;
  VARIANT element;
  HandOut(column, &element);
  // Add copies the VARIANT, sub-array included, so `element` is cleared afterwards whether Add
  // succeeded or failed.
  hr = array.Add(element);  // copies it
  VariantClear(&element);
  return hr;
}

}  // namespace

// Index k of data.totals fills totals[2k] and totals[2k+1]; for example, pair 3 goes to slots 6
// and 7. data.totals must hold at most nine pairs.
HRESULT TrafficStatToVariants(const CTrafficStatData& data, ULONGLONG* const (&totals)[18],
                              VARIANT* const (&arrays)[9]) {
  ATL::CComSafeArray<BSTR> paths;
  ATL::CComSafeArray<VARIANT> appColumns[4];
  ATL::CComSafeArray<ULONGLONG> columns[4];
  HRESULT hr = paths.Create(ULONG{0});
  for (auto& column : appColumns) {
    if (SUCCEEDED(hr)) hr = column.Create(ULONG{0});
  }
  for (const auto& application : data.applications) {
    if (FAILED(hr)) break;
    hr = AppendText(paths, application.path);
    // Every application adds one element to the paths and one to each of the four columns, so
    // index i lines up across all five arrays.
    if (SUCCEEDED(hr)) hr = AppendColumn(appColumns[0], application.checks, true);
    if (SUCCEEDED(hr)) hr = AppendColumn(appColumns[1], application.checks, false);
    if (SUCCEEDED(hr)) hr = AppendColumn(appColumns[2], application.hours, true);
    if (SUCCEEDED(hr)) hr = AppendColumn(appColumns[3], application.hours, false);
  }
  if (SUCCEEDED(hr)) hr = Column(data.checks, true, columns[0]);
  if (SUCCEEDED(hr)) hr = Column(data.checks, false, columns[1]);
  if (SUCCEEDED(hr)) hr = Column(data.hours, true, columns[2]);
  if (SUCCEEDED(hr)) hr = Column(data.hours, false, columns[3]);
  // Whatever the failing code was, the caller sees E_OUTOFMEMORY, and nothing has been written
  // yet.
  if (FAILED(hr)) return E_OUTOFMEMORY;

  for (std::size_t k = 0; k < data.totals.size(); ++k) {
    *totals[2 * k] = data.totals[k].first;
    *totals[2 * k + 1] = data.totals[k].second;
  }
  HandOut(paths, arrays[0]);
  // arrays[1..4] receive the per-application columns and arrays[5..8] the global ones.
  for (int i = 0; i < 4; ++i) HandOut(appColumns[i], arrays[1 + i]);
  for (int i = 0; i < 4; ++i) HandOut(columns[i], arrays[5 + i]);
  return S_OK;
}

HRESULT ConnectionsToVariants(const std::vector<FireCoreConnectionInfo>& connections,
                              VARIANT* const (&arrays)[4]) {
  ATL::CComSafeArray<BSTR> processes;
  ATL::CComSafeArray<ULONG> ports;
  ATL::CComSafeArray<BSTR> addresses;
  ATL::CComSafeArray<ULONG> localPorts;
  HRESULT hr = processes.Create(ULONG{0});
  if (SUCCEEDED(hr)) hr = ports.Create(ULONG{0});
  if (SUCCEEDED(hr)) hr = addresses.Create(ULONG{0});
  if (SUCCEEDED(hr)) hr = localPorts.Create(ULONG{0});
  for (const auto& connection : connections) {
    if (FAILED(hr)) break;
    hr = AppendText(processes, connection.processPath);
    if (SUCCEEDED(hr)) hr = Append(ports, static_cast<ULONG>(connection.port));
    if (SUCCEEDED(hr)) hr = AppendText(addresses, connection.remoteAddress);
    // The flag becomes 1 or 0 as a ULONG, matching the VT_UI4 element type of its array.
    if (SUCCEEDED(hr)) hr = Append(localPorts, static_cast<ULONG>(connection.listening ? 1 : 0));
  }
  if (FAILED(hr)) return E_OUTOFMEMORY;
  HandOut(processes, arrays[0]);
  HandOut(ports, arrays[1]);
  HandOut(addresses, arrays[2]);
  HandOut(localPorts, arrays[3]);
  return S_OK;
}
