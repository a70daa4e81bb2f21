// CHvFWOEMSettings: the configuration object of the OEM settings (category 115), the
// file "ptx_oem.dat" (settings type 5) as numbered properties.
//
// It works on copies of its own: the OEM copy (read from the file itself when the object
// is made, the one its properties show and Apply writes back), and, once SetReadOnly ran,
// the baseline (the file as it was) and the runtime copy (the firewall's settings,
// through the service). The object is read-only until its owner clears the flag: PtxApi
// hands it out so, PTXOEM clears the flag, calls SetReadOnly and attaches itself as the
// facade that Apply ends with (IHvFW::UpdateData).
//
// Each accepted change of a property is also carried into the runtime copy, but only
// where the user has left that setting as the OEM file had set it (the baseline equals
// the runtime value); either way a level-3 line says which ("API-OEM set accepted: ..."
// or "API-OEM set rejected: ...").
#pragma once

#include "ptxapi/templates/config.h"
#include "shared/settings/ptx_settings.h"

#include <atomic>
#include <memory>
#include <optional>

class ATL_NO_VTABLE CHvFWOEMSettings : public CHvConfig<CPTXSettings> {
 public:
  CHvFWOEMSettings();

  // Load and Save of the shared settings do nothing: the object keeps copies of its own.
  BOOL Load(CPTXSettings*) override { return TRUE; }
  BOOL Save() override { return TRUE; }

  // HVERROR_READ_ONLY while read-only (looked at before the lock); else the value into
  // the OEM copy by the API's value rules and, when that succeeded, SetRuntimeValue for
  // every property but 30.
  STDMETHODIMP SetValue(LONG lPropertyID, VARIANT vVal, LONG* plResult) override;
  // HVERROR_READ_ONLY while read-only; else writes the OEM copy to its file and pushes the
  // runtime copy to the service (HVERROR_FAILED when either failed), then, with a facade,
  // answers what the facade's UpdateData answers.
  STDMETHODIMP Apply(LONG* plResult) override;

  // Reads the baseline and the runtime copies. Leaves the read-only flag as it is.
  void SetReadOnly();
  void ClearReadOnly() { m_readOnly = 0; }
  bool IsReadOnly() const { return m_readOnly.load() != 0; }
  // The facade told after a successful Apply (a reference is kept).
  void AttachFacade(IHvFW* facade);

 protected:
  std::optional<HRESULT> ReadProperty(LONG id, VARIANT* value) override;
  std::optional<LONG> WriteProperty(LONG id, const VARIANT& value) override;

 private:
  // Under the object's lock: the property carried into the runtime copy when the user
  // has not changed it, with its log line.
  void SetRuntimeValue(LONG id);

  std::unique_ptr<CPTXSettings> m_oem;
  std::unique_ptr<CPTXSettings> m_baseline;
  std::unique_ptr<CPTXSettings> m_runtime;
  std::atomic<LONG> m_readOnly{1};
  LONG m_reserved30 = 0;
  ATL::CComPtr<IHvFW> m_facade;
};
