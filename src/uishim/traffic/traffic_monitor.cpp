/*
 * Keeps the page's traffic view. Under the object lock, Update refreshes the global traffic
 * configuration, redraws the main graph, regroups active connections by program and builds the
 * volume pie with its legend. The getters hand out file URLs of the drawn pictures, the legend
 * texts and fresh per-program objects. RebuildApplications must run before BuildPieChart, because
 * BuildPieChart attaches per-program graphs to the programs it finds in m_applications. Both share
 * one DisplayInfoCache, and temporary image paths are released whenever a drawing fails.
 */
#include "uishim/traffic/traffic_monitor.h"

#include "shared/os/localized_string.h"
#include "shared/os/rt_mui.h"
#include "uishim/config/api_helper.h"
#include "uishim/config/shim_process.h"
#include "uishim/facade/script_inputs.h"
#include "uishim/images/pie_chart.h"
#include "uishim/images/surface_ops.h"
#include "uishim/images/temp_folder.h"
#include "uishim/images/traffic_graph.h"
#include "uishim/traffic/app_traffic.h"
#include "uishim/traffic/pie_legend.h"

#include <win32/system/sysinfo.h>

#include <algorithm>
#include <map>

namespace uishim {
namespace {

constexpr ULONG kGlobalTraffic = 108;
constexpr ULONG kApplicationTraffic = 109;
constexpr ULONG kActiveConnections = 110;
constexpr LONG kAppPathProperty = 0;
constexpr LONG kAppRecentSeries = 1;
constexpr LONG kAppSumSeries = 2;

// File-system redirection off for a 32-bit process on a 64-bit system, while it lives.
class RedirectionOff {
 public:
  RedirectionOff() {
    BOOL wow64 = FALSE;
    // m_off is true only when the process runs under WOW64 and disabling succeeded, so the
    // destructor reverts nothing otherwise.
    m_off = IsWow64Process(GetCurrentProcess(), &wow64) && wow64 && Wow64DisableWow64FsRedirection(&m_old);
  }
  ~RedirectionOff() {
    if (m_off) Wow64RevertWow64FsRedirection(m_old);
  }
  RedirectionOff(const RedirectionOff&) = delete;
  RedirectionOff& operator=(const RedirectionOff&) = delete;

 private:
  PVOID m_old = nullptr;
  bool m_off = false;
};

// A value the API read, as the VARIANT it gave; empty when the read failed.
ATL::CComVariant Read(IHvConfig* item, LONG property) {
  ATL::CComVariant value;
  LONG result = 0;
  // A failed read clears the VARIANT, so callers see VT_EMPTY instead of a partial value.
  if (HvApiCallFailed(item->GetValue(property, &value, &result), result)) value.Clear();
  return value;
}

// A counter of a bucket as a 64-bit number; 0 when it cannot be read or converted.
unsigned long long Counter(IHvConfig* bucket, LONG counter) {
  ATL::CComVariant value = Read(bucket, counter);
  // ChangeType converts in place, and a VT_UI8 value skips it. Any value that does not convert,
  // including the empty one of a failed read, counts as 0.
  if (value.vt != VT_UI8 && FAILED(value.ChangeType(VT_UI8))) return 0;
  return value.ullVal;
}

HRESULT UrlOf(CTempImage& image, BSTR* url) {
  if (url == nullptr) return E_POINTER;
  const std::u16string text = PathToFileUrl(image.GetPath());
  *url = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *url != nullptr ? S_OK : E_OUTOFMEMORY;
}

// A one-dimensional SAFEARRAY of VARIANTs made from `count` values.
template <class Fill>
HRESULT VariantArray(std::size_t count, VARIANT* out, Fill&& fill) {
  // The lower bound is 0, so indexes run from 0 to count - 1.
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(count));
  if (array == nullptr) return E_OUTOFMEMORY;
  for (std::size_t i = 0; i < count; ++i) {
    ATL::CComVariant element;
    HRESULT hr = fill(i, element);
    auto index = static_cast<LONG>(i);
    // SafeArrayPutElement stores a copy, and element clears its own value at the end of each pass.
    if (SUCCEEDED(hr)) hr = SafeArrayPutElement(array, &index, &element);
    // On any failure the partly filled array is destroyed and out is left untouched; out is
    // written only after every element has succeeded.
    if (FAILED(hr)) {
      SafeArrayDestroy(array);
      return hr;
    }
  }
  VariantInit(out);
  out->vt = VT_ARRAY | VT_VARIANT;
  out->parray = array;
  return S_OK;
}

}  // namespace

