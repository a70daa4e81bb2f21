/*
 * Localised strings come from one process-wide resource loader made on first use; without a loaded
 * module the result is empty.
 */
#include "shared/os/localized_string.h"

#include "shared/base/process_instance.h"
#include "shared/os/resource_loader.h"
#include "shared/os/rt_mui.h"

namespace {

Fennrock::ProcessInstance<CResourceLoader>& Loader() {
  static Fennrock::ProcessInstance<CResourceLoader> loader;
  return loader;
}

}  // namespace

void LoadLocalizedStringTo(UINT id, std::u16string& text) { text = LoadLocalizedString(id, 0); }

std::u16string LoadLocalizedString(UINT id, LANGID language) {
  std::u16string text;
  const HMODULE module = Loader().Get([] { return std::make_unique<CResourceLoader>(); }).GetModule();
  if (module != nullptr) RtMuiImpl::LoadStringToCString(text, module, id, language);
  return text;
}

std::u16string LoadLocalizedString(UINT id) {
  std::u16string text;
  LoadLocalizedStringTo(id, text);
  return text;
}

// Drops the loader, so the next lookup makes a new one.
void ResetLocalizedStringsForTesting() { Loader().Reset(); }
