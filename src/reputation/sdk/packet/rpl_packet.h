/* RPL packets: the tagged-field format of every cloud query and response.

   On the wire (numbers big-endian unless stated):
   - a field is a 4-byte header (u16 length word, u16 tag) and its value. With lengths on,
     the length word is 0x8000 plus the number of value bytes (at most 32,767); with lengths
     off it is 0 and the header reads as one u32 tag;
   - a group is a header of the same form naming the group, its fields, and a u32 0. With
     lengths on, its length word counts every byte after its header, the 0 included;
   - a header word with bit 30 set and bit 31 clear is a field without value.

   Every operation takes the packet first and returns 1 for success, 0 for failure (null or
   invalid packet, missing argument, a value that does not fit, a read past the packet).
   A packet belongs to one thread at a time. */
#ifndef PTX_REPUTATION_SDK_RPL_PACKET_H
#define PTX_REPUTATION_SDK_RPL_PACKET_H

#include <stdint.h>

#include "reputation/sdk/net/drel_addr.h"
#include "reputation/sdk/base/drel_api.h"

DREL_BEGIN_DECLS

typedef struct RPL_Packet RPL_Packet;

/* The request header group, opened by RPL_PacketWriteRequestHeader. */
#define RPL_GROUP_REQUEST_HEADER 6
/* The largest value a length word can count. */
#define RPL_MAX_VALUE_LENGTH 0x7FFF

/* Life. */
int RPL_PacketInit(RPL_Packet **out_packet) DREL_NOTHROW;
/* Empties the packet and returns it to the state RPL_PacketInit leaves it in. */
int RPL_PacketReset(RPL_Packet *packet) DREL_NOTHROW;
/* Frees the packet and nulls the caller's pointer. */
int RPL_PacketDestroy(RPL_Packet **packet) DREL_NOTHROW;
/* Switches lengths on (non-zero) or off; only while the packet holds no bytes. */
int RPL_PacketSetLengthFlag(RPL_Packet *packet, int flag) DREL_NOTHROW;

/* Groups and fields. Opening a group closes the open group first (not an open field:
   callers close their field first); opening a field closes the open field first. Closing
   with lengths on fills in the length word and fails when it cannot count the bytes. */
int RPL_PacketGroupOpen(RPL_Packet *packet, uint32_t tag) DREL_NOTHROW;
int RPL_PacketGroupClose(RPL_Packet *packet) DREL_NOTHROW;
int RPL_PacketFieldOpen(RPL_Packet *packet, uint32_t tag) DREL_NOTHROW;
int RPL_PacketFieldClose(RPL_Packet *packet) DREL_NOTHROW;

/* Whole fields: each opens a field, writes its value and closes it. A value that does not
   fit (over 32,767 bytes with lengths on, a String8 over 255 bytes) is refused before
   anything is written. A length of -1 takes the text up to its terminator. */
int RPL_PacketAddEmptyField(RPL_Packet *packet, uint32_t tag) DREL_NOTHROW;
int RPL_PacketAddU8Field(RPL_Packet *packet, uint32_t tag, uint8_t value) DREL_NOTHROW;
int RPL_PacketAddU16Field(RPL_Packet *packet, uint32_t tag, uint16_t value) DREL_NOTHROW;
int RPL_PacketAddU32Field(RPL_Packet *packet, uint32_t tag, uint32_t value) DREL_NOTHROW;
/* A one-byte length, then the bytes. */
int RPL_PacketAddString8Field(RPL_Packet *packet, uint32_t tag, const char *text, int32_t length) DREL_NOTHROW;
/* A two-byte length, then the bytes. */
int RPL_PacketAddString16Field(RPL_Packet *packet, uint32_t tag, const char *text, int32_t length) DREL_NOTHROW;
/* 16 bytes: an IPv6 address as it is, an IPv4 address in its IPv4-mapped form. */
int RPL_PacketAddAddressField(RPL_Packet *packet, uint32_t tag, const Drel_Addr *address) DREL_NOTHROW;
/* The value's 4 bytes in memory order (an IPv4 address already in network order). */
int RPL_PacketAddU32RawField(RPL_Packet *packet, uint32_t tag, uint32_t value) DREL_NOTHROW;
/* The first 8 bytes of the MD5 digest of the bytes. */
int RPL_PacketAddHash64Field(RPL_Packet *packet, uint32_t tag, const void *bytes, int32_t length) DREL_NOTHROW;
int RPL_PacketAddRawField(RPL_Packet *packet, uint32_t tag, const void *bytes, int32_t length) DREL_NOTHROW;
/* Address 1 and 2 (4 bytes each, memory order), port 1 and 2 (given in host order, written
   big-endian), protocol and direction code (a byte each). */
int RPL_PacketAddConnV4Field(RPL_Packet *packet, uint32_t tag, uint32_t address1, uint32_t address2, uint16_t port1,
                             uint16_t port2, uint8_t protocol, uint8_t direction) DREL_NOTHROW;
/* The same with each address written as 16 bytes (see RPL_PacketAddAddressField). */
int RPL_PacketAddConnV6Field(RPL_Packet *packet, uint32_t tag, const Drel_Addr *address1, const Drel_Addr *address2,
                             uint16_t port1, uint16_t port2, uint8_t protocol, uint8_t direction) DREL_NOTHROW;

