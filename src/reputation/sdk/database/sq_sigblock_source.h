// Where a signature block is looked for besides a buffer: an open stream, or a file by
// descriptor or path. Each reads the block's header and, when its claimed size fits in
// what the source holds, the whole block.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "reputation/sdk/database/sq_sigblock.h"

namespace sqsdk {

struct SigBlockSource {
  bool failed = false;  // the source could not be read: the result is -1
  bool tagged = false;  // its first bytes are a block's start tag
  unsigned char header[kSigBlockHeaderSize] = {};
  std::uint64_t holds = 0;                      // bytes from the block's start to the source's end
  std::unique_ptr<unsigned char[]> block;       // the whole block, when it was read
};

// The block's size as its header claims it.
std::uint64_t SigBlockClaimedSize(const unsigned char* header) noexcept;
// Whether a block of the claimed size is worth reading from a source that holds `holds`
// bytes (a smaller or larger one is invalid whatever it holds).
bool SigBlockSizePlausible(std::uint64_t claimed, std::uint64_t holds) noexcept;

SigBlockSource ReadSigBlockFromStream(sq_handle* handle, std::FILE* stream) noexcept;
SigBlockSource ReadSigBlockFromFile(sq_handle* handle, const int* descriptor, const char* path,
                                    std::int64_t offset) noexcept;

}  // namespace sqsdk
