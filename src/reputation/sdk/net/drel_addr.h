/* Socket address records and the text and binary forms of IPv4 and IPv6 addresses. */
#ifndef PTX_REPUTATION_SDK_DREL_ADDR_H
#define PTX_REPUTATION_SDK_DREL_ADDR_H

#include <stddef.h>
#include <stdint.h>

#include "reputation/sdk/base/drel_api.h"

DREL_BEGIN_DECLS

/* Address families as the records keep them. */
#define DREL_AF_UNSPEC 0
#define DREL_AF_INET 2
#define DREL_AF_INET6 23

/* The 128-byte socket address record, laid out as the generic socket address storage of the
   home platform. All bytes that no field uses are zero. */
typedef struct Drel_Addr {
  uint16_t family; /* DREL_AF_INET, DREL_AF_INET6, or 0 for an empty record */
  uint16_t port;   /* network byte order */
  union {
    struct {
      unsigned char address[4]; /* network order, record bytes 4-7 */
    } v4;
    struct {
      uint32_t flow_info;        /* record bytes 4-7 */
      unsigned char address[16]; /* network order, record bytes 8-23 */
      uint32_t scope_id;         /* record bytes 24-27 */
    } v6;
    unsigned char storage[124];
  } u;
} Drel_Addr;

/* Record operations: 1 for success, 0 for failure. */

/* A non-null record of family 2 or 23, with a non-zero port when one is required. */
int Drel_AddrIsValid(const Drel_Addr *record, int port_required) DREL_NOTHROW;
/* Zeroes all 128 bytes. */
int Drel_AddrClear(Drel_Addr *record) DREL_NOTHROW;
/* The socket address length of a valid record (16 or 28); 0 stored otherwise. */
int Drel_AddrLength(const Drel_Addr *record, int32_t *out_length) DREL_NOTHROW;
/* Clears the record, stores the family (2 or 23) and parses the text into the address
   part; the port stays 0. */
int Drel_AddrFromString(int family, const char *text, Drel_Addr *out_record) DREL_NOTHROW;
/* The address part as text (see Drel_IPToString). */
int Drel_AddrToString(const Drel_Addr *record, char *out_text, size_t size) DREL_NOTHROW;

/* Text recognisers: 1 when the parser of that family accepts the text. */
int Drel_IsIPString(const char *text) DREL_NOTHROW;
int Drel_IsIPv4String(const char *text) DREL_NOTHROW;
int Drel_IsIPv6String(const char *text) DREL_NOTHROW;
/* Exactly four parts of one to three decimal digits, each at most 255, single dots. */
int Drel_IsDottedQuad(const char *text) DREL_NOTHROW;

/* Parses a text of family 2 (4 bytes out) or 23 (16 bytes out) in network order; the
   output is written only on success. */
int Drel_IPStringToBinary(int family, const char *text, void *out_address) DREL_NOTHROW;
/* The classic inet_aton rules: one to four parts, each decimal, octal (leading 0) or
   hexadecimal (leading 0x), the last one filling the remaining bytes; the text ends at its
   terminator or at white space. The value is stored in network order. */
int Drel_IPv4StringToBinary(const char *text, uint32_t *out_address) DREL_NOTHROW;

/* "%d.%d.%d.%d" of an address in network order, cut to the buffer and terminated. */
int Drel_IPv4ToString(uint32_t address, char *out_text, size_t size) DREL_NOTHROW;
/* Family 2 as Drel_IPv4ToString. Family 23: the dotted decimal of the last four bytes when
   the first ten are 0 and bytes 10 and 11 are each 0 or 0xFF, else the eight groups in
   upper-case hexadecimal without leading zeros or "::" shortening; written only when it
   fits with its terminator. */
int Drel_IPToString(int family, const void *address, char *out_text, size_t size) DREL_NOTHROW;
/* The IPv4-mapped IPv6 form (ten 0 bytes, 0xFF, 0xFF, the four address bytes). */
int Drel_IPv4ToMapped(unsigned char out_address[16], uint32_t address) DREL_NOTHROW;

static inline int Drel_AddrSockaddrLen(const Drel_Addr *record, int32_t *out_length) {
  return Drel_AddrLength(record, out_length);
}

DREL_END_DECLS

#endif
