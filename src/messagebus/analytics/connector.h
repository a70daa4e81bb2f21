// Connects a record to a transport: the first that opens of the override list, then of
// the default list (legacy collector, then the null transport), both made when the
// module loads; a new null transport when none opens.
#pragma once

#include "messagebus/analytics/transports.h"

#include <memory>
#include <vector>

namespace Tavin::Analytics {

using TransportList = std::vector<std::shared_ptr<internal::CBaseTransport>>;

// The process's default list, and the override list (empty: nothing in the product fills
// it), replaced under the selection's lock.
const TransportList& DefaultTransports();
void SetOverrideTransports(TransportList transports);

class CSDKConnector {
 public:
  CSDKConnector() = default;
  virtual ~CSDKConnector() = default;
  CSDKConnector(const CSDKConnector&) = delete;
  CSDKConnector& operator=(const CSDKConnector&) = delete;

  // Drops any transport held and selects one; true when one is held.
  virtual bool connect();
  // False without a transport; else the SDK's dimensions are added and the transport
  // sends.
  virtual bool send(internal::CTracker::_Impl& record);
  virtual void disconnect();
  virtual std::shared_ptr<internal::CBaseTransport> selectTransport();

  // "__caller.name" (the executable's path, each "\" doubled) and "__transport.name".
  void addSdkFields(internal::CTracker::_Impl& record) const;

 private:
  std::shared_ptr<internal::CBaseTransport> m_transport;
};

}  // namespace Tavin::Analytics
