// The traffic of the firewall's programs (category 109) and of active connections (110):
// one item per program or connection of the service's answer, in its order, taken when
// the collection is made (empty when the service cannot be reached).
#pragma once

#include "ptxapi/service/ptx_svc_helper.h"
#include "ptxapi/traffic/traffic_bucket.h"

#include <string>

// Property 0: the program's path; 1 and 2: its per-check and hourly series.
class ATL_NO_VTABLE CHvFWApplicationTraffic : public CHvFWReadOnlyView {
 public:
  void SetApplication(const CTrafficStatData::Application& application);

 protected:
  std::optional<HRESULT> ReadProperty(LONG id, VARIANT* value) override;

 private:
  std::u16string path_;
  ATL::CComPtr<IHvFWConfigCollection> checks_;
  ATL::CComPtr<IHvFWConfigCollection> hours_;
};

// Property 0: the process; 1: the remote address (empty for an open endpoint); 2: the
// port; 3: whether it is an open endpoint.
class ATL_NO_VTABLE CHvFWActiveConnection : public CHvFWReadOnlyView {
 public:
  void SetConnection(const CPTXSvcHelper::Connection& connection) { connection_ = connection; }

 protected:
  std::optional<HRESULT> ReadProperty(LONG id, VARIANT* value) override;

 private:
  CPTXSvcHelper::Connection connection_;
};

class ATL_NO_VTABLE CHvFWApplicationTrafficCollection
    : public CHvFWConfigCollection<void, CHvFWApplicationTraffic> {
 public:
  CHvFWApplicationTrafficCollection() : CHvFWConfigCollection(0) {}
  HRESULT FinalConstruct();
};

class ATL_NO_VTABLE CHvFWActiveConnectionCollection : public CHvFWConfigCollection<void, CHvFWActiveConnection> {
 public:
  CHvFWActiveConnectionCollection() : CHvFWConfigCollection(0) {}
  // A failure to get the connections is logged; the collection is then empty.
  HRESULT FinalConstruct();
};