HRESULT CPtxpWebTrafficStat::FinalConstruct() {
  EnterLibraryObject();
  return S_OK;
}

void CPtxpWebTrafficStat::FinalRelease() {
  m_applications.clear();
  m_globalTraffic.Release();
  LeaveLibraryObject([] {});  // the facade alone removes the pictures folder
}

STDMETHODIMP CPtxpWebTrafficStat::get_GlobalValue(VARIANT vType, VARIANT vId, VARIANT* value) {
  ObjectLock guard(m_critsec);
  ATL::CComVariant type;
  ATL::CComVariant id;
  // Both inputs must convert to 32-bit integers before anything else is checked, so a bad type is
  // reported ahead of a missing configuration.
  if (FAILED(CoerceInput(vType, VT_I4, type)) || FAILED(CoerceInput(vId, VT_I4, id))) return DISP_E_TYPEMISMATCH;
  if (m_globalTraffic == nullptr) return E_POINTER;
  if (value == nullptr) return E_POINTER;
  // The answer is that of the last GetValue made: a value that is no bucket of counters
  // (a series, say) leaves the first one's.
  ATL::CComVariant bucket;
  LONG result = 0;
  HRESULT hr = m_globalTraffic->GetValue(type.lVal, &bucket, &result);
  // When the first read fails or gives no object, that HRESULT goes back and value is left as it
  // was.
  if (HvApiCallFailed(hr, result) || bucket.vt != VT_DISPATCH || bucket.pdispVal == nullptr) return hr;
  ATL::CComPtr<IHvConfig> counters;
  if (FAILED(bucket.pdispVal->QueryInterface(IID_IHvConfig, reinterpret_cast<void**>(&counters)))) return hr;
  ATL::CComVariant counter;
  hr = counters->GetValue(id.lVal, &counter, &result);
  if (HvApiCallFailed(hr, result)) return hr;
  // Whatever value held is freed before the counter is moved into it without a copy.
  VariantClear(value);
  return counter.Detach(value);
}

STDMETHODIMP CPtxpWebTrafficStat::ChangeTrafficGraphType(VARIANT vType, VARIANT vUpdateGraph) {
  ObjectLock guard(m_critsec);
  ATL::CComVariant type;
  ATL::CComVariant update;
  if (FAILED(CoerceInput(vType, VT_I4, type)) || FAILED(CoerceInput(vUpdateGraph, VT_BOOL, update)))
    return DISP_E_TYPEMISMATCH;
  // The type is kept even when no redraw is asked for, so the next Update draws with it.
  m_graphType = type.lVal;
  return update.boolVal != VARIANT_FALSE ? DrawMainGraph() : S_OK;
}

STDMETHODIMP CPtxpWebTrafficStat::Update() {
  ObjectLock guard(m_critsec);
  // This lives until Update returns, so every read and drawing below sees paths without WOW64
  // redirection.
  const RedirectionOff redirection;
  ATL::CComPtr<IHvConfig> global;
  LONG result = 0;
  // A failed lookup keeps the previous configuration, and a new one replaces it only when it
  // differs.
  if (!HvApiCallFailed(CAPIHelper::GetConfigInterface(kGlobalTraffic, &global, &result), result) &&
      global != m_globalTraffic) {
    m_globalTraffic = global;
  }
  // A failure in drawing or in either rebuild step leaves that step's earlier results in place and
  // is not reported; Update returns S_OK regardless.
  DrawMainGraph();
  DisplayInfoCache names;  // each path's display texts read once in this pass
  RebuildApplications(names);
  BuildPieChart(names);
  // Programs with connections but no traffic item, or whose graph failed, get an empty graph here
  // where one can be drawn. A graph path already set is kept.
  for (const auto& record : m_applications) {
    if (!record->graph.GetPath().empty()) continue;
    const std::u16string path = MakeTempImagePath(u"trapp", nullptr);
    if (SUCCEEDED(DrawEmptyTrafficGraph(path.c_str(), m_rtl))) {
      record->graph.SetPath(path.c_str());
    } else {
      ReleaseTempImagePath(path);
    }
  }
  return S_OK;
}

HRESULT CPtxpWebTrafficStat::DrawMainGraph() {
  // Each draw uses a new temporary path. On failure that path is released and m_mainGraph keeps
  // its earlier picture.
  const std::u16string path = MakeTempImagePath(u"tr", nullptr);
  LONG result = 0;
  const HRESULT hr = DrawTrafficGraph(m_globalTraffic, m_graphType, path.c_str(), &result, m_rtl);
  if (SUCCEEDED(hr)) {
    m_mainGraph.SetPath(path.c_str());
  } else {
    ReleaseTempImagePath(path);
  }
  return hr;
}

