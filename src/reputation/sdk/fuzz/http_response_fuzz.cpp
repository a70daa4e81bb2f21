// Parses the input as a proxy's HTTP response with every helper, and reads it from a socket
// as the proxy exchange does.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "reputation/sdk/net/drel_http.h"

namespace {

// Inputs longer than this skip the socket read, since the whole input must go into the socket pair
// in one write before anything is read.
constexpr size_t kLargestSentResponse = 4096;

void Check(bool condition) {
  if (!condition) std::abort();
}

void ReadThroughSocket(const char* bytes, size_t size) {
  int ends[2];
  if (size > kLargestSentResponse || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
  if (write(ends[1], bytes, size) == static_cast<ssize_t>(size)) {
    close(ends[1]);
    // The room is 1 to 512 bytes and often smaller than the response: a 600-byte input gets 600 %
    // 512 + 1 = 89 bytes.
    std::vector<char> buffer(size % 512 + 1);
    size_t length = 0;
    // The length is checked only when the read reports 1; any other result is accepted.
    if (Drel_HttpReadResponse(ends[0], 0, buffer.data(), buffer.size(), &length) == 1) Check(length <= buffer.size());
  } else {
    close(ends[1]);
  }
  close(ends[0]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  Check(Drel_HttpHeaderLength(bytes, size) <= size);
  for (const char* name : {"Content-Length", "Connection", "Proxy-Connection", ""}) {
    char value[8];
    // With an 8-byte value, a found header's text must be at most 6 characters. The empty name is
    // looked up as well.
    if (Drel_HttpHeaderGet(bytes, size, name, value, sizeof value) == 1) Check(std::strlen(value) < sizeof value - 1);
  }
  int status = 0;
  int close = 0;
  Drel_HttpParseStatus(bytes, size, &status, &close);
  // The return of the status parse is ignored, but the close flag must still come out 0 or 1.
  Check(close == 0 || close == 1);
  int basic = 0;
  int ntlm = 0;
  int kerberos = 0;
  Check(Drel_HttpParseProxyAuthSchemes(bytes, size, &basic, &ntlm, &kerberos) == 1);
  ReadThroughSocket(bytes, size);
  return 0;
}
