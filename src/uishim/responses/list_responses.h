// The facade's five list results as message-bus responses, for when the interface
// registered no callback: each reads the argument array the callback would have had
// (element 0 the VT_I4 product result, 1 the message, 2 the success flag, then the data,
// a list as one VT_ARRAY|VT_VARIANT column per property) and fills its document. `count`
// is the array's length; elements beyond it count as VT_EMPTY.
//
// A list's rows are published only when every column it needs is there: an empty one
// leaves the list out, as does a column that is no array of variants or holds fewer rows
// than the counting column (logged). A text member from an element of another type is the
// element changed to text, else ""; a number member the element changed to VT_I4, else 0;
// a boolean member the element changed to VT_BOOL, else false.
#pragma once

#include "uishim/json/response.h"

#include <oleauto.h>

#include <cstddef>

namespace Tavin {

// "Core.Firewall.ProgramInternetConnection", from "NotifyProgramList"'s array.
class CRefreshProgramInetConnResponse : public Response {
 public:
  CRefreshProgramInetConnResponse();
  bool SetFromArguments(const VARIANT* args, std::size_t count);
};

// "Core.Firewall.NotifyAddProgram", from "NotifyAddProgram"'s array.
class CNotifyAddProgramResponse : public Response {
 public:
  CNotifyAddProgramResponse();
  bool SetFromArguments(const VARIANT* args, std::size_t count);
};

// "Core.Firewall.NetworkConnection", from "NotifyIPAddresses"'s array.
class CRefreshNetworkConnResponse : public Response {
 public:
  CRefreshNetworkConnResponse();
  bool SetFromArguments(const VARIANT* args, std::size_t count);
};

// "Core.Firewall.PortsAndSystemServices", from "NotifySystemServices"'s array.
class CRefreshPortAndSysServResponse : public Response {
 public:
  CRefreshPortAndSysServResponse();
  bool SetFromArguments(const VARIANT* args, std::size_t count);
};

// "Core.Firewall.Linkward", from "NotifyIPReputation"'s array; "last_connection_attempt"
// is the text of element 7 (the last access as the list shows it).
class CRefreshLinkwardResponse : public Response {
 public:
  CRefreshLinkwardResponse();
  bool SetFromArguments(const VARIANT* args, std::size_t count);
};

}  // namespace Tavin
