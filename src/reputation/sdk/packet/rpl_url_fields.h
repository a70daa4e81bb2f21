/* The URL query field and the URL result values. Numbers are big-endian. Every call takes the
   packet first and returns 1 for success, 0 for failure; a failed writer may leave a partial
   value in the packet, which the caller then abandons.

   Query value: u16 URL length + 1, the URL and its terminator; u16 Host length + 1 and the
   Host text with its terminator (a lone u16 0 without a Host, or an empty one); u32 request
   flags; u8 number of addresses, then 16 bytes each (IPv6 as is, IPv4 mapped).
   Result value: u16 reputation, u32 result flags, u16 category count, u16 categories. */
#ifndef PTX_REPUTATION_SDK_RPL_URL_FIELDS_H
#define PTX_REPUTATION_SDK_RPL_URL_FIELDS_H

#include <stdint.h>

#include "reputation/sdk/base/drel_api.h"
#include "reputation/sdk/net/drel_addr.h"
#include "reputation/sdk/packet/rpl_packet.h"

DREL_BEGIN_DECLS

/* One field with the tag holding the query value. Fails for a null URL, a null array with a
   count above 0, a URL or Host text of 65,535 bytes or more, and a value that the field's
   length cannot count. */
int RPL_PacketAddUrlQueryField(RPL_Packet *packet, uint32_t tag, const char *url, const char *host, uint32_t flags,
                               uint8_t address_count, const Drel_Addr *addresses) DREL_NOTHROW;
/* The query value alone, inside an open field. */
int RPL_PacketAddUrlQueryBody(RPL_Packet *packet, const char *url, const char *host, uint32_t flags,
                              uint8_t address_count, const Drel_Addr *addresses) DREL_NOTHROW;
/* Reads a result value: min(m, *count) of its m categories go into the array (*count > 0 is
   its capacity) and their number into *count; the others are read past. */
int RPL_PacketReadUrlResult(RPL_Packet *packet, uint16_t *out_reputation, uint32_t *out_flags, uint32_t *count,
                            uint16_t *out_categories) DREL_NOTHROW;
/* A u16 count m, then m u16 values: min(m, *count) go into the array and their number into
   *count; the others are read past. Fails, consuming nothing, unless all are there. */
int RPL_PacketReadU16List(RPL_Packet *packet, uint32_t *count, uint16_t *out_values) DREL_NOTHROW;

DREL_END_DECLS

#endif
