// The security settings (category 100): the security level and the protection switches,
// the restore of the default settings (property 5, done by the next Apply), and two
// properties that act on the shared settings copy at once: the cookie of the service
// subscriber its saves are not announced to (-1) and whether applies save at all (-2).
#pragma once

#include "ptxapi/categories/settings_category.h"

class ATL_NO_VTABLE CHvFWSecuritySettings : public CHvFWSettingsCategory {
 public:
  CHvFWSecuritySettings();

  // With a restore pending: the restore instead of the working copy's save (the copy is
  // written by a later Apply). Otherwise the common Apply.
  STDMETHODIMP Apply(LONG* plResult) override;

 protected:
  std::optional<LONG> WriteOtherProperty(LONG id, const VARIANT& value) override;

 private:
  LONG pendingRestore_ = 0;
};
