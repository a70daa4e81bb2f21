/* Rating connections: the reputation of both endpoints of one connection, from the
   process's result cache or from the cloud. */
#ifndef PTX_REPUTATION_SDK_SQ_RATE_H
#define PTX_REPUTATION_SDK_SQ_RATE_H

#include <stdint.h>

#include "reputation/sdk/net/drel_addr.h"
#include "reputation/sdk/api/sq_attributes.h"
#include "reputation/sdk/api/sq_sdk.h"

DREL_BEGIN_DECLS

/* A rating in progress, handed back to the caller until it is collected. */
typedef struct sq_session sq_session;

/* Rating flags. */
#define SQ_RATE_SKIP_CACHE 0x400u             /* no cache lookup or update: always ask */
#define SQ_RATE_SYNCHRONOUS 0x20000u          /* wait even with a callback or session pointer */
#define SQ_RATE_ADD_EMPTY_FIELD6 0x800000u    /* an empty field 6 in the query */
#define SQ_RATE_KEEP_RESPONSE_FIELDS 0x2000000u /* hand uninterpreted answer fields to the attributes */
#define SQ_RATE_FLAG_CONN_INBOUND 0x4000000u
#define SQ_RATE_FLAG_CONN_OUTBOUND 0x8000000u

/* Result origins ("found by"). */
#define SQ_FOUNDBY_NONE 0
#define SQ_FOUNDBY_SQCACHE 3
#define SQ_FOUNDBY_CLOUD 4
#define SQ_FOUNDBY_SQCACHE_STALE 6

/* Kinds of a callback. */
#define SQ_CALLBACK_ERROR 1     /* the call failed before a session ran; the session holds the status */
#define SQ_CALLBACK_COMPLETE 3  /* the session completed */

typedef void (*sq_rate_callback)(sq_handle *handle, sq_session *session, int kind, void *user_data);

/* Rates the connection from address 1 (port 1) to address 2 (port 2) and waits for the
   answer, which goes into the attributes: the reputation, time-to-live and code of each
   address (info types 2, 3, 5 to 8) and the query as sent (11, 12). Ports in host order.
   SQ_OK; SQ_ERROR (also when lookups are off: nothing is known then), SQ_TIMEOUT or another
   network result when an address stayed unrated, SQ_THROTTLED; nothing is written unless the
   result is SQ_OK. */
int SQ_RateConnection(sq_handle *handle, const Drel_Addr *address1, uint16_t port1, const Drel_Addr *address2,
                      uint16_t port2, uint8_t protocol, uint32_t flags, sq_attributes *attributes) DREL_NOTHROW;

/* The same, asynchronous when a callback or a session pointer is given (unless
   SQ_RATE_SYNCHRONOUS is set):
   - with a session pointer and no callback: the result at once when the rating needs no
     network, else SQ_PENDING and the session stored; calling again with that session
     pointer collects the result once the rating has ended (SQ_PENDING until then);
   - with a callback: SQ_OK, or SQ_PENDING with the session stored when a pointer is given;
     the callback gets the session when it completes (kind 3) and collects it by calling
     again with it. A call that fails before a session ran reports the failure to the callback
     through a shared error session (kind 1), whose status a call with it returns.
   A synchronous call collects its own session: a callback cannot collect it (SQ_ERROR).
   Sessions never collected are freed with the handle. Attributes may be null only with a
   callback. */
int SQ_RateConnectionExtended(sq_handle *handle, const Drel_Addr *address1, uint16_t port1, const Drel_Addr *address2,
                              uint16_t port2, uint8_t protocol, uint32_t flags, sq_attributes *attributes,
                              sq_session **session, sq_rate_callback callback, void *user_data) DREL_NOTHROW;

DREL_END_DECLS

#endif
