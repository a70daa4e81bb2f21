// Hands arbitrary bytes to the proxy handshake's after-receive hook as a proxy's answer, whole
// and cut short: the hook must stay inside the bytes, ask for more or fail cleanly, and a
// token it hands back must be no longer than the answer that carried it. The token then
// goes back out through the before-send hook as the next request would.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "reputation/sdk/proxy/drel_authdata.h"
#include "reputation/sdk/proxy/drel_authdata_record.h"
#include "reputation/sdk/proxy/drel_proxy.h"

namespace {

using ptxfuzz::Check;

void Unwrap(const std::vector<unsigned char>& answer) {
  unsigned char* token = nullptr;
  int length = -1;
  int close = -1;
  const int result = authdata_proxy_after_receive(nullptr, answer.data(), static_cast<int>(answer.size()), &token,
                                                  &length, &close);
  Check(result == 0 || result == 1);
  Check(length >= 0 && static_cast<std::size_t>(length) <= answer.size());
  Check((length > 0) == (token != nullptr));
  if (token == nullptr) return;
  Check(close == 0 || close == 1);

  static Drel_SocketAuthData* record = [] {
    Drel_SocketAuthData* made = nullptr;
    Check(Drel_SocketAuthDataCreate(&made) == 1);
    static char host[] = "cloud.example";
    made->tunnelHost = host;
    made->tunnelPort = 443;
    return made;
  }();
  unsigned char* request = nullptr;
  int requestLength = 0;
  Check(authdata_proxy_kerberos_before_send(record, token, length, &request, &requestLength, nullptr) == 1);
  Check(requestLength > 4 && std::memcmp(request + requestLength - 4, "\r\n\r\n", 4) == 0);
  std::free(request);
  std::free(token);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Copies, so that a read past the bytes given is caught.
  Unwrap(std::vector<unsigned char>(data, data + size));
  Unwrap(std::vector<unsigned char>(data, data + size / 2));
  return 0;
}
