// Reading a signature block from a stream or a file. A block is copied only when the size
// its header claims lies within what the source holds, so a false claim costs no memory.
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "reputation/sdk/base/drel_file.h"
#include "reputation/sdk/base/sdk_alloc.h"
#include "reputation/sdk/database/sq_sigblock_source.h"
#include "reputation/sdk/api/sq_trace.h"

using namespace sqsdk;

namespace {

// Logs the message as an error and returns a source marked failed, with nothing tagged or held.
// Every read, length or allocation error below ends here, which is how the caller tells an error
// apart from a missing or invalid block.
SigBlockSource SigBlockFailure(sq_handle* handle, const char* message) {
  SQ_TRACE(handle, SQ_LOG_ERROR, kAreaDatabase, "%s", message);
  SigBlockSource source;
  source.failed = true;
  return source;
}

// Reads up to `size` bytes at `position` without moving the descriptor: the bytes read, or
// -1 when a read fails.
std::int64_t PreadFully(int descriptor, unsigned char* bytes, std::uint64_t size, std::uint64_t position) {
  // pread leaves the descriptor's offset alone, which is how the descriptor form keeps the
  // caller's position. A read interrupted by a signal is retried. End of file stops the loop, so a
  // short count means the source ended, not that a read failed.
  std::uint64_t total = 0;
  while (total < size) {
    const ssize_t got = pread(descriptor, bytes + total, size - total, static_cast<off_t>(position + total));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    total += static_cast<std::uint64_t>(got);
  }
  return static_cast<std::int64_t>(total);
}

// A file opened by path for the check, closed with it.
class SigBlockFile {
 public:
  // Only a descriptor that Open set is closed; a descriptor passed in by the caller is never
  // stored here, so it is never closed.
  ~SigBlockFile() {
    if (descriptor_ >= 0) Drel_FileClose(&descriptor_);
  }
  // Succeeds only when Drel_FileOpen returns exactly 1.
  bool Open(const char* path) { return Drel_FileOpen(&descriptor_, path, DREL_O_RDONLY | DREL_O_BINARY, 0) == 1; }
  int descriptor() const { return descriptor_; }

 private:
  int descriptor_ = -1;
};

// Checks run in this order: a full header at `start`, the start tag, the source's length, the
// claimed size, then the whole block. A short header or a wrong tag returns an untagged source
// that is not failed, meaning no block. A tagged source whose size is implausible comes back with
// no block copied.
SigBlockSource ReadFromDescriptor(sq_handle* handle, int descriptor, std::uint64_t start) {
  SigBlockSource source;
  const std::int64_t headerRead = PreadFully(descriptor, source.header, kSigBlockHeaderSize, start);
  if (headerRead < 0) return SigBlockFailure(handle, "Failed to read");
  if (static_cast<std::uint64_t>(headerRead) < kSigBlockHeaderSize) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabase, "Incomplete signature block read");
    return source;
  }
  if (std::memcmp(source.header, kSigBlockStartTag, kSigTagSize) != 0) return source;
  source.tagged = true;
  std::int64_t length = 0;
  if (Drel_FileLength(&descriptor, &length) != 1) return SigBlockFailure(handle, "Failed to read");
  // holds is clamped at 0 when start lies at or past the file's end rather than wrapping around as
  // an unsigned difference.
  source.holds = static_cast<std::uint64_t>(length) > start ? static_cast<std::uint64_t>(length) - start : 0;
  const std::uint64_t claimed = SigBlockClaimedSize(source.header);
  // An implausible size returns the tagged source without a block and with `failed` still false,
  // so it reads as an invalid block, not an error.
  if (!SigBlockSizePlausible(claimed, source.holds)) return source;
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabase, "Loading signature block for validation");
  // One byte more than the claim is allocated; only `claimed` bytes are read into it.
  source.block = drel::MakeBytesNoThrow(claimed + 1);
  if (!source.block) return SigBlockFailure(handle, "Failed to allocate temporary space");
  // The read starts at `start` again, so the copy holds the header as well as the entries.
  const std::int64_t blockRead = PreadFully(descriptor, source.block.get(), claimed, start);
  if (blockRead < 0) return SigBlockFailure(handle, "Failed to read signature block");
  // Fewer bytes than claimed, although the length said they were there, is an error rather than a
  // missing block.
  if (static_cast<std::uint64_t>(blockRead) < claimed) return SigBlockFailure(handle, "Failed to read full signature block");
  // On success holds becomes the block's size instead of the rest of the source.
  source.holds = claimed;
  return source;
}

}  // namespace

