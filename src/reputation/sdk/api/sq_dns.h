/* Asynchronous DNS queries of an SDK handle: a query is created for a name (or an address
   text), started with a place for its results, and completes with a callback on a thread of
   its own. The lookup goes through the handle's DNS function. */
#ifndef PTX_REPUTATION_SDK_SQ_DNS_H
#define PTX_REPUTATION_SDK_SQ_DNS_H

#include <stdint.h>

#include "reputation/sdk/net/drel_addr.h"
#include "reputation/sdk/base/drel_api.h"
#include "reputation/sdk/api/sq_sdk.h"

DREL_BEGIN_DECLS

/* Status of a lookup that found nothing. */
#define SQ_NOT_FOUND 52

/* Query kinds. */
#define SQ_DNS_KIND_REVERSE 1
#define SQ_DNS_KIND_IPV4 2
#define SQ_DNS_KIND_IPV6 3
#define SQ_DNS_KIND_ANY 4

/* Family codes of the DNS function: forward 1 IPv6, 2 IPv4, 3 either; reverse 2 an IPv4
   address, anything else an IPv6 address. */
#define SQ_DNS_FAMILY_IPV6 1
#define SQ_DNS_FAMILY_IPV4 2
#define SQ_DNS_FAMILY_ANY 3

/* Directions of the DNS function: 1 forward, any other value reverse. */
#define SQ_DNS_FORWARD 1
#define SQ_DNS_REVERSE 2

#define SQ_DNS_QUERY_MAGIC 0x53514451u
#define SQ_DNS_QUERY_DEAD_MAGIC 0xABACBBAEu

typedef struct sq_dns_query sq_dns_query;

/* Completion callback; runs on the lookup's thread. It may destroy the query, not the handle:
   destroying the handle waits for the lookups in flight, this one included. */
typedef void (*sq_dns_callback)(sq_dns_query *query);

/* Forward: fills up to `capacity` records and stores their number in *count. Reverse: writes
   the name of the address `target` into `name`. SQ_OK found, SQ_NOT_FOUND nothing found,
   SQ_ERROR failure. */
typedef int (*sq_dns_function)(const char *target, int32_t family, int32_t direction, char *name, int32_t name_size,
                               Drel_Addr *addresses, int32_t capacity, uint32_t *count, void *context);

struct sq_dns_query {
  sq_handle *handle;
  const char *source;      /* the caller's text, not copied */
  sq_dns_callback callback;
  void *user_data;
  int32_t kind;            /* SQ_DNS_KIND_ */
  int32_t family;          /* reverse queries: 2 the source is an IPv4 address, else IPv6 */
  Drel_Addr *address_space;
  int32_t space_size;      /* records of the address space, or bytes of the name space */
  char *name_space;
  uint32_t count;          /* addresses found; reverse: 1 when a name was found */
  int32_t status;          /* SQ_NOT_FOUND until a lookup has finished, then SQ_OK, SQ_NOT_FOUND or SQ_ERROR */
  uint32_t magic;
};

/* Each call refuses a handle that is not alive (SQ_ERROR, or nothing done) without tracing. */

/* A new query (status SQ_NOT_FOUND, count 0, no result space) in *out_query: SQ_OK; SQ_ERROR
   for a null out pointer, source or callback; SQ_NOMEM. The kind is checked only when the
   lookup runs (an unknown kind finds nothing). */
int sq_dns_query_create(sq_handle *handle, sq_dns_query **out_query, const char *source, int32_t family, int32_t kind,
                        sq_dns_callback callback, void *user_data) DREL_NOTHROW;
/* Starts the lookup into the result space (a name buffer for a reverse query, else an array
   of address records) on a thread of its own: SQ_PENDING, and the callback follows. SQ_ERROR
   when the query is not alive or not the handle's, the space is null, the handle is being
   destroyed or the thread cannot be started; then no callback comes. The source and the
   space must stay valid until the callback has run. */
int sq_dns_query_lookup(sq_handle *handle, sq_dns_query *query, void *space, int32_t space_size) DREL_NOTHROW;
int sq_dns_query_get_result_count(sq_handle *handle, sq_dns_query *query, uint32_t *out_count) DREL_NOTHROW;
int sq_dns_query_get_result(sq_handle *handle, sq_dns_query *query, int32_t *out_status) DREL_NOTHROW;
/* Frees a live query and nulls the caller's pointer. */
void sq_dns_query_destroy(sq_handle *handle, sq_dns_query **query) DREL_NOTHROW;

/* Installs sq_default_dns_func with the handle as its context (handle creation does). */
void sq_dns_set_default_func(sq_handle *handle) DREL_NOTHROW;
/* The DNS function of every handle: resolves through Drel_ResolveHost and the reverse
   lookups; the context is the handle. */
int sq_default_dns_func(const char *target, int32_t family, int32_t direction, char *name, int32_t name_size,
                        Drel_Addr *addresses, int32_t capacity, uint32_t *count, void *context) DREL_NOTHROW;

DREL_END_DECLS

#endif
