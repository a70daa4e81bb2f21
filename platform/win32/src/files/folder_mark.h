// A folder's read-only attribute. At home it is only a mark (the shell uses it): anyone may
// still create and delete files in the folder; only removing the folder itself is refused.
// So it is not kept in the host folder's permission bits but in an extended attribute
// of the folder. Where the file system keeps no extended attributes, the mark falls back to
// clearing the folder's write bits, as for a file; a folder whose owner write bit is clear
// reads as read-only either way.
#pragma once

#include <sys/types.h>
#include <win32/base/types.h>

#include <filesystem>

namespace plat::detail {

// Whether the folder at the host path `host` (or open as `fd` when `host` is empty) carries
// the mark.
bool HasReadOnlyMark(int fd, const char* host);

// Sets or clears the mark of the folder at `host` whose host mode is `mode`; clearing it
// also gives a folder with a clear owner write bit that bit back. A home error code.
DWORD MarkFolderReadOnly(const std::filesystem::path& host, mode_t mode, bool readOnly);

}  // namespace plat::detail