HRESULT CPtxpWebTrafficStat::RebuildApplications(DisplayInfoCache& names) {
  ConfigList connections;
  LONG result = 0;
  const HRESULT hr = CAPIHelper::GetConfigCollection(kActiveConnections, connections, nullptr, &result, nullptr);
  // The previous program list survives a failed read, since it is cleared only after the
  // collection has been read.
  if (HvApiCallFailed(hr, result)) return hr;
  m_applications.clear();

  Records found;  // in order of first appearance
  for (const auto& item : connections) {
    const std::u16string path = TextOf(Read(item, HVFW_CONNECTION_APPLICATION));
    TrafficConnection connection;
    connection.remoteAddress = TextOf(Read(item, HVFW_CONNECTION_REMOTE_ADDRESS));
    connection.port = LongOf(Read(item, HVFW_CONNECTION_PORT));
    connection.listening = LongOf(Read(item, HVFW_CONNECTION_LISTENING));
    // The record is made before the lookup so that its path is compared in the same form as the
    // stored records.
    auto candidate = std::make_unique<TrafficAppRecord>(path);
    const std::u16string folded = FoldedPath(candidate->path);
    const auto match = std::find_if(found.begin(), found.end(), [&](const auto& record) {
      return FoldedPath(record->path) == folded;  // system programs all have the empty path here
    });
    if (match != found.end()) {
      // Later connections of a program already seen are added up to kMaxConnectionsPerProgram and
      // dropped beyond it. Its display texts were taken with its first connection.
      if ((*match)->connections.size() < kMaxConnectionsPerProgram) (*match)->connections.push_back(connection);
      continue;
    }
    candidate->TakeDisplayInfo(names.Get(candidate->path, true), true);
    candidate->connections.push_back(std::move(connection));
    found.push_back(std::move(candidate));
  }
  // stable_sort keeps programs whose names compare equal in the order they first appeared.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return LessByName(a.get(), b.get()); });
  m_applications = std::move(found);
  return S_OK;
}

TrafficAppRecord* CPtxpWebTrafficStat::FindApplication(const TrafficAppRecord& like) const {
  const std::u16string folded = FoldedPath(like.path);
  // This is a linear search by folded path, giving nullptr when the program has no active
  // connections.
  for (const auto& record : m_applications)
    if (FoldedPath(record->path) == folded) return record.get();
  return nullptr;
}

HRESULT CPtxpWebTrafficStat::BuildPieChart(DisplayInfoCache& names) {
  ConfigList programs;
  LONG result = 0;
  const HRESULT hr = CAPIHelper::GetConfigCollection(kApplicationTraffic, programs, nullptr, &result, nullptr);
  if (HvApiCallFailed(hr, result)) return hr;
  m_legend.clear();

  // The programs with traffic by their folded path (two items of one program add up).
  std::map<std::u16string, std::unique_ptr<TrafficAppRecord>> byPath;
  unsigned long long total = 0;
  for (const auto& item : programs) {
    const std::u16string path = TextOf(Read(item, kAppPathProperty));
    unsigned long long sum = 0;
    ConfigList buckets;
    LONG bucketsResult = 0;
    if (!HvApiCallFailed(CAPIHelper::GetConfigCollection(kAppSumSeries, buckets, nullptr, &bucketsResult, item),
                         bucketsResult)) {
      // A program's volume is counters 0 and 1 of every bucket in its sum series, added together;
      // if the series cannot be read, the sum stays 0.
      for (const auto& bucket : buckets) sum += Counter(bucket, 0) + Counter(bucket, 1);
    }
    // The total counts every program, including items later merged into one record, so the
    // percents are shares of all traffic.
    total += sum;
    auto record = std::make_unique<TrafficAppRecord>(path);
    record->TakeDisplayInfo(names.Get(record->path, false), false);
    // A program listed among active connections gets its recent-series graph, drawn even when its
    // sum is 0. This spares it the empty graph Update would otherwise give it.
    if (TrafficAppRecord* shown = FindApplication(*record); shown != nullptr) {
      const std::u16string graph = MakeTempImagePath(u"trapp", nullptr);
      LONG graphResult = 0;
      if (SUCCEEDED(DrawTrafficGraph(item, kAppRecentSeries, graph.c_str(), &graphResult, m_rtl))) {
        shown->graph.SetPath(graph.c_str());
      } else {
        ReleaseTempImagePath(graph);
      }
    }
    // A program without traffic gets the graph above but no pie slice.
    if (sum == 0) continue;
    record->volume = sum;
    auto& held = byPath[FoldedPath(record->path)];
    // A second item with the same folded path adds the earlier volume and takes its place: items
    // of 5 and 7 become one record of 12.
    if (held != nullptr) record->volume += held->volume;
    held = std::move(record);
  }

  std::vector<TrafficAppRecord*> byVolume;
  for (auto& [path, record] : byPath) byVolume.push_back(record.get());
  // The records are sorted with LessByVolume into the order ShareOut takes.
  std::sort(byVolume.begin(), byVolume.end(), LessByVolume);
  const auto language = static_cast<LANGID>(RtMuiImpl::GetMappedLocale());
  PieSlices slices = ShareOut(byVolume, total, language, m_rtl);
  m_legend = std::move(slices.legend);
  // The legend is kept even when the pie picture cannot be made.
  SavePie(slices.values);
  return S_OK;
}

