/* Packets on the connection-sharing pipe: a pipe client's requests carrying an RPL packet,
   and the sharing service's responses and error answers.

   On the wire, all numbers big-endian, offsets from the packet's first byte:
      0  u32 magic 0xA55A5371
      4  u32 length: the bytes from offset 4 to the end (25 + body length, + 4 with a CRC)
      8  u16 header length: the bytes from offset 8 to the body (21 when built; a reader
             skips any excess)
     10  u32 packet id (a response carries its request's)
     14  u16 type 1 to 7
     16  u16 version 1
     18  u16 reserved (0 when built)
     20  u32 body length n
     24  u8  CRC flag: 1 a CRC-32 of the bytes from offset 4 to the body's end follows the
             body; anything else none
     25  u32 reserved (copied from the record)
     29  the body (n bytes), then the CRC when flagged.

   Bodies by type: 1 error {u16 code, u16 text length, text}; 2 none; 3 map {u16 count,
   count pairs of u16 key and value, ascending keys}; 4 {u16 value}; 5 {u8 flag, 0 or 1};
   6 request {u32 time-out per attempt in microseconds, u32 RPL length, RPL bytes, u32
   attempts (3 when missing)}; 7 response {u16 result, u32 RPL length, RPL bytes}.

   The codec works on plain bytes; on the pipe both ends mask the stream as well
   (sq_ipc_stream_mask). */
#ifndef PTX_REPUTATION_SDK_SQ_CONNSHARING_IPC_PACKET_H
#define PTX_REPUTATION_SDK_SQ_CONNSHARING_IPC_PACKET_H

#include <stdint.h>

#include "reputation/sdk/base/drel_api.h"
#include "reputation/sdk/base/drel_buffer.h"
#include "reputation/sdk/containers/drel_tree.h"
#include "reputation/sdk/packet/rpl_packet.h"

DREL_BEGIN_DECLS

#define SQ_CONNSHARING_IPC_MAGIC 0xA55A5371u
#define SQ_CONNSHARING_IPC_VERSION 1
#define SQ_CONNSHARING_IPC_HEADER_LENGTH 21
/* The bytes before the body: magic, length and the header. */
#define SQ_CONNSHARING_IPC_PREFIX_LENGTH 29

/* Packet types. */
#define SQ_CONNSHARING_IPC_TYPE_ERROR 1
#define SQ_CONNSHARING_IPC_TYPE_EMPTY 2
#define SQ_CONNSHARING_IPC_TYPE_MAP 3
#define SQ_CONNSHARING_IPC_TYPE_VALUE 4
#define SQ_CONNSHARING_IPC_TYPE_FLAG 5
#define SQ_CONNSHARING_IPC_TYPE_REQUEST 6
#define SQ_CONNSHARING_IPC_TYPE_RESPONSE 7

/* Codes of an error answer (type 1). */
#define SQ_CONNSHARING_IPC_ERROR_BAD_VERSION 0x8003
#define SQ_CONNSHARING_IPC_ERROR_BAD_TYPE 0x8004
/* The client has as many requests in flight as the service relays for one client. */
#define SQ_CONNSHARING_IPC_ERROR_BUSY 0x8005

/* Results of a response (type 7); with any but success its RPL packet is empty. */
#define SQ_CONNSHARING_IPC_RESULT_OK 0
#define SQ_CONNSHARING_IPC_RESULT_TIMEOUT 0x8001
#define SQ_CONNSHARING_IPC_RESULT_FAILED 0x8002
#define SQ_CONNSHARING_IPC_RESULT_OTHER 0x8100

/* A request that names no attempts asks for three. */
#define SQ_CONNSHARING_IPC_DEFAULT_ATTEMPTS 3

/* Results of sq_connsharing_ipc_rawpacket_parseandcreate, with where the receive buffer's
   read position is afterwards. */
#define SQ_CONNSHARING_IPC_PARSE_OK 0            /* after the packet */
#define SQ_CONNSHARING_IPC_PARSE_FAILED 1        /* null arguments or no memory; unchanged */
#define SQ_CONNSHARING_IPC_PARSE_INCOMPLETE 1001 /* not all there yet; unchanged */
#define SQ_CONNSHARING_IPC_PARSE_BAD_MAGIC 1011  /* or a length below 6; unchanged */
#define SQ_CONNSHARING_IPC_PARSE_BAD_TYPE 1012   /* after the packet */
#define SQ_CONNSHARING_IPC_PARSE_BAD_CRC 1013    /* after the packet */
#define SQ_CONNSHARING_IPC_PARSE_MALFORMED 1014  /* after the packet */
#define SQ_CONNSHARING_IPC_PARSE_BAD_VERSION 1015 /* after the packet */

