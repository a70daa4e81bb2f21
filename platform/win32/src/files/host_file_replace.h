// Replacing a host file whole, so that a reader sees the old file or the new one and
// never a part, and a crash leaves the one or the other on disk.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace plat::detail {

// The temporary file a process writes beside `target`: "<target>.tmp<process id>".
std::filesystem::path TemporaryBeside(const std::filesystem::path& target);

// Writes `bytes` into the temporary file, flushes it to disk, renames it over `target`
// and flushes the folder. 0, or the errno of the step that failed; the temporary file is
// gone either way. A new file gets `mode`; a replaced one keeps its own.
int ReplaceHostFile(const std::filesystem::path& target, std::string_view bytes, mode_t mode = 0644);

// Removes the temporary files that processes which no longer run left beside `target`
// (killed while writing). Those of running processes stay.
void SweepStaleTemporaries(const std::filesystem::path& target);

// Reads a whole host file of at most `limit` bytes. 0, ENOENT, EFBIG for a larger file,
// or the errno of the read.
int ReadHostFile(const std::filesystem::path& file, std::size_t limit, std::string& bytes);

}  // namespace plat::detail
