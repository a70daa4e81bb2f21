// The program entry loader: a row of the program list from an application rule and the
// program's file.
#include "uishim/lists/app_rule.h"

#include "shared/os/localized_string.h"
#include "shared/util/application_info.h"
#include "uishim/lists/variant_values.h"

#include <win32/text/casefold.h>
#include <windows.h>

#include <algorithm>

namespace uishim {
namespace {

// Properties of an application rule without names of their own: its identity, and one
// the automation API's rule does not have.
constexpr LONG kRuleIdentity = 0;
constexpr LONG kRuleProperty4 = 4;

constexpr UINT kSystemName = 103;
constexpr UINT kUnidentifiedName = 104;

std::u16string SortKeyOf(const CAppRule& entry) {
  switch (entry.sortKind) {
    case 2:
    case 3:
      return plat::FormatW(u"%s_%s_%s_%s", entry.fileName.c_str(), entry.displayName.c_str(), entry.path.c_str(),
                           entry.iconKey.c_str());
    case 4:
    case 5:
      return plat::FormatW(u"%d_%s_%s_%s", entry.permission, entry.displayName.c_str(), entry.path.c_str(),
                           entry.iconKey.c_str());
    default:
      return plat::FormatW(u"%s_%s_%s_%s", entry.displayName.c_str(), entry.fileName.c_str(), entry.path.c_str(),
                           entry.iconKey.c_str());
  }
}

// The icon picture: the program's own icon, or the picture the service named, or the
// system's default application icon; each drawn under the icon key (reused when a file of
// that name is there).
void LoadIcon(CAppRule& entry, const CApplicationInfo& info, bool found) {
  const LPCWSTR key = entry.iconKey.empty() ? nullptr : entry.iconKey.c_str();
  if (found && info.GetIcon() != nullptr) {
    if (!info.GetIconText().empty())
      entry.iconImage.SetPath(info.GetIconText().c_str());
    else
      entry.iconImage.CreateFromIcon(info.GetIcon(), key);
    return;
  }
  if (!info.GetIconText().empty()) {
    entry.iconImage.SetPath(info.GetIconText().c_str());
    return;
  }
  if (HICON standard = LoadIconW(nullptr, IDI_APPLICATION)) entry.iconImage.CreateFromIcon(standard, key);
}

}  // namespace

CAppRule::CAppRule() : infoFound(false), iconImage(u"app", FALSE) { company = u""; }

CAppRule::~CAppRule() = default;

bool IsUsableDigest(const std::u16string& text) {
  if (text.size() != 32) return false;
  const bool hex = std::all_of(text.begin(), text.end(), [](char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
  });
  return hex && text.find_first_not_of(u'0') != std::u16string::npos;
}

LONG LoadProgramEntry(CAppRule& entry, IHvConfig* rule) {
  const ItemValue path = ReadItem(rule, HVFW_APPRULE_PATH);
  entry.identity = ReadItem(rule, kRuleIdentity).value;
  const ItemValue md5 = ReadItem(rule, HVFW_APPRULE_MD5);
  entry.md5 = md5.value;
  if (md5.Succeeded()) {
    const std::u16string digest = VariantText(md5.value);
    entry.iconKey = IsUsableDigest(digest) ? digest : std::u16string();
  }
  entry.permission = VariantNumber(ReadItem(rule, HVFW_APPRULE_PERMISSION).value);
  entry.property4 = VariantNumber(ReadItem(rule, kRuleProperty4).value);
  entry.system = VariantFlag(ReadItem(rule, HVFW_APPRULE_SYSTEM).value) ? TRUE : FALSE;
  entry.reputation = VariantNumber(ReadItem(rule, HVFW_APPRULE_SOLVIQUE).value);
  entry.scope = VariantNumber(ReadItem(rule, HVFW_APPRULE_SCOPE).value);

  const std::u16string rulePath = VariantText(path.value);
  const CApplicationInfo info(rulePath.c_str(), true);
  const bool found = info.Exists();
  entry.path = info.GetPath();
  entry.fileName = info.GetFileName();
  entry.company = info.GetCompany().c_str();
  entry.infoFound = found;
  if (found) {
    entry.displayName = info.GetDisplayName();
    entry.description = info.GetDescription().c_str();
  } else {
    const bool system = rulePath.empty() || plat::EqualsNoCase(rulePath, u"System");
    entry.displayName = LoadLocalizedString(system ? kSystemName : kUnidentifiedName);
    entry.description = entry.fileName.c_str();
  }
  LoadIcon(entry, info, found);
  entry.sortKey = SortKeyOf(entry);
  return 0;
}

}  // namespace uishim
