/*
 * Computes a file's digest and tests whether a process runs in an app container by reading its
 * token's TokenAppContainerSid class. The test opens the process, then its token, asks for the
 * class's size with an empty buffer, allocates that many bytes with LocalAlloc and reads the class
 * into them. Scoped owners hold both handles and the block, so each early return releases what was
 * taken. Each failure along the way is logged through the CheckRet helpers and gives false.
 */
#include "shared/util/ptx_util.h"

#include "shared/logging/check_ret.h"
#include "shared/crypto/file_digest.h"
#include "shared/base/local_block.h"
#include "shared/os/os_queries.h"
#include "shared/base/scoped_handle.h"

namespace {

// When GetOsVersionNumber is below this, IsAppContainerProcess returns false before opening any
// handle.
constexpr DWORD kWindows8 = 602;

}  // namespace

// The leading :: is needed because, inside the class, the unqualified name would find this member
// and call it again.
bool CPTXUtil::GetFileMd5(LPCWSTR path, BYTE* buffer, DWORD bufferSize) {
  return ::GetFileMd5(path, buffer, bufferSize);
}

bool CPTXUtil::IsAppContainerProcess(DWORD processId) {
  if (GetOsVersionNumber() < kWindows8) return false;
  // PROCESS_QUERY_INFORMATION is the access OpenProcessToken needs below; the scoped handle closes
  // the process on every return.
  const Fennrock::CScopedHandle process(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId));
  if (!process.valid()) {
    std::u16string text = CheckRetFalsePrefix();
    CheckRet_Log(text, u"Failed to open process, process id=%u", processId);
    return false;
  }
  HANDLE tokenHandle = nullptr;
  if (!OpenProcessToken(process.get(), TOKEN_READ, &tokenHandle)) {
    std::u16string text = CheckRetFalsePrefix();
    CheckRet_Log(text, u"Failed to open token");
    return false;
  }
  // The token is wrapped only after OpenProcessToken succeeds, so a failed open leaves nothing to
  // close.
  const Fennrock::CScopedHandle token(tokenHandle);
  DWORD size = 0;
  // The first call passes a null buffer and size 0; it is expected to fail with
  // ERROR_INSUFFICIENT_BUFFER and to write the needed byte count to size. Any other error ends the
  // test.
  if (!GetTokenInformation(token.get(), TokenAppContainerSid, nullptr, 0, &size) &&
      GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    const DWORD error = GetLastError();
    std::u16string text = CheckRetFalsePrefix();
    CheckRet_Log(text, u"GetTokenInformation failed to get the buffer size, error=%u", error);
    return false;
  }
  // LPTR gives a zero-filled fixed block, which LocalBlock frees on return.
  const Fennrock::LocalBlock<> buffer(LocalAlloc(LPTR, size));
  if (buffer == nullptr) {
    CheckRet_Write(CheckRetFalsePrefix());
    return false;
  }
  // The second call fills the block, and size receives the count written.
  if (!GetTokenInformation(token.get(), TokenAppContainerSid, buffer.get(), size, &size)) {
    std::u16string text = CheckRetFalsePrefix();
    CheckRet_Log(text, u"GetTokenInformation failed");
    return false;
  }
  // A non-null TokenAppContainer SID means the token belongs to an app container; the pointer is
  // read only while the block is alive.
  return static_cast<const TOKEN_APPCONTAINER_INFORMATION*>(buffer.get())->TokenAppContainer != nullptr;
}
