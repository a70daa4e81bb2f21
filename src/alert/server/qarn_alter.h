// CQarnAlter: the alert server, the COM class through which the firewall engine asks the
// interactive user a question. The engine library's event handler creates one object per
// event (out of process, in the user's session) and calls one method: an application
// that wants network access, a new network, a connection the reputation service blocked,
// an intrusion the host-intrusion-prevention engine blocked. Each method builds a CAlert,
// shows it through the alert manager (at once, or queued) and turns the answer into the
// caller's result.
//
// Every value taken from outside (program names, paths, addresses, signatures) enters an
// alert's HTML escaped (alert_html.h).
#pragma once

#include "alert/alerts/alert.h"
#include "alert/alerts/alert_manager.h"
#include "alert/client/alert_manager_client.h"
#include "idl/ptx_alert.h"
#include "messagebus/client/message.h"
#include "messagebus/client/message_bus.h"

#include <atlbase.h>
#include <atlcom.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What the server's objects work with: the alert manager that queues and shows their
// alerts, the bus client their answers arrive on and the alert-manager client that gives
// instance ids. Left unset (the program), an object takes the process's alert manager,
// a bus client of its own and an alert-manager client on it; set, it takes them as given
// (a null bus or client is missing).
struct QarnAlterServices {
  CAlertManager* manager = nullptr;  // null: CAlertManager::GetInstance()
  std::shared_ptr<Tavin::MessageBus> bus;
  std::shared_ptr<JOV::AlertManagerClient> client;
};

class ATL_NO_VTABLE CQarnAlter : public ATL::CComObjectRootEx<ATL::CComMultiThreadModel>,
                                 public ATL::CComCoClass<CQarnAlter, &CLSID_QarnAlter>,
                                 public IQarnAlter2,
                                 public IQarnAlter3,
                                 public ATL::IDispatchImpl<IQarnAlter, &IID_IQarnAlter, &LIBID_PtxAlertLib, 1, 0> {
 public:
  // The alert program's registrar script 102 registers the class.
  DECLARE_REGISTRY_RESOURCEID(102)

  BEGIN_COM_MAP(CQarnAlter)
  COM_INTERFACE_ENTRY(IQarnAlter)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY(IQarnAlter2)
  COM_INTERFACE_ENTRY(IQarnAlter3)
  END_COM_MAP()

  // Takes the bus client and the alert-manager client (logging the missing ones).
  HRESULT FinalConstruct();

  // Where new objects take their services from; nothing: the process's (see above).
  static void SetServices(std::optional<QarnAlterServices> services);

  // IQarnAlter.
  STDMETHODIMP ShowMessageBox(BSTR text, BSTR caption, LONG type, LONG* result) override;
  // Blocks until the user answered an access prompt (permission 0 to 3); answers 3 at
  // once for an inactive session or a queued prompt; notices return without a permission.
  STDMETHODIMP ShowApplicationAlert(USHORT promptType, HVFW_ALERT_APPLICATION* application,
                                    ULONG* permission) override;
  // Access level 1 (trusted), 3 (blocked), 2 (another answer) or 0 (queued, closed).
  STDMETHODIMP ShowNetworkAlert(ULONG flags, HVFW_NETWORK* network, ULONG* accessLevel) override;
  STDMETHODIMP Reserved() override { return E_NOTIMPL; }
  // IQarnAlter2: the blocked risky connection; 8 once the alert is over, the access level
  // 3 when the user answered.
  STDMETHODIMP ShowSolviqueEvent(HVFW_SOLVIQUE* event, ULONG* accessLevel) override;
  // IQarnAlter3: the blocked intrusion (a SAFEARRAY of two VARIANT texts: signature,
  // process path); the action id of the answer.
  STDMETHODIMP ShowHipsEvent(VARIANT* parameters, ULONG* action) override;

  // A flat JSON object of text members from (name, value, ...) pairs, in order. True.
  static bool ConstructJSONPayload(const std::vector<std::u16string>& pairs, std::u16string& text);
  // Recommendation text id to its payload word (21109, 21110, 21149).
  static const std::map<DWORD, std::u16string>& GetRecommendationMap();
  // Configuration category 101 property 6 as a number; 0 when it cannot be read.
  static LONG GetNetworkAlertOption();

  // The answer of a network alert ("Core.Firewall.NETWORK_ACTION_<id>." + instance):
  // the alert answered with that action id. 0x80000002 for a name or payload that
  // cannot be read.
  static DWORD HandleAlertForNetworkEvent(CAlert& alert, const std::shared_ptr<Tavin::Message>& message);
  // The answers of the reputation and host-intrusion notices (bus thread): 0, or
  // 0x80000002 for a payload that is no JSON object of at least two members (nothing is
  // then written). The reputation answer writes 3 to `accessLevel`.
  DWORD HandleAlertForSolviqueEvent(CAlert& alert, ULONG* accessLevel, const std::shared_ptr<Tavin::Message>& message);
  DWORD HandleAlertForHIPSEvent(CAlert& alert, const std::shared_ptr<Tavin::Message>& message);

 private:
  CAlertManager& Manager() const;
  // The session monitor's flag set, the desktop reachable and no screen saver running.
  bool IsSessionActive() const;
  // Bus and alert-manager client present (else logged).
  bool HasServices(const char16_t* function) const;
  // A new alert on this object's alert-manager client, shown by its manager.
  std::shared_ptr<CAlert> NewAlert(DWORD priority, DWORD status, UINT widthText, UINT heightText) const;
  // An instance id into the alert; false (logged) when the client gives none.
  bool RequestInstance(CAlert& alert, const char16_t* function) const;

  std::shared_ptr<Tavin::MessageBus> m_bus;
  std::shared_ptr<JOV::AlertManagerClient> m_alertManagerClient;
  CAlertManager* m_manager = nullptr;
};

// The class object of CLSID_QarnAlter (a plain class factory), a reference for the
// caller: what the program registers (CoRegisterClassObject, CLSCTX_LOCAL_SERVER), and
// what a test registers to serve the class in its own process.
HRESULT CreateQarnAlterClassObject(REFIID riid, void** result);
