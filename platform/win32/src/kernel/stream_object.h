// Handle objects other than files that ReadFile, WriteFile and CancelIo reach (the ends
// of pipes). Private to the platform's sources.
#pragma once

#include <win32/files/file.h>

namespace plat::detail {

class StreamObject {
 public:
  virtual ~StreamObject() = default;
  // As ReadFile and WriteFile: TRUE, or FALSE with the last error set.
  virtual BOOL Read(void* buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped) = 0;
  virtual BOOL Write(const void* buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped) = 0;
  // Cancels the operations in flight that the calling thread started.
  virtual void CancelThreadIo() = 0;
  // Cancels the operation in flight with the OVERLAPPED (null: all of them); whether there
  // was one.
  virtual bool CancelOperations(LPOVERLAPPED overlapped) = 0;
};

}  // namespace plat::detail
