/* The mask both ends of the connection-sharing pipe put on every byte they send and take off
   every byte they receive. It hides the packets from a casual look at the pipe; it protects
   nothing. Its four bytes are equal, so it acts alike at every offset of the stream: a reader
   may unmask whatever one read returned, ending in the middle of a packet. */
#ifndef PTX_REPUTATION_SDK_SQ_IPC_STREAM_MASK_H
#define PTX_REPUTATION_SDK_SQ_IPC_STREAM_MASK_H

#include <stdint.h>

#include "reputation/sdk/base/drel_api.h"

DREL_BEGIN_DECLS

#define SQ_IPC_STREAM_MASK 0x9E9E9E9Eu

#define SQ_IPC_STREAM_MASK_APPLY 0
#define SQ_IPC_STREAM_MASK_REMOVE 1

/* Applies the mask in place from the first byte: every whole 4-byte group with the 32-bit
   mask, the 1 to 3 bytes left with its low byte. Masking and unmasking are the same. 1, or 0
   for null bytes or a mode other than the two above. */
int sq_ipc_stream_mask(void *bytes, uint64_t length, int mode) DREL_NOTHROW;

DREL_END_DECLS

#endif
