// What the TLS layer's start decided, for the connections.
#pragma once

namespace drel {

inline constexpr int kFipsNeverChosen = -1;

bool SslLayerInitialised() noexcept;
// -1 never chosen, 0 off, 1 on.
int SslFipsMode() noexcept;

}  // namespace drel
