/*
 * Port names and descriptions come from two install-folder resource libraries, held by one
 * process-wide instance made on first use. Each lookup loads the string whose id is the port. A
 * description marked as unknown is replaced by a localised fallback text.
 */
#include "shared/net/port_name_resources.h"

#include "shared/os/install_folder_library.h"
#include "shared/os/localized_string.h"
#include "shared/base/process_instance.h"
#include "shared/os/rt_mui.h"

#include <win32/text/casefold.h>

namespace {

constexpr UINT kNoDescriptionText = 20002;
constexpr char16_t kNoDescription[] = u"XXX";

Fennrock::ProcessInstance<CPortNameResources>& PortNameSlot() {
  static Fennrock::ProcessInstance<CPortNameResources> slot;
  return slot;
}

HMODULE LoadFromInstallFolder(LPCWSTR name) {
  WCHAR path[MAX_PATH];
  return LoadInstallFolderLibrary(name, path);
}

// When a library failed to load, its handle is null and this gives false, so lookups return empty
// strings instead of failing.
bool LoadText(HMODULE module, UINT id, std::u16string& text) {
  return module != nullptr && RtMuiImpl::LoadStringToCString(text, module, id, 0);
}

}  // namespace

CPortNameResources::CPortNameResources(Key)
    : m_descriptions(LoadFromInstallFolder(u"Doroz.dll")), m_names(LoadFromInstallFolder(u"PortName.dll")) {}

CPortNameResources::~CPortNameResources() {
  if (m_names != nullptr) FreeLibrary(m_names);
  if (m_descriptions != nullptr) FreeLibrary(m_descriptions);
}

CPortNameResources& CPortNameResources::Instance() {
  return PortNameSlot().Get([] { return std::make_unique<CPortNameResources>(Key{}); });
}

void CPortNameResources::ResetForTesting() { PortNameSlot().Reset(); }

bool CPortNameResources::LoadStrings(UINT id, std::u16string& name, std::u16string& description) const {
  name.clear();
  description.clear();
  const bool named = LoadText(m_names, id, name);
  // The marker is compared only when a description was loaded; a missing description stays empty.
  if (LoadText(m_descriptions, id, description) && plat::EqualsNoCase(description, kNoDescription)) {
    description = LoadLocalizedString(kNoDescriptionText);
  }
  // The result reports only on the name: a port with a description but no name still returns
  // false.
  return named;
}

bool CPortNameResources::HasPortName(UINT id) const {
  std::u16string name;
  return LoadText(m_names, id, name);
}
