/* The SDK's parsed URL: its lifecycle, the domain rewrite, and the numbers its parser,
   formatter and flags use. */
#ifndef PTX_REPUTATION_SDK_SQ_URL_H
#define PTX_REPUTATION_SDK_SQ_URL_H

#include <stdint.h>

#include "reputation/sdk/base/drel_api.h"
#include "reputation/sdk/api/sq_sdk.h"

DREL_BEGIN_DECLS

/* Results of a parse besides the SDK's own: the text is not a usable URL, or it is longer
   than SQ_URL_MAX_LENGTH characters. */
#define SQ_URL_INVALID 20
#define SQ_URL_TOO_LONG 21
#define SQ_URL_MAX_LENGTH 16000

/* What a parsed URL holds. */
#define SQ_URL_HAS_CGI 0x100u
#define SQ_URL_PATH_NO_EXT 0x200u
#define SQ_URL_PATH_EXT 0x400u
#define SQ_URL_NO_PATH 0x800u
#define SQ_URL_HAS_USERINFO 0x1000u
#define SQ_URL_IP_HOST 0x10000u
#define SQ_URL_TILDE_PATH 0x20000u
#define SQ_URL_TRAILING_DOT 0x40000u
#define SQ_URL_IPV4_HOST 0x1000000u
#define SQ_URL_IPV6_HOST 0x2000000u

/* Components a format writes, always in this order, and its two modifiers. */
#define SQ_URL_FMT_SCHEME 0x001u
#define SQ_URL_FMT_USER 0x002u
#define SQ_URL_FMT_PASSWORD 0x004u
#define SQ_URL_FMT_DOMAIN 0x008u
#define SQ_URL_FMT_PORT 0x010u
#define SQ_URL_FMT_PATH 0x020u
#define SQ_URL_FMT_CGI 0x040u
#define SQ_URL_FMT_NO_DEFAULTS 0x080u /* no default scheme, no default port */
#define SQ_URL_FMT_ROOT_SLASH 0x100u  /* '/' for a path of no segments */

/* Parse options. */
#define SQ_URL_PARSE_NO_IPV4 0x1u  /* a numeric host is never read as an IPv4 address */
#define SQ_URL_PARSE_EMBEDDED 0x2u /* lenient mode for URLs found inside other URLs */

/* Path segments a URL keeps; a longer path ends up in the last one. */
#define SQ_URL_MAX_SEGMENTS 128

typedef struct sq_url sq_url;

/* Every call first checks the handle: SQ_ERROR for one that is not live. */

/* A new URL with nothing in it (its scheme is empty): SQ_OK; SQ_ERROR for a null out
   pointer; SQ_NOMEM. */
int SQ_UrlCreate(sq_handle *handle, sq_url **out_url) DREL_NOTHROW;
/* Makes the destination (an existing URL) an independent copy of the source: SQ_OK;
   SQ_ERROR; SQ_NOMEM, after which the destination may only be destroyed. */
int SQ_UrlCopy(sq_handle *handle, const sq_url *source, sq_url *destination) DREL_NOTHROW;
/* Frees the URL and nulls the caller's pointer: SQ_OK; SQ_ERROR for a null pointer or a
   pointer that is not a URL. */
int SQ_UrlDestroy(sq_handle *handle, sq_url **url) DREL_NOTHROW;
/* Replaces the domain with the text (escapes decoded, upper-cased, an IPv6 address put in
   brackets) and forgets the raw text: SQ_OK; SQ_ERROR; SQ_NOMEM, the URL unchanged. */
int SQ_UrlDomainRewrite(sq_handle *handle, sq_url *url, const char *new_domain) DREL_NOTHROW;

DREL_END_DECLS

#endif
