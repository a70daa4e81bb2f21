/* Locked first-in-first-out queue of (item, user data) pairs. The queue never frees the
   items or the user data. */
#ifndef PTX_REPUTATION_SDK_DREL_QUEUE_H
#define PTX_REPUTATION_SDK_DREL_QUEUE_H

#include <stdint.h>

#include "reputation/sdk/base/drel_api.h"

DREL_BEGIN_DECLS

typedef struct Drel_Queue Drel_Queue;

/* 1; 0 when the out pointer is null or memory is short. */
int Drel_QueueCreate(Drel_Queue **out_queue) DREL_NOTHROW;
/* Appends at the newest end; 1, or 0 for an invalid queue or no memory. */
int Drel_QueuePush(Drel_Queue *queue, void *item, void *user_data) DREL_NOTHROW;
/* Removes the oldest pair (two nulls when empty); 1 for a valid queue, else 0. */
int Drel_QueuePop(Drel_Queue *queue, void **out_item, void **out_user_data) DREL_NOTHROW;
int Drel_QueueCount(Drel_Queue *queue, uint32_t *out_count) DREL_NOTHROW;
/* Frees the queue's own nodes and the queue; must not race with other calls on it. */
int Drel_QueueDestroy(Drel_Queue *queue) DREL_NOTHROW;

DREL_END_DECLS

#endif
