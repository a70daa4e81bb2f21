// Reading the sharing pipe as the tests' ends of it do: overlapped reads until a count of
// bytes came, each wait bounded by ptxtest::kPatience, the bytes unmasked.
#pragma once

#include <windows.h>

#include <ptxtest/patience.h>

#include <cstddef>
#include <vector>

#include "reputation/sdk/sharing/sq_ipc_stream_mask.h"

namespace sharingtest {

// Reads until `size` bytes arrived on the overlapped pipe (its reads signal `event`),
// unmasked; fewer when the pipe ends or nothing comes within the patience.
inline std::vector<unsigned char> ReadUnmasked(HANDLE pipe, HANDLE event, std::size_t size) {
  std::vector<unsigned char> got;
  while (got.size() < size) {
    std::vector<unsigned char> chunk(size - got.size());
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    DWORD read = 0;
    if (!ReadFile(pipe, chunk.data(), static_cast<DWORD>(chunk.size()), &read, &overlapped)) {
      if (GetLastError() != ERROR_IO_PENDING) break;
      if (!ptxtest::Signalled(event)) {
        CancelIo(pipe);
        break;
      }
      if (!GetOverlappedResult(pipe, &overlapped, &read, FALSE)) break;
    }
    if (read == 0) break;
    got.insert(got.end(), chunk.begin(), chunk.begin() + read);
  }
  sq_ipc_stream_mask(got.data(), got.size(), SQ_IPC_STREAM_MASK_REMOVE);
  return got;
}

}  // namespace sharingtest