void CPtxpWebTrafficStat::SavePie(const std::vector<int>& values) {
  PieChart pie;
  std::u16string path;
  // A failed draw also leaves path empty.
  if (pie.Draw(static_cast<int>(values.size()), values.data())) {
    Soften(pie.Surface(), 0.6);
    HalveSize(pie.Surface());
    if (m_rtl) MirrorHorizontally(pie.Surface());
    path = MakeTempImagePath(u"pie", nullptr);
    if (!pie.Surface().Save(path.c_str())) {
      ReleaseTempImagePath(path);
      path.clear();
    }
  }
  // The old pie goes; a failed save leaves none.
  m_pie.SetPath(path.c_str());
}

STDMETHODIMP CPtxpWebTrafficStat::get_TrafficGraph(BSTR* url) {
  ObjectLock guard(m_critsec);
  return UrlOf(m_mainGraph, url);
}

STDMETHODIMP CPtxpWebTrafficStat::get_PieGraph(BSTR* url) {
  ObjectLock guard(m_critsec);
  return UrlOf(m_pie, url);
}

STDMETHODIMP CPtxpWebTrafficStat::get_PieData(VARIANT* legend) {
  ObjectLock guard(m_critsec);
  if (legend == nullptr) return E_INVALIDARG;
  // Each legend text becomes a BSTR element. CComVariant sets VT_ERROR when the copy cannot be
  // allocated, which the check reports as E_OUTOFMEMORY.
  return VariantArray(m_legend.size(), legend, [&](std::size_t i, ATL::CComVariant& element) {
    element = m_legend[i].c_str();
    return element.vt == VT_BSTR ? S_OK : E_OUTOFMEMORY;
  });
}

STDMETHODIMP CPtxpWebTrafficStat::get_Applications(VARIANT* applications) {
  ObjectLock guard(m_critsec);
  if (applications == nullptr) return E_POINTER;
  // Each call makes new objects holding copies of the record's texts, URLs and connections, so
  // what script holds does not change with later Updates.
  return VariantArray(m_applications.size(), applications, [&](std::size_t i, ATL::CComVariant& element) {
    TrafficAppRecord& record = *m_applications[i];
    ATL::CComPtr<IDispatch> object;
    const HRESULT hr =
        CPtxpWebAppTraffic::Create(record.displayName, record.fullPath, PathToFileUrl(record.graph.GetPath()),
                                   PathToFileUrl(record.icon.GetPath()), record.connections, &object);
    // element takes its own reference, and object releases the one from Create when the lambda
    // ends.
    if (SUCCEEDED(hr)) element = object;
    return hr;
  });
}

STDMETHODIMP CPtxpWebTrafficStat::put_RTL(VARIANT_BOOL rtl) {
  ObjectLock guard(m_critsec);
  // Only drawings made after this follow the new direction; existing pictures are not redrawn.
  m_rtl = rtl != 0;
  return S_OK;
}

STDMETHODIMP CPtxpWebTrafficStat::LoadString(VARIANT vId, VARIANT* text) {
  // It reads no member state, so it takes no lock.
  ATL::CComVariant id;
  if (FAILED(CoerceInput(vId, VT_I4, id))) return DISP_E_TYPEMISMATCH;
  if (text == nullptr) return E_POINTER;
  const std::u16string loaded = LoadLocalizedString(static_cast<UINT>(id.lVal));
  ATL::CComVariant answer(loaded.c_str());
  VariantClear(text);
  return answer.Detach(text);
}

}  // namespace uishim
