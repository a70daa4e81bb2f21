// The alert server served in a test's own process: the class object of CLSID_QarnAlter
// registered as a local server here, so that the session moniker
// ("Session:Console!clsid:...") and CoCreateInstance find it before they would start the
// alert program; its objects use the test's alert manager, bus client and alert-manager
// client; the presenter's server references go to a counter of the test.
//
// Link ptx_alert_server. COM must be initialised on the constructing thread.
#pragma once

#include "alert/alerts/alert_manager.h"
#include "alert/server/qarn_alter.h"

#include <gtest/gtest.h>
#include <objbase.h>

#include <atomic>

namespace alerttest {

class ScopedQarnAlterServer {
 public:
  explicit ScopedQarnAlterServer(const QarnAlterServices& services) {
    References() = 0;
    CAlertManager::SetServerReferenceHook({&AddReference, &ReleaseReference, nullptr});
    CQarnAlter::SetServices(services);
    EXPECT_EQ(CreateQarnAlterClassObject(IID_IClassFactory, reinterpret_cast<void**>(&factory_)), S_OK);
    if (factory_ != nullptr) {
      EXPECT_EQ(CoRegisterClassObject(CLSID_QarnAlter, factory_, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie_),
                S_OK);
    }
  }
  ~ScopedQarnAlterServer() {
    Withdraw();
    if (factory_ != nullptr) factory_->Release();
    CQarnAlter::SetServices(std::nullopt);
    CAlertManager::SetServerReferenceHook({&CoAddRefServerProcess, &CoReleaseServerProcess, nullptr});
  }
  ScopedQarnAlterServer(const ScopedQarnAlterServer&) = delete;
  ScopedQarnAlterServer& operator=(const ScopedQarnAlterServer&) = delete;

  // Revokes the class object before the scope ends, as when the alert program has gone:
  // a class object the test registers next is the one found.
  void Withdraw() {
    if (cookie_ != 0) CoRevokeClassObject(cookie_);
    cookie_ = 0;
  }

  // The server references the alert presenter holds now (0 once it has ended).
  static long ServerReferences() { return References().load(); }

 private:
  static std::atomic<long>& References() {
    static std::atomic<long> references{0};
    return references;
  }
  static ULONG AddReference() { return static_cast<ULONG>(++References()); }
  static ULONG ReleaseReference() { return static_cast<ULONG>(--References()); }

  IClassFactory* factory_ = nullptr;
  DWORD cookie_ = 0;
};

}  // namespace alerttest
