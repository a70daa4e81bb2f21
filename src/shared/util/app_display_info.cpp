// The display texts of programs for log records and alerts.
#include "shared/util/application_info.h"
#include "shared/os/localized_string.h"

#include <win32/text/casefold.h>

namespace {

constexpr UINT kSystemText = 103;
constexpr UINT kUnidentifiedText = 104;

// Copies the path out, then the program's texts when it exists. False when it does not.
bool ReadDisplayInfo(LPCWSTR path, std::u16string& displayName, std::u16string& outPath, std::u16string& company) {
  outPath = path != nullptr ? path : u"";
  const CApplicationInfo info(path, false);
  if (!info.Exists()) return false;
  displayName = info.GetDisplayName();
  outPath = info.GetPath();
  company = info.GetCompany();
  return true;
}

bool IsSystem(const std::u16string& path) { return path.empty() || plat::EqualsNoCase(path, u"System"); }

}  // namespace

void GetAppLogDisplayInfo(LPCWSTR path, std::u16string& displayName, std::u16string& outPath,
                          std::u16string& company) {
  if (ReadDisplayInfo(path, displayName, outPath, company)) return;
  displayName = LoadLocalizedString(IsSystem(outPath) ? kSystemText : kUnidentifiedText);
}

void GetAppAlertDisplayInfo(LPCWSTR path, std::u16string& displayName, std::u16string& outPath,
                            std::u16string& company) {
  if (ReadDisplayInfo(path, displayName, outPath, company)) return;
  if (IsSystem(outPath)) displayName = LoadLocalizedString(kSystemText);
}
