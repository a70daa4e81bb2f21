/* Locked red-black tree of (64-bit key, data) pairs, ordered by key or, once a compare
   callback is set, by the callers' data. The tree never frees the data. */
#ifndef PTX_REPUTATION_SDK_DREL_TREE_H
#define PTX_REPUTATION_SDK_DREL_TREE_H

#include <stdint.h>

#include "reputation/sdk/base/drel_api.h"

DREL_BEGIN_DECLS

typedef struct Drel_Tree Drel_Tree;

/* probe: the data being inserted, or the key argument of a find or remove taken as a
   pointer; node_data: the data of a node in the tree. Negative, 0 or positive. */
typedef int (*Drel_TreeCompareFunc)(const void *probe, const void *node_data);
/* Returns non-zero to go on, 0 to stop the walk. */
typedef int (*Drel_TreeWalkFunc)(int64_t key, void *data, void *context);
typedef void (*Drel_TreeDataFunc)(void *data);

/* The key argument of the calls below is a key without a compare callback and a pointer to
   a probe (as a 64-bit value) with one. Callbacks run with the tree's lock held and must not
   change the tree that calls them. */

int Drel_TreeCreate(Drel_Tree **out_tree) DREL_NOTHROW;
/* Only while the tree is empty: 1; otherwise 0. */
int Drel_TreeSetCompare(Drel_Tree *tree, Drel_TreeCompareFunc compare) DREL_NOTHROW;
/* 1 when inserted; 0 for an invalid tree, no memory or an equal node. */
int Drel_TreeInsert(Drel_Tree *tree, int64_t key, void *data) DREL_NOTHROW;
int Drel_TreeFind(Drel_Tree *tree, int64_t key, void **out_data) DREL_NOTHROW;
/* 1 when a node matched: its data is handed back and the node deleted. */
int Drel_TreeRemove(Drel_Tree *tree, int64_t key, void **out_data) DREL_NOTHROW;
/* The smallest pair; 1 when the tree is not empty (outputs untouched otherwise). */
int Drel_TreeFirst(Drel_Tree *tree, int64_t *out_key, void **out_data) DREL_NOTHROW;
int Drel_TreePopFirst(Drel_Tree *tree, int64_t *out_key, void **out_data) DREL_NOTHROW;
/* Number of nodes; the caller passes a valid tree. */
int32_t Drel_TreeCount(Drel_Tree *tree) DREL_NOTHROW;
/* In-order walk under the lock: 1 when every node was visited, 0 when the callback stopped
   it, -1 for an invalid tree or a null callback. */
int Drel_TreeWalk(Drel_Tree *tree, Drel_TreeWalkFunc walk, void *context) DREL_NOTHROW;
/* Deletes every node, handing each node's data to the callback (when given) first. */
int Drel_TreeDestroy(Drel_Tree *tree, Drel_TreeDataFunc destroy_data) DREL_NOTHROW;

DREL_END_DECLS

#endif
