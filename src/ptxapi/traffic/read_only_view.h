// A read-only configuration object filled from the firewall service when it is made:
// SetValue and Apply answer E_NOTIMPL and leave the result untouched.
#pragma once

#include "ptxapi/templates/config.h"

class ATL_NO_VTABLE CHvFWReadOnlyView : public CHvConfig<void> {
 public:
  STDMETHODIMP SetValue(LONG, VARIANT, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP Apply(LONG*) override { return E_NOTIMPL; }

  // Nothing to attach: the view holds no settings.
  BOOL Attach(CPtxApiSettings*) override { return TRUE; }

 protected:
  CHvFWReadOnlyView() : CHvConfig<void>(0) {}

  std::optional<LONG> WriteProperty(LONG, const VARIANT&) override { return std::nullopt; }
};
