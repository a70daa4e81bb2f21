// The check of the server's certificate after the handshake.
#pragma once

#include <wincrypt.h>

namespace drel {

struct ServerCheck {
  bool chainVerified = false;  // the chain leads to the trusted authority, in its validity, for a server
  bool nameMatched = false;    // the certificate names the host
};

// With a CA certificate, the chain must lead to that one certificate (it is the only trust
// anchor, and the chain's last certificate must be it); without one, to an authority the
// system trusts. The host name is matched against the certificate's subject alternative
// names (the common name only when there are none), without case, a wildcard only as the
// whole left-most label, an address literal against address entries.
ServerCheck CheckServer(PCCERT_CONTEXT server, PCCERT_CONTEXT authority, const char* host);

}  // namespace drel
