/* The fields of a message query: hashes of the addresses and of the subject, the registrable
   domain of the sender, the body's length, fingerprints and URLs, and the domain-label
   helpers behind them. "The hash" of a text is the first 8 bytes of its MD5 digest, in
   digest order.

   Every writer takes the packet first and returns 1 for success, 0 for failure (an invalid
   packet, a missing text, a failed write); a failed writer may leave a partial value in the
   packet, which the caller then abandons. */
#ifndef PTX_REPUTATION_SDK_RPL_MESSAGE_FIELDS_H
#define PTX_REPUTATION_SDK_RPL_MESSAGE_FIELDS_H

#include <stddef.h>
#include <stdint.h>

#include "reputation/sdk/base/drel_api.h"
#include "reputation/sdk/packet/rpl_packet.h"

DREL_BEGIN_DECLS

/* Tags of the message query's fields. */
#define RPL_FIELD_SENDER_DOMAIN 9
#define RPL_FIELD_SENDER 10
#define RPL_FIELD_SUBJECT 8
#define RPL_FIELD_BODY_LENGTH 12
#define RPL_FIELD_BODY_FINGERPRINTS 3
#define RPL_FIELD_BODY_URLS 4
#define RPL_FIELD_REGISTRABLE_DOMAIN 19

/* The body's fingerprinting: blocks of 121 shingle positions, shingles of 80 characters, at
   most 12 values sent. */
#define RPL_BODY_WINDOW 121
#define RPL_BODY_SHINGLE 80
#define RPL_BODY_MAX_FINGERPRINTS 12
/* The URLs a body's URL field is chosen from. */
#define RPL_BODY_MAX_URLS 100

/* Host flags of a parsed URL: its host is an address. */
#ifndef SQ_URL_IP_HOST
#define SQ_URL_IP_HOST 0x10000u
#endif

/* A counted list inside an open field: a big-endian u32 count, then 8-byte values. A packet
   holds one: ending it does not allow a second. */
int RPL_PacketCountedListBegin(RPL_Packet *packet) DREL_NOTHROW;
/* Appends the 8 bytes unchanged. */
int RPL_PacketCountedListAddU64(RPL_Packet *packet, const unsigned char bytes[8]) DREL_NOTHROW;
/* Stores the count into the list's placeholder. */
int RPL_PacketCountedListEnd(RPL_Packet *packet) DREL_NOTHROW;

/* Plain values inside an open field: 8 bytes unchanged then the byte; the hash of the text
   then the byte. */
int RPL_PacketAddU64AndByte(RPL_Packet *packet, const unsigned char bytes[8], uint8_t byte) DREL_NOTHROW;
int RPL_PacketAddHashAndByte(RPL_Packet *packet, const void *text, uint32_t length, uint8_t byte) DREL_NOTHROW;
/* One field holding the hash of the text and the byte. */
int RPL_PacketAddHashTaggedField(RPL_Packet *packet, uint32_t tag, const void *text, uint32_t length,
                                 uint8_t byte) DREL_NOTHROW;

/* Field 19, the hash of the registrable domain (the last three labels when the last two are
   a registrable suffix, else the last two; the whole text when it has fewer than three),
   then field 9, the hash of the whole domain. The domain is the text up to its terminator or
   `length` bytes, whichever comes first. */
int RPL_PacketAddDomainFields(RPL_Packet *packet, const char *domain, uint32_t length) DREL_NOTHROW;
/* The domain fields of the text after the first '@' within `length` bytes (none without
   one), then field 10, the hash of the `length` bytes. */
int RPL_PacketAddMailAddressFields(RPL_Packet *packet, const char *address, uint32_t length) DREL_NOTHROW;
/* Field 12 (the body's length), field 3 (its fingerprints' legends: a count and at most 12
   values) and, when `url_limit` is not 0, field 4 (RPL_PacketAddUrlListField). Fails for a
   null body or a length of 0. */
int RPL_PacketAddMessageBody(RPL_Packet *packet, const char *body, uint32_t length, int32_t url_limit,
                             int32_t url_budget) DREL_NOTHROW;
/* Field 8, the hash of the first "Subject:" header's value (trimmed; one character left is
   sent as the hash of a zero byte, an empty value not at all), then the body fields of the
   text after the header's empty line. Fails for a null message or a length of 0. */
int RPL_PacketAddMessage(RPL_Packet *packet, const char *message, uint32_t length, int32_t url_limit,
                         int32_t url_budget) DREL_NOTHROW;
/* Field 4: up to `url_limit` (> 0) of the first 100 URLs of the text, each with its
   terminator, behind a big-endian 16-bit length. With more URLs than the limit the limit's
   number is drawn at random without repetition; URLs that would take the value past 32,767
   bytes are left out. An empty field 4 when none is found. */
int RPL_PacketAddUrlListField(RPL_Packet *packet, const char *text, uint32_t length, int32_t url_limit,
                              int32_t url_budget) DREL_NOTHROW;

/* A fingerprint with its legend, and their order in the body field: by fingerprint,
   unsigned, ascending (a qsort comparison). */
typedef struct sq_fingerprint_pair {
  uint64_t fingerprint;
  uint64_t legend;
} sq_fingerprint_pair;
int sq_fingerprint_compare(const void *a, const void *b) DREL_NOTHROW;

/* 1 when the text equals one of the `rows` byte-sorted texts, else 0. */
int sq_str_bsearch(const char *const *sorted, size_t rows, const char *text) DREL_NOTHROW;
/* The suffix of the text made of its last n labels; the whole text when it has exactly n
   labels (and does not begin with '.'); null when it has fewer. */
const char *sq_domain_last_labels(const char *text, int n) DREL_NOTHROW;
/* The host's parent domain: the text after its first '.'; null for a null host, a host
   without '.', or flags holding SQ_URL_IP_HOST. */
const char *sq_domain_next_level(const char *host, uint32_t url_flags) DREL_NOTHROW;

DREL_END_DECLS

#endif
