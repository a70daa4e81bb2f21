/*
 * Answers DNS queries and reverse lookups through the host's resolver library and socket API,
 * behind the DnsClient interface that SystemDnsClient returns. Query gives each call its own
 * resolver state and sends one IN-class query into a heap buffer of NS_MAXMSG bytes. It leaves
 * decoding the answer and mapping the status to ReadDnsResponse. LookupName builds a socket
 * address from raw address bytes and asks getnameinfo for a name that must exist. One static
 * client instance serves every caller of SystemDnsClient.
 */
#include "reputation/sdk/net/host_resolver.h"
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "reputation/sdk/net/drel_addr.h"
#include "reputation/sdk/net/drel_dns_client.h"
#include "reputation/sdk/net/drel_dns_response.h"
#include "reputation/sdk/net/drel_socket_errors.h"
#include "reputation/sdk/base/sdk_alloc.h"

namespace drel {
namespace {

// Room for any response, also one that came over TCP after a truncated one.
constexpr std::size_t kAnswerSize = NS_MAXMSG;

// Resolver state of one query, so that queries on several threads share nothing.
class ResolverState {
 public:
  ResolverState() { std::memset(&state_, 0, sizeof state_); }
  // Releases what res_ninit set up; as a local in Query it runs on every return path after
  // construction, including a failed Init.
  ~ResolverState() { res_nclose(&state_); }
  ResolverState(const ResolverState&) = delete;
  ResolverState& operator=(const ResolverState&) = delete;

  bool Init() { return res_ninit(&state_) == 0; }
  res_state get() { return &state_; }

 private:
  struct __res_state state_;
};

class SystemClient final : public DnsClient {
 public:
  // The third argument is ignored; the query class is always ns_c_in.
  std::int32_t Query(const char* name, std::uint16_t type, std::uint32_t, DnsRecordList& records) noexcept override {
    records.clear();
    if (name == nullptr) return kDnsStatusInvalidName;
    auto answer = MakeBytesNoThrow(kAnswerSize);
    if (!answer) return kDnsStatusNoMemory;
    // Zeroing the fixed header lets ReadDnsResponse tell, after a failed query, whether a response
    // header arrived in the buffer.
    std::memset(answer.get(), 0, NS_HFIXEDSZ);
    ResolverState resolver;
    // A resolver that cannot be initialised is reported with the timeout status.
    if (!resolver.Init()) return kDnsStatusTimeout;
    const int length = res_nquery(resolver.get(), name, ns_c_in, type, answer.get(), static_cast<int>(kAnswerSize));
    // res_h_errno is this state's resolver error, which ReadDnsResponse uses when the length is
    // -1.
    return ReadDnsResponse(answer.get(), length, kAnswerSize, resolver.get()->res_h_errno, type, records);
  }

  int LookupName(int family, const unsigned char* address, char* name, std::size_t size) noexcept override {
    sockaddr_storage host{};
    socklen_t length = 0;
    if (family == DREL_AF_INET) {
      auto& v4 = reinterpret_cast<sockaddr_in&>(host);
      v4.sin_family = AF_INET;
      std::memcpy(&v4.sin_addr, address, 4);
      length = sizeof v4;
    } else if (family == DREL_AF_INET6) {
      auto& v6 = reinterpret_cast<sockaddr_in6&>(host);
      v6.sin6_family = AF_INET6;
      std::memcpy(&v6.sin6_addr, address, 16);
      length = sizeof v6;
    } else {
      return kSocketFamilyNotSupported;
    }
    // The length is capped at NI_MAXHOST so that it fits socklen_t. NI_NAMEREQD turns an address
    // without a name into an error instead of its numeric text, and SocketErrorOfResolver maps
    // getnameinfo's code.
    const auto nameSize = static_cast<socklen_t>(std::min<std::size_t>(size, NI_MAXHOST));
    return SocketErrorOfResolver(
        getnameinfo(reinterpret_cast<const sockaddr*>(&host), length, name, nameSize, nullptr, 0, NI_NAMEREQD));
  }
};

}  // namespace

// A function-local static, constructed on the first call; C++ makes that initialisation
// thread-safe.
DnsClient& SystemDnsClient() noexcept {
  static SystemClient client;
  return client;
}

}  // namespace drel
