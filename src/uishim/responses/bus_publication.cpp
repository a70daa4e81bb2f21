/*
 * Maps a queued operation's response kind to its message-bus response class, fills one from the
 * array the callback would have received, and posts it through CFirewallSettings::postResponse.
 */
#include "uishim/responses/bus_publication.h"

#include "uishim/facade/firewall_settings.h"
#include "uishim/responses/list_responses.h"

namespace uishim {
namespace {

template <class ResponseClass>
void Publish(const std::vector<ATL::CComVariant>& arguments) {
  ResponseClass response;
  // The fill's result is ignored, since SetFromArguments returns true in every case; a document
  // whose lists were left out is still posted.
  response.SetFromArguments(arguments.data(), arguments.size());
  CFirewallSettings::postResponse(response);
}

}  // namespace

void PublishResponse(ShimBusResponse kind, const std::vector<ATL::CComVariant>& arguments) {
  switch (kind) {
    // None posts nothing, and a value outside the enumerators also reaches the end without
    // posting.
    case ShimBusResponse::None:
      return;
    case ShimBusResponse::ProgramList:
      return Publish<Tavin::CRefreshProgramInetConnResponse>(arguments);
    case ShimBusResponse::AddedProgram:
      return Publish<Tavin::CNotifyAddProgramResponse>(arguments);
    case ShimBusResponse::IPAddresses:
      return Publish<Tavin::CRefreshNetworkConnResponse>(arguments);
    case ShimBusResponse::SystemServices:
      return Publish<Tavin::CRefreshPortAndSysServResponse>(arguments);
    case ShimBusResponse::IPReputation:
      return Publish<Tavin::CRefreshLinkwardResponse>(arguments);
  }
}

}  // namespace uishim
