// The traffic monitor's records: one per program with live connections or traffic, with
// its display texts, its two pictures and up to 20 connections; and the two orders the
// monitor keeps them in.
#pragma once

#include "shared/image/temp_image.h"

#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace uishim {

// One live connection: the listening flag (-1 true, 0 false), the port and the remote
// address text.
struct TrafficConnection {
  LONG listening = 0;
  LONG port = 0;
  std::u16string remoteAddress;
};

inline constexpr std::size_t kMaxConnectionsPerProgram = 20;

// A program's display texts and icon reference, as LoadDisplayInfo found them.
struct DisplayInfo {
  bool found = false;
  std::u16string displayName;
  std::u16string fullPath;
  std::u16string iconPath;  // the service's icon image, when it gave one
  HICON icon = nullptr;     // owned by `owner`
  std::shared_ptr<void> owner;
};

// Whether the path names the system's own process ("System", "System Process", "System
// Idle Process", ignoring case).
bool IsSystemProcessPath(const std::u16string& path);

class TrafficAppRecord {
 public:
  // A record of the path as reported: emptied for the system's processes, without a
  // leading "\??\".
  explicit TrafficAppRecord(const std::u16string& path);

  // Fills the display texts (and, with `withIcon`, the icon image) from `info`:
  // found: its name and full path; otherwise string 104 and the path, or for the system
  // (empty path) string 103 for both.
  void TakeDisplayInfo(const DisplayInfo& info, bool withIcon);

  unsigned long long volume = 0;
  LONG percent = 0;
  std::u16string path;         // as passed in (emptied for the system)
  std::u16string fullPath;
  std::u16string displayName;
  CTempImage icon{u"trappico", TRUE};
  CTempImage graph{u"trapp", TRUE};
  std::vector<TrafficConnection> connections;
};

// The display information of paths, read once per pass (by the case-folded path).
class DisplayInfoCache {
 public:
  const DisplayInfo& Get(const std::u16string& path, bool withIcon);

 private:
  std::map<std::u16string, DisplayInfo> m_read;       // without icon
  std::map<std::u16string, DisplayInfo> m_withIcon;
};

// The path folded to lower case, the key of a program's equivalence.
std::u16string FoldedPath(const std::u16string& path);

// By "<display name>_<path>" ignoring case, then by the folded path; records of paths
// equal ignoring case are equivalent.
bool LessByName(const TrafficAppRecord* a, const TrafficAppRecord* b);
// Larger volumes first, then by the folded path descending; records of paths equal
// ignoring case are equivalent.
bool LessByVolume(const TrafficAppRecord* a, const TrafficAppRecord* b);

}  // namespace uishim
