// What an alert does once the user has answered it (CAlertAction: the alert manager runs
// it with the chosen action id) or followed one of its details links (a link action, run
// with the link type). The alert owns them.
#pragma once

#include "idl/hvfw_events.h"

#include <windows.h>

#include <string>

// Action ids of the application alerts.
inline constexpr LONG PTXP_ACTION_APP_GRANTFULLACCESS = 1;
inline constexpr LONG PTXP_ACTION_APP_GRANTOUTBOUNDONLY = 2;
inline constexpr LONG PTXP_ACTION_APP_THISTIMEONLY = 3;
inline constexpr LONG PTXP_ACTION_APP_BLOCK = 4;
inline constexpr LONG PTXP_ACTION_APP_LEARNMORE = 5;

class CAlertAction {
 public:
  virtual ~CAlertAction() = default;
  virtual HRESULT OnAction(LONG actionId) = 0;
};

// Applies the chosen permission to the program's rule through the automation API.
class CAlertApplicationAction : public CAlertAction {
 public:
  CAlertApplicationAction(std::u16string path, const CLSID& server, LONG promptType)
      : m_strPath(std::move(path)), m_clsid(server), m_promptType(promptType) {}
  HRESULT OnAction(LONG actionId) override;

  // "PTXP_ACTION_APP_..." for the ids 1 to 5, else "Invalid action: <id>".
  static std::u16string GetActionName(LONG actionId);

  std::u16string m_strPath;
  CLSID m_clsid;
  LONG m_promptType;
};

// Opens the community's pages about a program: link type 1 the feedback page, 2 the
// information page.
class CAlertLinkActionAppInfo : public CAlertAction {
 public:
  CAlertLinkActionAppInfo(std::u16string path, const BYTE (&md5)[16]);
  HRESULT OnAction(LONG linkType) override;

  std::u16string m_strPath;
  std::u16string m_strMd5;  // 32 upper-case hexadecimal digits
};

// Opens the product's help topic on networks for link type 4.
class CAlertLinkActionNetwork : public CAlertAction {
 public:
  explicit CAlertLinkActionNetwork(const HVFW_NETWORK& network) : m_network(network) {}
  HRESULT OnAction(LONG linkType) override;

  HVFW_NETWORK m_network;
};

// Travels with the queued network alert; does nothing.
class CAlertNewNetworkAction : public CAlertAction {
 public:
  CAlertNewNetworkAction(const HVFW_NETWORK& network, const CLSID& server) : m_network(network), m_clsid(server) {}
  HRESULT OnAction(LONG) override { return S_OK; }

  HVFW_NETWORK m_network;
  CLSID m_clsid;
};
