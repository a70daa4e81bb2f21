/* Compiled as C: the SDK's public headers must be usable from C, and the address record
   must keep its layout there too. */
#include <stddef.h>
#include <string.h>

#include "reputation/sdk/net/drel_addr.h"
#include "reputation/sdk/crypto/drel_base64.h"
#include "reputation/sdk/base/drel_buffer.h"
#include "reputation/sdk/containers/drel_cache.h"
#include "reputation/sdk/base/drel_counter.h"
#include "reputation/sdk/crypto/drel_crc32.h"
#include "reputation/sdk/containers/drel_list.h"
#include "reputation/sdk/crypto/drel_md4.h"
#include "reputation/sdk/crypto/drel_md5.h"
#include "reputation/sdk/base/drel_mmap.h"
#include "reputation/sdk/threads/drel_mutex.h"
#include "reputation/sdk/containers/drel_queue.h"
#include "reputation/sdk/threads/drel_rwlock.h"
#include "reputation/sdk/base/drel_string.h"
#include "reputation/sdk/base/drel_system.h"
#include "reputation/sdk/threads/drel_thread.h"
#include "reputation/sdk/base/drel_time.h"
#include "reputation/sdk/containers/drel_tree.h"
#include "reputation/sdk/containers/drel_uniqueid.h"
#include "reputation/sdk/packet/rpl_message_fields.h"
#include "reputation/sdk/packet/rpl_packet.h"
#include "reputation/sdk/packet/rpl_url_fields.h"
#include "reputation/sdk/packet/rpl_urllist.h"
#include "reputation/sdk/api/sq_attributes.h"
#include "reputation/sdk/api/sq_categories.h"
#include "reputation/sdk/rating/sq_rate.h"
#include "reputation/sdk/packet/sq_registrable_suffixes.h"
#include "reputation/sdk/api/sq_sdk.h"
#include "reputation/sdk/sharing/sq_connsharing_ipc_packet.h"
#include "reputation/sdk/sharing/sq_connsharing_servinteg.h"
#include "reputation/sdk/sharing/sq_ipc_pipename.h"
#include "reputation/sdk/sharing/sq_ipc_stream_mask.h"
#include "reputation/sdk/sharing/sq_ipc_transport.h"
#include "reputation/sdk/crypto/winnow.h"
#include "reputation/sdk/url/sq_url.h"

/* Pins the address record's layout in C as well: 128 bytes, IPv4 address at byte 4, IPv6 address
   at byte 8. */
_Static_assert(sizeof(Drel_Addr) == 128, "address record size");
_Static_assert(offsetof(Drel_Addr, u.v4.address) == 4, "IPv4 address at byte 4");
_Static_assert(offsetof(Drel_Addr, u.v6.address) == 8, "IPv6 address at byte 8");

/* An id, a packet through its codec and the stream mask, from C. */
static int ptx_sdk_c_surface_sharing_check(void) {
  /* Expects the first id acquired to be 1, release and destroy to succeed, and destroy to reset
     the handle to DREL_UNIQUEID_HANDLE_NULL. */
  Drel_UniqueIdHandle ids = DREL_UNIQUEID_HANDLE_NULL;
  uint32_t id = 0;
  sq_connsharing_ipc_ipcpacket packet;
  Drel_Buffer *wire = NULL;
  unsigned char bytes[3] = {1, 2, 3};
  int ok = Drel_UniqueId_HandleCreate(&ids, 1, 0xFFFF, DREL_UNIQUEID_HANDLECREATE_FLAG_DEFAULT, 512) == 1 &&
           Drel_UniqueId_Acquire(ids, &id) == 1 && id == 1 && Drel_UniqueId_Release(ids, id) == 1 &&
           Drel_UniqueId_HandleDestroy(&ids, DREL_UNIQUEID_HANDLEDESTROY_FLAG_DEFAULT) == 1 &&
           ids == DREL_UNIQUEID_HANDLE_NULL;
  /* Sets 0x1234 in a value packet, writes it to wire, releases it, parses wire back into the same
     struct and expects 0x1234 again: a full round trip through the codec. */
  ok = ok && sq_connsharing_ipc_ipcpacket_init_type(&packet, SQ_CONNSHARING_IPC_TYPE_VALUE, 0) == 1;
  if (ok) ((sq_connsharing_ipc_body_value *)packet.body)->value = 0x1234;
  ok = ok && Drel_BufferCreate(&wire) == 1 && sq_connsharing_ipc_rawpacket_create(&packet, wire) == 1 &&
       sq_connsharing_ipc_ipcpacket_uninit(&packet) == 1 &&
       sq_connsharing_ipc_rawpacket_parseandcreate(wire, &packet) == SQ_CONNSHARING_IPC_PARSE_OK &&
       ((sq_connsharing_ipc_body_value *)packet.body)->value == 0x1234;
  /* Releases the parsed packet and destroys wire only if it was created. */
  sq_connsharing_ipc_ipcpacket_uninit(&packet);
  if (wire != NULL) Drel_BufferDestroy(&wire);
  /* Masking changes byte 0 to 1 XOR the low byte of SQ_IPC_STREAM_MASK; the pipe name call, given
     no buffer, is expected to set id to 15 for the name abcde. */
  ok = ok && sq_ipc_stream_mask(bytes, sizeof bytes, SQ_IPC_STREAM_MASK_APPLY) == 1 &&
       bytes[0] == (unsigned char)(1 ^ (SQ_IPC_STREAM_MASK & 0xFF)) &&
       sq_ipc_pipename_make_path(NULL, 0, &id, "abcde") == 1 && id == 15;
  return ok;
}

/* Builds a record, a buffer and a handle from C; 1 when every step gave what it should. */
int ptx_sdk_c_surface_check(void) {
  Drel_Addr record;
  char text[64];
  Drel_Buffer *buffer = NULL;
  sq_handle *handle = NULL;
  /* An IPv4-mapped IPv6 text parses to family 23, the Windows value of AF_INET6, and prints back
     as plain dotted IPv4. */
  int ok = Drel_AddrFromString(DREL_AF_INET6, "::ffff:192.0.2.1", &record) == 1 && record.family == 23 &&
           Drel_AddrToString(&record, text, sizeof text) == 1 && strcmp(text, "192.0.2.1") == 0;
  /* Writing "abc" with length -1 leaves 5 unread bytes, two more than its three characters. */
  ok = ok && Drel_BufferCreate(&buffer) == 1 && Drel_BufferWriteString16(buffer, "abc", -1) == 1 &&
       Drel_BufferUnreadDataLen(buffer) == 5 && Drel_BufferDestroy(&buffer) == 1 && buffer == NULL;
  /* Info type 8 is expected to give the SDK version text; log level and destroy must succeed and
     destroy must null the pointer. */
  ok = ok && SQ_Init() == SQ_OK && SQ_HandleCreate(&handle, "serial", "client", NULL, NULL) == SQ_OK &&
       SQ_HandleInfoGet(handle, 8, text, sizeof text) == SQ_OK && strcmp(text, "2.5.1.00-100") == 0 &&
       SQ_LogLevelSet(handle, SQ_LOG_ERROR, SQ_LOG_AREAS_ALL) == SQ_OK && SQ_HandleDestroy(&handle) == SQ_OK &&
       handle == NULL;
  /* Runs whether or not the steps above succeeded, pairing the SQ_Init call. */
  SQ_Cleanup();
  /* The sharing check runs only when the first part passed, by short-circuit. */
  return ok && ptx_sdk_c_surface_sharing_check();
}
