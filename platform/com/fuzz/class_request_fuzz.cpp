// The packets of a class channel, read as a publisher reads a client's request and as a
// client reads a publisher's answer. A request that reads writes back to the same bytes;
// an answer's reference lies within the packet and comes only with success.
#include "local_servers/class_channel.h"

#include "fuzz_support.h"

#include <com/remoting/wire.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace {

using ptxfuzz::Check;

const CLSID kClass = plat::com::GuidFromText("50585450-0007-0000-0000-0000000000C8");

}  // namespace

// The first byte chooses: the rest as a request (for kClass, or for the class its bytes
// 8..23 name), or as an answer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> packet(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
    case 1: {
      CLSID clsid = kClass;
      if (data[0] % 3 == 1 && packet.size() >= 24) {
        // Whatever class the packet names: a request reads only for the class it names.
        plat::com::remoting::WireReader named(packet.subspan(8, 16));
        named.Guid(clsid);
      }
      const auto iid = plat::com::ReadClassRequest(packet, clsid);
      if (!iid) return 0;
      const std::vector<std::uint8_t> written = plat::com::WriteClassRequest(clsid, *iid);
      Check(std::equal(written.begin(), written.end(), packet.begin(), packet.end()));
      return 0;
    }
    default: {
      std::span<const std::uint8_t> reference;
      const auto result = plat::com::ReadClassReply(packet, reference);
      if (!result) {
        Check(reference.empty());
        return 0;
      }
      Check(packet.size() >= 12);
      Check(SUCCEEDED(*result) || reference.empty());
      if (!reference.empty()) Check(reference.data() == packet.data() + 12 && reference.size() == packet.size() - 12);
      return 0;
    }
  }
}
