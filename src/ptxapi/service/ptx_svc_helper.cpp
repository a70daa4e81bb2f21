/*
 * Fetches data from the firewall service over COM and turns its parallel VARIANT arrays into
 * records: traffic statistics from 18 totals and 9 arrays, and active connections from 4 arrays.
 * It also asks the service to restore defaults. Each method initializes COM for its own scope and
 * gets the service object. The data methods parse into a local value and assign the output only on
 * full success, so on failure the caller's object keeps what it had.
 */
#include "ptxapi/service/ptx_svc_helper.h"

#include "ptxapi/service/wire_arrays.h"
#include "shared/base/init_com.h"
#include "shared/logging/logging.h"
#include "shared/util/ptx_util.h"

#include <atlbase.h>
#include <comdef.h>
#include <win32/registry/shell_assoc.h>

#include <utility>

namespace {

constexpr WCHAR kHelperLogFile[] = u"..\\Shared\\PTXSvcHelper";
constexpr WCHAR kTrafficFunction[] = u"CPTXSvcHelper::GetAllTrafficStat";

using Sample = CTrafficStatData::Sample;

// Pair k of a series is (firsts[k], seconds[k]); the firsts count the pairs.
HRESULT ReadSeries(const VARIANT& firsts, const VARIANT& seconds, std::vector<Sample>& series) {
  std::vector<ULONGLONG> first;
  std::vector<ULONGLONG> second;
  HRESULT hr = ReadUI8Array(firsts, first);
  if (SUCCEEDED(hr)) hr = ReadUI8Array(seconds, second);
  if (FAILED(hr)) return hr;
  // Extra seconds are ignored. For example, 3 firsts and 5 seconds give 3 pairs, while 3 firsts
  // and 2 seconds fail.
  if (second.size() < first.size()) return E_UNEXPECTED;
  // Cleared only after both arrays read, so the series holds exactly this read.
  series.clear();
  for (std::size_t k = 0; k < first.size(); ++k) series.push_back({first[k], second[k]});
  return S_OK;
}

// The applications' records from the names and the four columns of their series.
HRESULT ReadApplications(const VARIANT (&arrays)[9], std::vector<CTrafficStatData::Application>& applications) {
  std::vector<std::u16string> names;
  // Array 0 holds the names. Arrays 1 to 4 are columns whose element i is itself an array: columns
  // 0 and 1 give application i's check series, and columns 2 and 3 its hour series.
  if (const HRESULT hr = ReadTextArray(arrays[0], names); FAILED(hr)) return hr;
  std::vector<ATL::CComVariant> columns[4];
  for (int c = 0; c < 4; ++c) {
    if (const HRESULT hr = ReadVariantArray(arrays[1 + c], columns[c]); FAILED(hr)) return hr;
    // Each column needs at least one element per name. Extra elements are ignored.
    if (columns[c].size() < names.size()) return E_UNEXPECTED;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Records are appended as they are read. A failure part way leaves partly filled records,
    // which GetAllTrafficStat drops along with its local snapshot.
    CTrafficStatData::Application& application = applications.emplace_back();
    application.path = names[i];
    HRESULT hr = ReadSeries(columns[0][i], columns[1][i], application.checks);
    if (SUCCEEDED(hr)) hr = ReadSeries(columns[2][i], columns[3][i], application.hours);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT ReadTraffic(const ULONGLONG (&totals)[18], const VARIANT (&arrays)[9], CTrafficStatData& snapshot) {
  HRESULT hr = ReadApplications(arrays, snapshot.applications);
  // Arrays 5 and 6 form the whole machine's check series, and arrays 7 and 8 its hour series.
  if (SUCCEEDED(hr)) hr = ReadSeries(arrays[5], arrays[6], snapshot.checks);
  if (SUCCEEDED(hr)) hr = ReadSeries(arrays[7], arrays[8], snapshot.hours);
  if (FAILED(hr)) return hr;
  // Totals are taken in pairs. For example, k = 1 takes t[2] and t[3].
  for (std::size_t k = 0; k < snapshot.totals.size(); ++k) snapshot.totals[k] = {totals[2 * k], totals[2 * k + 1]};
  return S_OK;
}

HRESULT ReadConnections(const VARIANT (&arrays)[4], std::vector<CPTXSvcHelper::Connection>& connections) {
  std::vector<std::u16string> names;
  std::vector<ULONG> ports;
  std::vector<std::u16string> addresses;
  std::vector<ULONG> listening;
  HRESULT hr = ReadTextArray(arrays[0], names);
  if (SUCCEEDED(hr)) hr = ReadUI4Array(arrays[1], ports);
  if (SUCCEEDED(hr)) hr = ReadTextArray(arrays[2], addresses);
  if (SUCCEEDED(hr)) hr = ReadUI4Array(arrays[3], listening);
  if (FAILED(hr)) return hr;
  // The ports, addresses and listening arrays must each have at least as many elements as the
  // names.
  if (ports.size() < names.size() || addresses.size() < names.size() || listening.size() < names.size())
    return E_UNEXPECTED;
  for (std::size_t i = 0; i < names.size(); ++i) connections.push_back({names[i], ports[i], addresses[i], listening[i]});
  return S_OK;
}

// The program the "http" protocol opens with; empty when none is registered.
std::u16string DefaultBrowser() {
  // The size is in characters. With ASSOCF_NOTRUNCATE a path longer than the buffer makes the call
  // fail, giving an empty result, rather than returning a cut-off path.
  WCHAR path[261] = {};
  DWORD size = 261;
  if (FAILED(AssocQueryStringW(ASSOCF_VERIFY | ASSOCF_NOTRUNCATE, ASSOCSTR_EXECUTABLE, u"http", u"open", path, &size)))
    return {};
  return path;
}

}  // namespace

HRESULT CPTXSvcHelper::GetAllTrafficStat(CTrafficStatData& snapshot) {
  // Declared before `service`, so COM stays initialized until the service reference has been
  // released.
  CInitCom com;  // outlives the service object
  ATL::CComPtr<IPTXService> service;
  HRESULT hr = CPTXUtil::GetPTXService(&service, FALSE);
  if (FAILED(hr)) {
    ETW_LOG(4, kHelperLogFile, kTrafficFunction, u"Failed to GetServiceInterface: error=0x%x[%s]", hr,
            _com_error(hr).ErrorMessage());
    return hr;
  }
  // Zeroed, and the VARIANTs set to empty, so the clearing below is valid even when the call fails
  // or fills nothing.
  ULONGLONG t[18] = {};
  VARIANT arrays[9];
  for (VARIANT& array : arrays) VariantInit(&array);
  hr = service->GetAllTrafficStat(&t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &t[6], &t[7], &t[8], &t[9], &t[10],
                                  &t[11], &t[12], &t[13], &t[14], &t[15], &t[16], &t[17], &arrays[0], &arrays[1],
                                  &arrays[2], &arrays[3], &arrays[4], &arrays[5], &arrays[6], &arrays[7], &arrays[8]);
  CTrafficStatData read;
  if (SUCCEEDED(hr)) hr = ReadTraffic(t, arrays, read);
  // Cleared on every path. ReadTraffic has already copied what it needs into `read`.
  for (VARIANT& array : arrays) VariantClear(&array);
  // One message covers both a failed call and arrays that could not be read.
  if (FAILED(hr)) {
    ETW_LOG(4, kHelperLogFile, kTrafficFunction, u"Failed to GetAllTrafficStat: error=0x%x[%s]", hr,
            _com_error(hr).ErrorMessage());
    return hr;
  }
  snapshot = std::move(read);
  return S_OK;
}

HRESULT CPTXSvcHelper::GetActiveConnections(std::vector<Connection>& connections) {
  CInitCom com;
  ATL::CComPtr<IPTXService> service;
  HRESULT hr = CPTXUtil::GetPTXService(&service, FALSE);
  // Unlike the traffic call, failures here are not logged.
  if (FAILED(hr)) return hr;
  VARIANT arrays[4];
  for (VARIANT& array : arrays) VariantInit(&array);
  hr = service->GetActiveConnections(&arrays[0], &arrays[1], &arrays[2], &arrays[3]);
  std::vector<Connection> read;
  if (SUCCEEDED(hr)) hr = ReadConnections(arrays, read);
  for (VARIANT& array : arrays) VariantClear(&array);
  if (FAILED(hr)) return hr;
  connections = std::move(read);
  return S_OK;
}

HRESULT CPTXSvcHelper::RestoreDefaults() {
  CInitCom com;
  ATL::CComPtr<IPTXService> service;
  ATL::CComPtr<IPTXService3> service3;
  // IPTXService3 is needed for the overload that takes the browser's path.
  HRESULT hr = service.CoCreateInstance(CLSID_PTXService, nullptr, CLSCTX_ALL);
  if (SUCCEEDED(hr)) hr = service.QueryInterface(&service3);
  if (SUCCEEDED(hr)) {
    // An empty path is passed when no browser is registered.
    const ATL::CComBSTR browser(DefaultBrowser().c_str());
    return service3->RestoreDefaults(browser);
  }
  // Reached when creation or IPTXService3 failed. The older call without a browser is tried, its
  // result is ignored, and the earlier failure is returned even when this call succeeds.
  ATL::CComPtr<IPTXService> forced;
  if (SUCCEEDED(CPTXUtil::GetPTXService(&forced, TRUE))) forced->RestoreDefaults();
  return hr;
}