/* Stores the sequence and opens group 6 with field 2 serial, 1 sequence, 5 the value 2, then
   4 device id, 7 client id, 8 SDK version, 9 product name and 10 product version, each when
   given (not null). The group stays open. The serial is required. */
int RPL_PacketWriteRequestHeader(RPL_Packet *packet, uint32_t sequence, const char *serial, const char *device_id,
                                 const char *client_id, const char *sdk_version, const char *product_name,
                                 const char *product_version) DREL_NOTHROW;
/* Closes the open field, then the open group. */
int RPL_PacketFinish(RPL_Packet *packet) DREL_NOTHROW;

/* Plain writers, for values inside an open field. */
int RPL_PacketWriteU8(RPL_Packet *packet, uint8_t value) DREL_NOTHROW;
int RPL_PacketWriteU16(RPL_Packet *packet, uint16_t value) DREL_NOTHROW;
int RPL_PacketWriteU32(RPL_Packet *packet, uint32_t value) DREL_NOTHROW;
int RPL_PacketWriteU64(RPL_Packet *packet, uint64_t value) DREL_NOTHROW;
int RPL_PacketWriteString16(RPL_Packet *packet, const char *text, int32_t length) DREL_NOTHROW;
int RPL_PacketWriteData(RPL_Packet *packet, const void *bytes, int32_t length) DREL_NOTHROW;
int RPL_PacketWriteAddress(RPL_Packet *packet, const Drel_Addr *address) DREL_NOTHROW;
int RPL_PacketWriteU32Raw(RPL_Packet *packet, uint32_t value) DREL_NOTHROW;
int RPL_PacketWriteConnV4(RPL_Packet *packet, uint32_t address1, uint32_t address2, uint16_t port1, uint16_t port2,
                          uint8_t protocol, uint8_t direction) DREL_NOTHROW;
int RPL_PacketWriteConnV6(RPL_Packet *packet, const Drel_Addr *address1, const Drel_Addr *address2, uint16_t port1,
                          uint16_t port2, uint8_t protocol, uint8_t direction) DREL_NOTHROW;

/* Reading. */
/* Resets the packet and loads a copy of the bytes (length above 0). */
int RPL_PacketSetData(RPL_Packet *packet, const void *bytes, int32_t length) DREL_NOTHROW;
/* Back to the first byte, to walk the packet again. */
int RPL_PacketRewind(RPL_Packet *packet) DREL_NOTHROW;
/* Moves to the next header, first skipping what the reader left of the current value when
   lengths are on, and reports the current group's tag (-1 outside a group), the field's tag
   (-1 for a group header and at a group's end) and the value's length. 1 while a header was
   read; 0 at the end of the packet, for a value that runs past it, or for a reader that read
   past the current value. */
int RPL_PacketNextField(RPL_Packet *packet, int32_t *out_group_tag, int32_t *out_field_tag,
                        int32_t *out_value_length) DREL_NOTHROW;
int RPL_PacketReadU8(RPL_Packet *packet, uint8_t *out_value) DREL_NOTHROW;
int RPL_PacketReadU16(RPL_Packet *packet, uint16_t *out_value) DREL_NOTHROW;
int RPL_PacketReadU32(RPL_Packet *packet, uint32_t *out_value) DREL_NOTHROW;
int RPL_PacketReadU16Pair(RPL_Packet *packet, uint16_t *out_first, uint16_t *out_second) DREL_NOTHROW;
/* Reads a length-prefixed text (one length byte; two for String16): copies at most
   *capacity - 1 bytes and a terminator (nothing with a null buffer), stores the number
   copied in *capacity and consumes the whole text. An empty text leaves both untouched.
   A text that is not all there fails and consumes nothing. */
int RPL_PacketReadString8(RPL_Packet *packet, char *out_text, int32_t *capacity) DREL_NOTHROW;
int RPL_PacketGetString16(RPL_Packet *packet, char *out_text, int32_t *capacity) DREL_NOTHROW;
/* The same as RPL_PacketGetString16. */
int RPL_PacketReadString16(RPL_Packet *packet, char *out_text, int32_t *capacity) DREL_NOTHROW;
/* Copies (or with a null destination skips) n > 0 unread bytes. */
int RPL_PacketReadData(RPL_Packet *packet, void *out_bytes, int32_t n) DREL_NOTHROW;

/* The first unread byte; null for an invalid packet. */
const unsigned char *RPL_PacketGetCurrent(RPL_Packet *packet) DREL_NOTHROW;
/* The unread bytes (a null pointer when there are none) and their number. */
int RPL_PacketGetData(RPL_Packet *packet, const unsigned char **out_bytes, int32_t *out_length) DREL_NOTHROW;
int RPL_PacketGetLength(RPL_Packet *packet, int32_t *out_length) DREL_NOTHROW;
/* Copies at most *length unread bytes without consuming them and stores the number copied. */
int RPL_PacketCopyOut(RPL_Packet *packet, void *out_buffer, int32_t *length) DREL_NOTHROW;
/* Every byte from the packet's first (a null pointer when empty), whatever has been read. */
int RPL_PacketGetWhole(RPL_Packet *packet, const unsigned char **out_bytes, int32_t *out_length) DREL_NOTHROW;

DREL_END_DECLS

#endif
