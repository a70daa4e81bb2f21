// The other end of the sharing pipe as the tests play it: a pipe client that masks what it
// writes and unmasks what it reads, every wait bounded by ptxtest::kPatience.
#pragma once

#include <windows.h>

#include <ptxtest/patience.h>
#include <ptxtest/unique_handle.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reputation/sdk/sharing/sq_ipc_pipename.h"
#include "reputation/sdk/sharing/sq_ipc_stream_mask.h"
#include "reputation/sdk/tests/sharing/pipe_read.h"

namespace sharingtest {

// The pipe path published at the location, or "" when none is.
inline std::string PublishedPath(const sq_ipc_registry_location* location = nullptr) {
  char path[SQ_IPC_PIPE_PATH_SIZE] = {};
  return sq_ipc_pipename_lookup(path, sizeof path, nullptr, location) == 1 ? path : "";
}

inline std::string Masked(std::string bytes) {
  sq_ipc_stream_mask(bytes.data(), bytes.size(), SQ_IPC_STREAM_MASK_APPLY);
  return bytes;
}

class PipeClient {
 public:
  // Connects to the pipe; error() tells why not. While every instance is taken (the server
  // makes the next one once it has taken a client) it tries again within the patience, unless
  // told to take a busy pipe as the answer.
  explicit PipeClient(const std::string& path, bool waitForAnInstance = true) {
    ptxtest::Eventually([&] {
      pipe_.reset(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr));
      error_ = pipe_ ? ERROR_SUCCESS : GetLastError();
      return !waitForAnInstance || error_ != ERROR_PIPE_BUSY;
    });
    event_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  }

  bool connected() const { return static_cast<bool>(pipe_); }
  DWORD error() const { return error_; }
  void Close() { pipe_.reset(); }

  // Writes the bytes masked, as a sharing client does; false when the pipe fails.
  bool Send(const std::string& plain) { return SendRaw(Masked(plain)); }
  bool SendRaw(const std::string& bytes) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event_.get();
    DWORD written = 0;
    if (!WriteFile(pipe_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, &overlapped) &&
        GetLastError() != ERROR_IO_PENDING)
      return false;
    if (!ptxtest::Signalled(event_.get())) {
      CancelIo(pipe_.get());
      return false;
    }
    return GetOverlappedResult(pipe_.get(), &overlapped, &written, FALSE) && written == bytes.size();
  }

  // Reads until `size` bytes arrived, unmasked; fewer when the pipe ends or nothing comes
  // within the patience.
  std::string Receive(std::size_t size) {
    const std::vector<unsigned char> got = ReadUnmasked(pipe_.get(), event_.get(), size);
    return std::string(got.begin(), got.end());
  }

  // Whether the server closed its end: a read fails with a broken pipe within the patience.
  bool SeesEnd() {
    std::vector<char> chunk(1);
    OVERLAPPED overlapped{};
    overlapped.hEvent = event_.get();
    DWORD read = 0;
    if (!ReadFile(pipe_.get(), chunk.data(), 1, &read, &overlapped)) {
      if (GetLastError() == ERROR_BROKEN_PIPE) return true;
      if (GetLastError() != ERROR_IO_PENDING || !ptxtest::Signalled(event_.get())) {
        CancelIo(pipe_.get());
        return false;
      }
      return !GetOverlappedResult(pipe_.get(), &overlapped, &read, FALSE) && GetLastError() == ERROR_BROKEN_PIPE;
    }
    return false;
  }

 private:
  ptxtest::UniqueHandle pipe_;
  ptxtest::UniqueHandle event_;
  DWORD error_ = ERROR_SUCCESS;
};

}  // namespace sharingtest
