// What a queued operation of the facade publishes on the message bus when the interface
// registered no callback: the response of its kind made from the argument array the
// callback would have had, posted as "PtxModule".
#pragma once

#include <atlbase.h>

#include <vector>

namespace uishim {

enum class ShimBusResponse {
  None,  // the operation tells nobody without a callback
  ProgramList,
  AddedProgram,
  IPAddresses,
  SystemServices,
  IPReputation,
};

void PublishResponse(ShimBusResponse kind, const std::vector<ATL::CComVariant>& arguments);

}  // namespace uishim
