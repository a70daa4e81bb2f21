#include <poll.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>

#include "reputation/sdk/proxy/drel_authdata.h"
#include "reputation/sdk/proxy/drel_authdata_record.h"
#include "reputation/sdk/net/drel_socket_errors.h"
#include "reputation/sdk/net/drel_socket_host.h"

namespace {

// Waits are cut into slices so that the time-out follows the platform clock.
constexpr uint32_t kWaitSliceMillis = 50;

bool Looping(SECURITY_STATUS status) {
  return status == SEC_I_CONTINUE_NEEDED || status == SEC_E_INCOMPLETE_MESSAGE ||
         status == SEC_I_INCOMPLETE_CREDENTIALS;
}

// Statuses with which the package's first call made a context.
bool MadeContext(SECURITY_STATUS status) {
  return status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED || status == SEC_I_COMPLETE_NEEDED ||
         status == SEC_I_COMPLETE_AND_CONTINUE || status == SEC_I_INCOMPLETE_CREDENTIALS ||
         status == SEC_E_INCOMPLETE_MESSAGE;
}

// Milliseconds left of `limit` since `start` by the platform's tick count; 0 when none.
uint32_t Remaining(uint32_t start, uint32_t limit) {
  const uint32_t elapsed = GetTickCount() - start;
  return elapsed >= limit ? 0 : limit - elapsed;
}

// Waits until the socket has something to read (or a condition a receive will report) or
// `wanted` (POLLIN or POLLOUT) is possible, within the rest of the time-out.
bool WaitFor(Drel_Socket socket, short wanted, uint32_t start, uint32_t limit) {
  const int descriptor = drel::DescriptorOf(socket);
  if (descriptor < 0) return false;
  while (const uint32_t left = Remaining(start, limit)) {
    pollfd wait{descriptor, wanted, 0};
    const int ready = poll(&wait, 1, static_cast<int>(std::min(left, kWaitSliceMillis)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
  return false;
}

// Receives the peer's next bytes into the I/O buffer. False on a time-out, a failure or the
// peer's close (which sets *done).
bool ReadMore(Drel_SocketAuthData& record, Drel_Socket socket, Drel_Buffer* io, uint32_t timeout, int* done) {
  if (record.timerRunning == 0) {
    record.timerRunning = 1;
    record.timerStart = GetTickCount();
  }
  for (;;) {
    if (!WaitFor(socket, POLLIN, record.timerStart, timeout)) return false;
    const int received = Drel_SocketRecv(socket, record.receiveBuffer, kDrelAuthReceiveSize);
    if (received == 0) {
      *done = 1;
      return false;
    }
    if (received > 0) {
      record.timerStart = GetTickCount();
      return Drel_BufferAddData(io, record.receiveBuffer, received) == 1;
    }
    if (Drel_SocketLastError() != drel::kSocketWouldBlock) return false;
  }
}

// Sends all the bytes, waiting for room within the record's timeout.
bool SendAll(Drel_Socket socket, const unsigned char* bytes, int length, uint32_t timeout) {
  const uint32_t start = GetTickCount();
  while (length > 0) {
    const int sent = Drel_SocketSend(socket, bytes, length);
    if (sent > 0) {
      bytes += sent;
      length -= sent;
      continue;
    }
    if (sent == 0 || Drel_SocketLastError() != drel::kSocketWouldBlock || !WaitFor(socket, POLLOUT, start, timeout))
      return false;
  }
  return true;
}

// Drops the consumed bytes: what the package reports as extra stays, else nothing.
void KeepExtra(Drel_Buffer* io, const SecBuffer& second) {
  const int32_t unread = Drel_BufferUnreadDataLen(io);
  if (second.BufferType == SECBUFFER_EXTRA && second.cbBuffer <= static_cast<ULONG>(unread))
    Drel_BufferSkip(io, unread - static_cast<int32_t>(second.cbBuffer));
  else
    Drel_BufferClean(io);
}

// Runs the after-receive hook over the unread bytes: false on failure; *complete false when
// the hook wants more; otherwise the I/O buffer holds the hook's token.
bool UnwrapReceived(Drel_SocketAuthData& record, Drel_Buffer* io, int* out_close, bool& complete) {
  unsigned char* token = nullptr;
  int length = 0;
  const bool ok = record.afterReceive(&record, buffer_current(io), Drel_BufferUnreadDataLen(io), &token, &length,
                                      out_close) != 0;
  complete = length > 0;
  const bool replaced = !ok || !complete ||
                        (Drel_BufferClean(io) == 1 && Drel_BufferAddData(io, token, length) == 1);
  std::free(token);
  return ok && replaced;
}

// Sends the package's token, through the before-send hook when there is one.
bool SendToken(Drel_SocketAuthData& record, Drel_Socket socket, const SecBuffer& token, uint32_t timeout,
               int* out_close) {
  const auto* bytes = static_cast<const unsigned char*>(token.pvBuffer);
  int length = static_cast<int>(token.cbBuffer);
  unsigned char* wrapped = nullptr;
  if (record.beforeSend != nullptr) {
    if (!record.beforeSend(&record, bytes, length, &wrapped, &length, out_close)) {
      std::free(wrapped);
      return false;
    }
    bytes = wrapped;
  }
  const bool sent = length > 0 && SendAll(socket, bytes, length, timeout);
  std::free(wrapped);
  return sent;
}

}  // namespace

extern "C" SECURITY_STATUS authdata_handshake(Drel_SocketAuthData* record, Drel_Socket socket, const char* target,
                                              Drel_Buffer* io, uint32_t timeout_ms, int* done,
                                              int* out_close) noexcept {
  if (record == nullptr || target == nullptr || done == nullptr || io == nullptr) {
    if (io != nullptr) Drel_BufferClean(io);
    return SEC_E_INTERNAL_ERROR;
  }
  const uint32_t timeout = timeout_ms != 0 ? timeout_ms : record->timeout;
  *done = 0;
  if (out_close != nullptr) *out_close = 0;
  SECURITY_STATUS status = SEC_I_CONTINUE_NEEDED;
  while (Looping(status)) {
    if (Drel_BufferUnreadDataLen(io) <= 0 || status == SEC_E_INCOMPLETE_MESSAGE) {
      if (record->readPhase == 0) {
        record->readPhase = 1;
      } else if (!ReadMore(*record, socket, io, timeout, done)) {
        status = SEC_E_INTERNAL_ERROR;
        break;
      }
      if (record->afterReceive != nullptr && Drel_BufferUnreadDataLen(io) > 0) {
        bool complete = false;
        if (!UnwrapReceived(*record, io, out_close, complete)) {
          status = SEC_E_INTERNAL_ERROR;
          break;
        }
        if (!complete) {
          status = SEC_E_INCOMPLETE_MESSAGE;
          continue;
        }
      }
    }

    const bool created = record->contextCreated != 0;
    SecBuffer input[2] = {{static_cast<ULONG>(std::max(Drel_BufferUnreadDataLen(io), 0)), SECBUFFER_TOKEN,
                           buffer_current(io)},
                          {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inputDescription{SECBUFFER_VERSION, 2, input};
    SecBuffer token{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outputDescription{SECBUFFER_VERSION, 1, &token};
    ULONG attributes = 0;
    const char* name = record->kind == kDrelAuthKerberos ? record->kerberosTarget : (created ? nullptr : target);
    status = InitializeSecurityContextA(&record->credentials, created ? &record->context : nullptr, name,
                                        record->requestFlags, 0, 0, created ? &inputDescription : nullptr, 0,
                                        created ? nullptr : &record->context, &outputDescription, &attributes,
                                        nullptr);
    if (!created && MadeContext(status)) record->contextCreated = 1;
    const bool sendToken = token.pvBuffer != nullptr && token.cbBuffer != 0 &&
                           (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED ||
                            (status < 0 && (attributes & ISC_RET_EXTENDED_ERROR) != 0));
    const bool firstCallFailed = !created && status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED;
    const bool sent = firstCallFailed || !sendToken || SendToken(*record, socket, token, timeout, out_close);
    if (token.pvBuffer != nullptr) FreeContextBuffer(token.pvBuffer);
    if (firstCallFailed) break;
    if (!sent) {
      status = SEC_E_INTERNAL_ERROR;
      break;
    }
    if (sendToken) record->readPhase = 1;

    if (status == SEC_E_INCOMPLETE_MESSAGE) continue;
    if (status == SEC_E_OK) {
      *done = 1;
      KeepExtra(io, input[1]);
      break;
    }
    if (status < 0) break;
    if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
      if (record->kind == kDrelAuthTls) authdata_refresh_schannel_credentials(record);
      record->readPhase = 0;  // the package is called again without reading
      status = SEC_I_CONTINUE_NEEDED;
      continue;
    }
    KeepExtra(io, input[1]);
  }
  if (status != SEC_E_OK) Drel_BufferClean(io);
  if (*done != 0 || status != SEC_E_OK) record->timerRunning = 0;
  return status;
}
