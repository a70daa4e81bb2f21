// CPtxpWebTrafficStat (coclass TrafficMonitor): the traffic the suite's HTML interface
// shows. It keeps no statistics of its own: every Update reads the automation API's
// global traffic (category 108), per-program traffic (109) and live connections (110),
// redraws every picture into the temporary folder and keeps what the page reads next.
// One object lock serialises the calls.
#pragma once

#include "idl/ptx_api.h"
#include "idl/ptx_shim.h"
#include "shared/image/temp_image.h"
#include "uishim/traffic/traffic_records.h"

#include <atlbase.h>
#include <atlcom.h>

#include <memory>
#include <string>
#include <vector>

namespace uishim {

class ATL_NO_VTABLE CPtxpWebTrafficStat
    : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
      public ATL::CComCoClass<CPtxpWebTrafficStat, &CLSID_TrafficMonitor>,
      public ATL::IDispatchImpl<IPtxpWebTrafficStat, &IID_IPtxpWebTrafficStat, &LIBID_FwCShimLib, 1, 0> {
 public:
  DECLARE_REGISTRY_RESOURCEID(103)

  BEGIN_COM_MAP(CPtxpWebTrafficStat)
  COM_INTERFACE_ENTRY(IPtxpWebTrafficStat)
  COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  // The series of the main graph at first: the machine's recent traffic.
  static constexpr LONG kDefaultGraphType = 6;

  HRESULT FinalConstruct();
  void FinalRelease();

  // GetValue(vType) of the global traffic, then GetValue(vId) of the bucket it gives;
  // E_POINTER before the first Update; DISP_E_TYPEMISMATCH for inputs that are no numbers.
  STDMETHODIMP get_GlobalValue(VARIANT vType, VARIANT vId, VARIANT* value) override;
  // Stores the series shown (6 or 7) and, when asked, redraws the main graph at once.
  STDMETHODIMP ChangeTrafficGraphType(VARIANT vType, VARIANT vUpdateGraph) override;
  // The refresh pass; always S_OK.
  STDMETHODIMP Update() override;
  // "file:///" URLs of the main graph and the pie; empty when there is no picture.
  STDMETHODIMP get_TrafficGraph(BSTR* url) override;
  STDMETHODIMP get_PieGraph(BSTR* url) override;
  // The legend texts as an array of VARIANTs.
  STDMETHODIMP get_PieData(VARIANT* legend) override;
  // One program object per program with live connections, in name order.
  STDMETHODIMP get_Applications(VARIANT* applications) override;
  // Pictures drawn from now on are mirrored, and the legend uses right-to-left formats.
  STDMETHODIMP put_RTL(VARIANT_BOOL rtl) override;
  // The localised string of the id, VT_BSTR.
  STDMETHODIMP LoadString(VARIANT vId, VARIANT* text) override;

 private:
  using Records = std::vector<std::unique_ptr<TrafficAppRecord>>;

  HRESULT DrawMainGraph();
  HRESULT RebuildApplications(DisplayInfoCache& names);
  HRESULT BuildPieChart(DisplayInfoCache& names);
  // The record of the application set for the path (same path ignoring case); null.
  TrafficAppRecord* FindApplication(const TrafficAppRecord& like) const;
  // Draws the pie of the slice values, softened, halved and mirrored as set, into a new
  // file that the pie image takes.
  void SavePie(const std::vector<int>& values);

  ATL::CComPtr<IHvConfig> m_globalTraffic;
  LONG m_graphType = kDefaultGraphType;
  CTempImage m_mainGraph{u"", TRUE};
  CTempImage m_pie{u"", TRUE};
  std::vector<std::u16string> m_legend;
  Records m_applications;  // ordered by LessByName
  bool m_rtl = false;
};

}  // namespace uishim
