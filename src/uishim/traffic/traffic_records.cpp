/*
 * Turns the paths in the traffic data into program records, fills their display texts and icons
 * from a per-pass cache, and defines the two record orders. The constructor normalises the path,
 * DisplayInfoCache::Get reads the application info for it, and TakeDisplayInfo copies that into
 * the record. Case-folded paths key the cache and decide equivalence in both orders.
 */
#include "uishim/traffic/traffic_records.h"

#include "shared/os/localized_string.h"
#include "shared/util/application_info.h"
#include "uishim/images/temp_folder.h"

#include <algorithm>
#include <cwctype>

namespace uishim {
namespace {

constexpr UINT kSystemName = 103;
constexpr UINT kUnknownProgramName = 104;

// Both sides are folded first, so "C:\A.exe" and "c:\a.exe" compare as 0.
int CompareIgnoringCase(const std::u16string& a, const std::u16string& b) {
  const std::u16string foldedA = FoldedPath(a);
  const std::u16string foldedB = FoldedPath(b);
  return foldedA < foldedB ? -1 : foldedA == foldedB ? 0 : 1;
}

}  // namespace

std::u16string FoldedPath(const std::u16string& path) {
  std::u16string folded = path;
  CharLowerBuffW(folded.data(), static_cast<DWORD>(folded.size()));
  return folded;
}

bool IsSystemProcessPath(const std::u16string& path) {
  const std::u16string folded = FoldedPath(path);
  return folded == u"system" || folded == u"system process" || folded == u"system idle process";
}

TrafficAppRecord::TrafficAppRecord(const std::u16string& reported) : path(reported) {
  if (IsSystemProcessPath(path)) {
    path.clear();
  } else if (path.rfind(u"\\??\\", 0) == 0) {
    path.erase(0, 4);
  }
}

void TrafficAppRecord::TakeDisplayInfo(const DisplayInfo& info, bool withIcon) {
  if (info.found) {
    displayName = info.displayName;
    fullPath = info.fullPath;
  } else if (!path.empty()) {
    displayName = LoadLocalizedString(kUnknownProgramName);
    fullPath = path;
  } else {
    displayName = LoadLocalizedString(kSystemName);
    fullPath = displayName;
  }
  if (!withIcon) return;
  // A found icon prefers the service's image path over copying the handle.
  if (info.found && info.icon != nullptr) {
    if (!info.iconPath.empty()) {
      icon.SetPath(info.iconPath.c_str());
    } else {
      icon.CreateFromIcon(info.icon);
    }
  } else if (!info.iconPath.empty()) {
    icon.SetPath(info.iconPath.c_str());
  }
}

const DisplayInfo& DisplayInfoCache::Get(const std::u16string& path, bool withIcon) {
  // The two maps are kept apart so an entry read without an icon is never reused for an icon
  // request.
  auto& cache = withIcon ? m_withIcon : m_read;
  const std::u16string key = FoldedPath(path);
  // References into a std::map stay valid after later emplace calls, so returned entries can be
  // held through the pass.
  if (const auto found = cache.find(key); found != cache.end()) return found->second;
  DisplayInfo info;
  // An empty (system) path stays unfound, which makes TakeDisplayInfo use string 103.
  if (!path.empty()) {
    auto read = std::make_shared<CApplicationInfo>(path.c_str(), withIcon);
    info.found = read->Exists();
    info.displayName = read->GetDisplayName();
    info.fullPath = read->GetPath();
    info.iconPath = read->GetIconText();
    info.icon = read->GetIcon();
    // Keeps the reader alive because the icon handle belongs to it.
    info.owner = std::move(read);
  }
  return cache.emplace(key, std::move(info)).first->second;
}

bool LessByName(const TrafficAppRecord* a, const TrafficAppRecord* b) {
  if (a == b) return false;
  const int paths = CompareIgnoringCase(a->path, b->path);
  // Paths equal ignoring case are equivalent even if their display names differ.
  if (paths == 0) return false;
  const int keys = CompareIgnoringCase(a->displayName + u"_" + a->path, b->displayName + u"_" + b->path);
  // "Mail_c:\m.exe" sorts before "Zip_c:\z.exe".
  return keys != 0 ? keys < 0 : paths < 0;
}

bool LessByVolume(const TrafficAppRecord* a, const TrafficAppRecord* b) {
  if (a == b) return false;
  const int paths = CompareIgnoringCase(a->path, b->path);
  if (paths == 0) return false;
  if (a->volume != b->volume) return a->volume > b->volume;
  return paths > 0;
}

}  // namespace uishim
