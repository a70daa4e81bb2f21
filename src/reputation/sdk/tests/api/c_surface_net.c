/* Compiled as C: the headers of files, PEM and ASN.1, sockets, HTTP, the resolver and the DNS
   queries must be usable from C. */
#include <stddef.h>
#include <string.h>

#include "reputation/sdk/crypto/drel_asn1.h"
#include "reputation/sdk/base/drel_error_text.h"
#include "reputation/sdk/base/drel_file.h"
#include "reputation/sdk/net/drel_http.h"
#include "reputation/sdk/crypto/drel_pem.h"
#include "reputation/sdk/net/drel_resolve.h"
#include "reputation/sdk/net/drel_socket.h"
#include "reputation/sdk/tls/drel_sslcompat.h"
#include "reputation/sdk/api/sq_dns.h"

_Static_assert(offsetof(sq_dns_query, magic) > offsetof(sq_dns_query, status), "the magic is last");
_Static_assert(sizeof(Drel_Socket) == 8, "64-bit socket handles");

/* Reads an element, decodes PEM and parses a status line from C; 1 when each gave what it
   should. */
int ptx_sdk_c_surface_net_check(void) {
  static const unsigned char oid[] = {0x06, 0x03, 0x55, 0x1D, 0x0F};
  static const char status[] = "HTTP/1.1 200 OK\r\n\r\n";
  Drel_Asn1Element element;
  int error = -1;
  unsigned char der[8];
  size_t size = sizeof der;
  int code = 0;
  Drel_Socket socket;
  int ok = Drel_Asn1GetElement(oid, sizeof oid, &element, &error) == 5 && error == DREL_ASN1_OK &&
           strcmp(element.oid_name, "KEY_USAGE") == 0;
  ok = ok && Drel_PemToDer("QUJD", 4, der, &size, NULL, 0) == 1 && size == 3 && memcmp(der, "ABC", 3) == 0;
  ok = ok && Drel_HttpParseStatus(status, sizeof status - 1, &code, NULL) == 1 && code == 200;
  ok = ok && Drel_SocketInvalidate(&socket) == 1 && Drel_SocketIsValid(&socket) == 0;
  ok = ok && Drel_SSLCOMPAT_LibraryInit() == 1 && Drel_SSLCOMPAT_LibraryInit() == 1;
  return ok;
}
