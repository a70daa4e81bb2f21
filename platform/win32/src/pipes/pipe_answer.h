// The first byte a pipe's server sends on each connection it accepts, before anything
// else: what became of the connection. A client reads it before its CreateFileA returns.
#pragma once

#include <cstdint>

namespace plat::detail {

enum class PipeAnswer : std::uint8_t {
  kConnected = 'C',  // an instance took it: the stream follows
  kBusy = 'B',       // no instance listens; closed unread
  kRefused = 'R',    // the server's rule refuses the peer; closed unread
};

}  // namespace plat::detail