/* The body records, one per type; the packet record owns its body and what it holds. */
typedef struct sq_connsharing_ipc_body_error {
  uint16_t code;
  uint16_t text_length;
  /* A parsed text is a terminated copy the body owns (null when empty). A sender that points
     it at a text of its own sets it back to null before the record is freed. */
  char *text;
} sq_connsharing_ipc_body_error;

/* The data of each node of a map body (type 3), whose tree is keyed by the key. */
typedef struct sq_connsharing_ipc_map_entry {
  uint16_t key;
  uint16_t value;
} sq_connsharing_ipc_map_entry;

typedef struct sq_connsharing_ipc_body_map {
  Drel_Tree *entries;
} sq_connsharing_ipc_body_map;

typedef struct sq_connsharing_ipc_body_value {
  uint16_t value;
} sq_connsharing_ipc_body_value;

typedef struct sq_connsharing_ipc_body_flag {
  uint8_t flag;
} sq_connsharing_ipc_body_flag;

typedef struct sq_connsharing_ipc_body_request {
  uint32_t timeout_us;
  RPL_Packet *rpl;
  uint32_t attempts;
} sq_connsharing_ipc_body_request;

typedef struct sq_connsharing_ipc_body_response {
  uint16_t result;
  RPL_Packet *rpl;
} sq_connsharing_ipc_body_response;

/* One packet. The body points at the record of its type (null for type 2 and when cleared);
   only sq_connsharing_ipc_ipcpacket_init_type and the parser make bodies. */
typedef struct sq_connsharing_ipc_ipcpacket {
  uint32_t packet_id;
  uint16_t type;
  uint16_t version;
  uint16_t reserved;
  uint8_t crc_flag;
  uint32_t reserved2;
  void *body;
} sq_connsharing_ipc_ipcpacket;

/* Clears every field (no body is freed); 1, or 0 for a null record. */
int sq_connsharing_ipc_ipcpacket_init(sq_connsharing_ipc_ipcpacket *packet) DREL_NOTHROW;
/* Clears the record, sets the type and gives it an empty body of that type (an empty RPL
   packet for types 6 and 7, an empty map for type 3, none for type 2); 1, or 0 for non-zero
   flags, a null record, a type outside 1 to 7 or no memory (the record is left cleared). */
int sq_connsharing_ipc_ipcpacket_init_type(sq_connsharing_ipc_ipcpacket *packet, uint16_t type,
                                           uint32_t flags) DREL_NOTHROW;
/* Frees the body and what it owns and clears the record; 1, or 0 for a null record or when
   freeing a part fails. */
int sq_connsharing_ipc_ipcpacket_uninit(sq_connsharing_ipc_ipcpacket *packet) DREL_NOTHROW;
/* Puts a key and value into the map body of a type-3 packet; 1, or 0 for another packet, a
   key already there or no memory. */
int sq_connsharing_ipc_ipcpacket_map_add(sq_connsharing_ipc_ipcpacket *packet, uint16_t key,
                                         uint16_t value) DREL_NOTHROW;

/* Appends the encoded packet to the buffer; 1, or 0 with the buffer untouched. Refused: type
   0 or above 7, a CRC flag other than 0 or 1, no body (but for type 2), a request without a
   time-out, RPL packet or attempts, a response without an RPL packet, a packet too large for
   its length fields. */
int sq_connsharing_ipc_rawpacket_create(const sq_connsharing_ipc_ipcpacket *packet, Drel_Buffer *out) DREL_NOTHROW;
/* Parses one packet at the buffer's read position into the record (cleared first as
   sq_connsharing_ipc_ipcpacket_init clears it, so a record parsed into before is uninit'ed
   first; left cleared for any result but SQ_CONNSHARING_IPC_PARSE_OK). No byte past the
   packet's end is read. Call it until it gives SQ_CONNSHARING_IPC_PARSE_INCOMPLETE, compacting the buffer
   before appending what arrives next. */
int sq_connsharing_ipc_rawpacket_parseandcreate(Drel_Buffer *in, sq_connsharing_ipc_ipcpacket *packet) DREL_NOTHROW;

DREL_END_DECLS

#endif