namespace sqsdk {

// When both are given, the path wins over the descriptor. For a path, the block is looked for
// `offset` bytes from the file's start; for a descriptor, `offset` bytes past its current
// position. `opened` closes the file only after ReadFromDescriptor has returned.
SigBlockSource ReadSigBlockFromFile(sq_handle* handle, const int* descriptor, const char* path,
                                    std::int64_t offset) noexcept {
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabase, "Checking file for signature block");
  // Each setup error logs its own message, if it has one, then the common "Error getting file"
  // message, and yields a failed source.
  const auto errorGettingFile = [handle](const char* message) {
    if (message != nullptr) SQ_TRACE(handle, SQ_LOG_ERROR, kAreaDatabase, "%s", message);
    return SigBlockFailure(handle, "Error getting file");
  };
  if (offset < 0) return errorGettingFile("Negative offset given");
  SigBlockFile opened;
  int used = -1;
  std::uint64_t start = 0;
  if (path != nullptr) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabase, "Opening file requested");
    if (!opened.Open(path)) {
      SQ_TRACE(handle, SQ_LOG_ERROR, kAreaDatabase, "Failed to open file %s", path);
      return errorGettingFile(nullptr);
    }
    used = opened.descriptor();
  } else if (descriptor != nullptr) {
    std::int64_t position = 0;
    // Only the current position is read here; the reads that follow use pread, so the descriptor
    // is never moved.
    if (Drel_FileSeek(descriptor, 0, 1, &position) != 1) return errorGettingFile("Failed to get current offset");
    used = *descriptor;
    start = static_cast<std::uint64_t>(position);
  } else {
    return errorGettingFile("No filename or filepointer given");
  }
  // For example, a descriptor at position 512 with offset 64 has its block looked for at byte 576.
  return ReadFromDescriptor(handle, used, start + static_cast<std::uint64_t>(offset));
}

// Makes the same checks as the descriptor form, using buffered reads. The stream is moved to its
// end to measure what it holds, then back to `start` before the block is read.
SigBlockSource ReadSigBlockFromStream(sq_handle* handle, std::FILE* stream) noexcept {
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabase, "Checking FILE* for signature block");
  const off_t start = ftello(stream);
  if (start < 0) return SigBlockFailure(handle, "Failed to get current offset");
  SigBlockSource source;
  // The stream goes back to where it was however the check ends.
  struct Rewind {
    std::FILE* stream;
    off_t start;
    ~Rewind() { fseeko(stream, start, SEEK_SET); }
  } rewind{stream, start};
  // A stream shorter than the header has no block; this is not an error.
  if (std::fread(source.header, 1, kSigBlockHeaderSize, stream) != kSigBlockHeaderSize) {
    SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabase, "Failed to read sigblock header from stream");
    return source;
  }
  if (std::memcmp(source.header, kSigBlockStartTag, kSigTagSize) != 0) return source;
  source.tagged = true;
  if (fseeko(stream, 0, SEEK_END) != 0) return SigBlockFailure(handle, "Failed to reset to start position in stream");
  const off_t end = ftello(stream);
  // holds counts from the starting position, not from the stream's beginning: start 100 and end
  // 1,100 give 1,000.
  source.holds = end > start ? static_cast<std::uint64_t>(end - start) : 0;
  const std::uint64_t claimed = SigBlockClaimedSize(source.header);
  if (!SigBlockSizePlausible(claimed, source.holds)) return source;
  SQ_TRACE(handle, SQ_LOG_INFO, kAreaDatabase, "Loading signature block for validation from stream");
  source.block = drel::MakeBytesNoThrow(claimed + 1);
  if (!source.block) return SigBlockFailure(handle, "Failed to allocate temporary storage");
  // The seek to the end left the stream there, so it must go back before the block is read from
  // its first byte.
  if (fseeko(stream, start, SEEK_SET) != 0) return SigBlockFailure(handle, "Failed to reset to start position in stream");
  if (std::fread(source.block.get(), 1, claimed, stream) != claimed)
    return SigBlockFailure(handle, "Failed to read whole signature block from stream");
  source.holds = claimed;
  return source;
}

}  // namespace sqsdk
