// A folder's read-only attribute. At home it is only a mark (the shell uses it): anyone may
// still create and delete files in the folder; only removing the folder itself is refused.
// So it is not kept in the host folder's permission bits but in an extended attribute
// of the folder. Where the file system keeps no extended attributes, the mark falls back to
// clearing the folder's write bits, as for a file; a folder whose owner write bit is clear
// reads as read-only either way.
#pragma once

#include <filesystem>

#include "files/file_common.h"

namespace plat::detail {

// Whether the folder at the host path `host` (or open as `fd` when `host` is empty) carries
// the mark.
bool HasReadOnlyMark(int fd, const char* host);

// Makes the folder at `host`, which the host describes as `folder`, read-only or not:
// clearing takes the mark away and gives a clear owner write bit back. A home error code.
DWORD MarkFolderReadOnly(const std::filesystem::path& host, const FileInfo& folder, bool readOnly);

}  // namespace plat::detail
