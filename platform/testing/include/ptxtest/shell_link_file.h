// Link files as the shell writes them, for tests of the code that reads them: the header,
// an optional item-id list, and a location record with the target's local path (ANSI, or
// also Unicode) or, for a network link, no local path at all.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ptxtest {

struct LinkFileForm {
  bool idList = false;    // an item-id list before the location record
  bool unicode = false;   // the location record also holds the Unicode texts
  bool network = false;   // a network location: no local base path
  std::u16string suffix;  // the common path suffix appended to the base path
};

// The bytes of a link to `target` (characters of the ANSI code page unless `unicode`).
std::vector<std::uint8_t> LinkFileBytes(const std::u16string& target, const LinkFileForm& form = {});

// Writes `bytes` to the file at the Windows path `path` (its folder must exist).
bool WriteFileBytes(const std::u16string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace ptxtest
