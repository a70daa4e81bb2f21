/* Locked doubly-linked list of caller nodes. A node is the caller's record whose first
   member is a Drel_ListNode; the list links nodes but never allocates or frees them. */
#ifndef PTX_REPUTATION_SDK_DREL_LIST_H
#define PTX_REPUTATION_SDK_DREL_LIST_H

#include <stdint.h>

#include "reputation/sdk/base/drel_api.h"

DREL_BEGIN_DECLS

typedef struct Drel_ListNode {
  struct Drel_ListNode *previous;
  struct Drel_ListNode *next;
} Drel_ListNode;

typedef struct Drel_List Drel_List;

/* Returns non-zero to stop the walk. */
typedef int (*Drel_ListWalkFunc)(void *node, void *context);

/* 1, or 0 when the out pointer is null or memory is short. */
int Drel_ListCreate(Drel_List **out_list) DREL_NOTHROW;
/* Links the node at the tail; 1, or 0 for an invalid list or node. */
int Drel_ListAppend(Drel_List *list, void *node) DREL_NOTHROW;
/* Unlinks the head node and clears its links; null when empty or invalid. */
void *Drel_ListPopFront(Drel_List *list) DREL_NOTHROW;
/* Unlinks the node when it is in the list; 1 for a valid list either way, 0 otherwise. */
int Drel_ListRemove(Drel_List *list, void *node) DREL_NOTHROW;
void *Drel_ListFirst(Drel_List *list) DREL_NOTHROW;
/* The node after the given one when that one is in the list, else null. */
void *Drel_ListNext(Drel_List *list, void *node) DREL_NOTHROW;
int Drel_ListCount(Drel_List *list, int32_t *out_count) DREL_NOTHROW;
/* Calls the callback for each node from the head, with the list's lock held, until one
   returns non-zero. 1 when every node was visited, 0 when stopped or invalid. */
int Drel_ListWalk(Drel_List *list, Drel_ListWalkFunc callback, void *context) DREL_NOTHROW;
/* Frees the list, not the nodes. */
void Drel_ListDestroy(Drel_List *list) DREL_NOTHROW;

DREL_END_DECLS

#endif
