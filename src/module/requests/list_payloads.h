// The payloads of the requests that add, edit and delete rows of the four lists: programs,
// system services and ports, reputation entries, network addresses. Getters as those of
// the settings payloads; the delete requests carry their row ids as one text of
// comma-separated numbers, turned into the facade's id array.
#pragma once

#include "module/requests/request.h"

#include <oleauto.h>

namespace Tavin {

// "Core.Firewall.AddProgramInternetConnection".
class CAddProgInternetConnPayload : public Request {
 public:
  explicit CAddProgInternetConnPayload(const std::u16string& payload) : Request(payload) {}
  bool GetProgramFilePath(VARIANT* out);
  // "permission" and "access": 0, 1 or 2, as VT_I4.
  bool GetProgramPermission(VARIANT* out);
  bool GetProgramScope(VARIANT* out);
  // "link_ward": "on" 1, "off" 0 (in any case), as VT_I4; any other text is refused and logged.
  bool GetProgramIPReputationn(VARIANT* out);
};

// "Core.Firewall.EditProgramInternetConnection".
class CEditProgInternetConnPayload : public CAddProgInternetConnPayload {
 public:
  explicit CEditProgInternetConnPayload(const std::u16string& payload) : CAddProgInternetConnPayload(payload) {}
  bool GetProgramID(VARIANT* out);
};

// "Core.Firewall.DeleteProgramInternetConnection".
class CDeleteProgInternetConnPayload : public CEditProgInternetConnPayload {
 public:
  explicit CDeleteProgInternetConnPayload(const std::u16string& payload) : CEditProgInternetConnPayload(payload) {}
  // "program_ids", an id list, into the empty `out`.
  bool GetProgramIDS(VARIANT* out);
};

// "Core.Firewall.AddPortsAndSystemServices".
class CAddPortsAndSysServPayload : public Request {
 public:
  explicit CAddPortsAndSysServPayload(const std::u16string& payload) : Request(payload) {}
  bool GetSSName(VARIANT* out);
  bool GetSSEnableSetting(VARIANT* out);
  bool GetSSCategory(VARIANT* out);
  // "tcp_local" and "udp_local" of the object "portinfo".
  bool GetTCPLocalPort(VARIANT* out);
  bool GetUDPLocalPort(VARIANT* out);
  bool GetSSDescription(VARIANT* out);
  // "openportsto": 0 or 1; any other number writes -1 and is refused.
  bool GetvNetworkType(VARIANT* out);
  bool GetFwdPortActivitySetting(VARIANT* out);
};

// "Core.Firewall.UpdatePortsAndSystemServices".
class CUpdatePortsAndSysServPayload : public CAddPortsAndSysServPayload {
 public:
  explicit CUpdatePortsAndSysServPayload(const std::u16string& payload) : CAddPortsAndSysServPayload(payload) {}
  // "portsysid", a number.
  bool GetPortsysId(VARIANT* out);
};

// "Core.Firewall.DeletePortsAndSystemServices".
class CDeletePortsAndSysServPayload : public Request {
 public:
  explicit CDeletePortsAndSysServPayload(const std::u16string& payload) : Request(payload) {}
  // "portsysid", an id list, into the empty `out`.
  bool GetPortsysId(VARIANT* out);
};

// "Core.Firewall.SetLinkward".
class CSetLinkwardPayload : public Request {
 public:
  explicit CSetLinkwardPayload(const std::u16string& payload) : Request(payload) {}
  // "enable_link_ward", a boolean, as VT_I4 1 or 0.
  bool IsLinkwardEnable(VARIANT* out);
};

// "Core.Firewall.EditLinkward".
class CEditLinkwardPayload : public Request {
 public:
  explicit CEditLinkwardPayload(const std::u16string& payload) : Request(payload) {}
  bool GetNetSSID(VARIANT* out);
  // "action": 0 or 1 as VT_BOOL; any other number is refused and logged.
  bool GetLinkwardAction(VARIANT* out);
};

// "Core.Firewall.DeleteLinkward".
class CDeleteLinkwardPayload : public Request {
 public:
  explicit CDeleteLinkwardPayload(const std::u16string& payload) : Request(payload) {}
  // "SSIDs", an id list, into the empty `out`.
  bool GetNetSSIDs(VARIANT* out);
};

// "Core.Firewall.AddNetworkConnection".
class CAddNetConnectionPayload : public Request {
 public:
  explicit CAddNetConnectionPayload(const std::u16string& payload) : Request(payload) {}
  bool GetNotes(VARIANT* out);
  bool IsIPV4Conn(VARIANT* out);
  bool GetIPType(VARIANT* out);
  bool GetStartAddress(VARIANT* out);
  bool GetEndAddress(VARIANT* out);
  bool GetNetworkType(VARIANT* out);
  bool GetExpiresInDays(VARIANT* out);
};

// "Core.Firewall.EditNetworkConnection".
class CEditNetConnectionPayload : public CAddNetConnectionPayload {
 public:
  explicit CEditNetConnectionPayload(const std::u16string& payload) : CAddNetConnectionPayload(payload) {}
  bool GetUniqueID(VARIANT* out);
};

// "Core.Firewall.DeleteNetworkConnection".
class CDeleteNetConnectionPayload : public Request {
 public:
  explicit CDeleteNetConnectionPayload(const std::u16string& payload) : Request(payload) {}
  // "uniqueIDs", an id list, into the empty `out`.
  bool GetUniqueIDs(VARIANT* out);
};

}  // namespace Tavin
