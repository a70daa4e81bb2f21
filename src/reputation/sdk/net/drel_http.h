/* The small HTTP/1.x response parsing of the proxy exchange. Each function takes the received
   bytes with their length, reads no further than that and stops at a NUL byte. */
#ifndef PTX_REPUTATION_SDK_DREL_HTTP_H
#define PTX_REPUTATION_SDK_DREL_HTTP_H

#include <stddef.h>

#include "reputation/sdk/base/drel_api.h"
#include "reputation/sdk/net/drel_socket.h"

DREL_BEGIN_DECLS

/* Statuses of Drel_HttpParseStatus for a text that is not a status line. */
#define DREL_HTTP_NOT_HTTP (-7)
#define DREL_HTTP_NO_STATUS (-8)

/* The offset just past the first "\r\n\r\n"; 0 while the header block is incomplete. */
size_t Drel_HttpHeaderLength(const char *bytes, size_t length) DREL_NOTHROW;

/* Copies the value of the named header (case-insensitive name; blanks and tabs around the
   value's start skipped; up to the line's end). Only the first occurrence of the name in the
   block counts, and it must begin a line: otherwise the header is absent. An absent header
   and an empty value give 1 with an empty value. 0 for missing arguments or when the value
   does not fit with room to spare (at most value_size - 2 characters). */
int Drel_HttpHeaderGet(const char *bytes, size_t length, const char *name, char *value, size_t value_size) DREL_NOTHROW;

/* With a close flag: 1 in it when "Connection" or "Proxy-Connection" says "close" (0 when a
   value of 31 or more characters cannot be read). With a status: the number after the first
   blank of a text beginning "HTTP/", else DREL_HTTP_NOT_HTTP or DREL_HTTP_NO_STATUS and 0. */
int Drel_HttpParseStatus(const char *bytes, size_t length, int *status, int *close_flag) DREL_NOTHROW;

/* Sets each flag to 1 when the response offers the scheme in a "Proxy-Authenticate: <scheme>"
   header (exactly one blank after the colon; Negotiate offers both NTLM and Kerberos). Flags
   are never cleared. 0 for missing arguments. */
int Drel_HttpParseProxyAuthSchemes(const char *bytes, size_t length, int *basic, int *ntlm,
                                   int *kerberos) DREL_NOTHROW;

/* 1 for a status from 200 to 299. */
int Drel_HttpIsSuccess(int status) DREL_NOTHROW;

/* Receives into the buffer, each wait at most timeout_ms, until the header block and the
   body its Content-Length announces (at most 6 digits; none means no body) are there: 1 with
   the length received. 0 when nothing arrives in time, the peer closes, the length cannot be
   read or five receives did not complete the response. The buffer is not terminated. */
int Drel_HttpReadResponse(Drel_Socket socket, int timeout_ms, char *buffer, size_t buffer_size,
                          size_t *out_length) DREL_NOTHROW;

DREL_END_DECLS

#endif
