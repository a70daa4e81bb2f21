/* Ratings: the reputation of both endpoints of one connection (from the process's result
   cache or from the cloud), of one mail transaction and of one address as a source of spam
   (from the cloud), and the categories and reputation of a URL. */
#ifndef PTX_REPUTATION_SDK_SQ_RATE_H
#define PTX_REPUTATION_SDK_SQ_RATE_H

#include <stdint.h>

#include "reputation/sdk/net/drel_addr.h"
#include "reputation/sdk/api/sq_attributes.h"
#include "reputation/sdk/api/sq_categories.h"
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
#define SQ_RATE_MESSAGE_EMPTY_FIELD6 0x400000u /* an empty field 6 in a message query */
#define SQ_RATE_IPSPAM_EMPTY_FIELD6 0x1000000u /* an empty field 6 in an IP-spam query */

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

/* One mail transaction. Texts are byte ranges (a null text is absent); the greeting, the
   server, the sender and the recipient are required: without one the query cannot be built
   and the rating fails. The whole message text (header lines, an empty line, the body) is
   sent instead of the subject and body when it is given. */
typedef struct sq_message_info {
  const char *greeting; /* the name the sending server gave in its HELO or EHLO */
  uint32_t greeting_length;
  const Drel_Addr *server; /* the sending server's address */
  const char *sender;      /* the sender's mail address */
  uint32_t sender_length;
  const char *recipient;
  uint32_t recipient_length;
  uint8_t recipient_tag; /* a byte sent with the recipient */
  const char *subject;
  uint32_t subject_length;
  const char *body;
  uint32_t body_length;
  const char *message;
  uint32_t message_length;
} sq_message_info;

/* Rates one mail transaction against the cloud and waits for the answer. The attributes
   hand over the caller's query fields (which the rating takes) and receive the results,
   starting fresh (reputation 15): the sum of the answer's reputations (info type 1), the
   sending server's reputation and code (2, 5), values B and C (9, 10), the query as sent
   (11, 12) and, with SQ_RATE_KEEP_RESPONSE_FIELDS, the answer fields not interpreted.
   Result: SQ_OK (also with lookups off: nothing was asked and the reputation stays 15),
   SQ_ERROR (the query could not be built or sent, the cloud failed), SQ_TIMEOUT; SQ_ERROR
   at once for an invalid handle, a handle that serves connection sharing, a null message
   or null attributes. */
int SQ_RateMessage(sq_handle *handle, const sq_message_info *message, uint32_t flags,
                   sq_attributes *attributes) DREL_NOTHROW;

/* Rates an address as a source of mail spam and waits for the answer, as SQ_RateMessage:
   the results are the reputation (1), the code (4) and values B and C (9, 10), with the
   query as sent and the fields kept. */
int SQ_RateIPSpam(sq_handle *handle, const Drel_Addr *address, uint32_t flags, sq_attributes *attributes) DREL_NOTHROW;

/* What a URL rating may be given besides the URL text; every member may be 0 or null. */
typedef struct sq_url_rating_input {
  uint32_t session_id;       /* the caller's number for the rating, sent with the query */
  int32_t category_set;      /* -3 the handle's configured set, -1 the database's highest, or a set id */
  const char *host_header;   /* the Host header the URL came with */
  const char *query_text;    /* a text sent with the query (at most 255 characters kept) */
  const Drel_Addr *addresses; /* the URL host's addresses when the caller knows them */
  uint32_t address_count;    /* at most 20 are used */
} sq_url_rating_input;

/* Rates a URL (the URLs embedded in it with it) and waits for the result: the categories
   receive the merged categories; the attributes hand over the caller's query fields (which
   the rating takes) and receive the merged reputation (15 when none was found) and its
   source text (info types 1 and "rep_from"), the category source ("cat_by"), the base URL's
   result flags and exact-match flag, the query as sent and, with
   SQ_RATE_KEEP_RESPONSE_FIELDS, the answer fields not interpreted. *out_pattern_matched
   (may be null) is 1 when a URL pattern applied. Input null: category set -3, nothing else.
   Result: the rating's status (SQ_OK; SQ_ERROR; SQ_THROTTLED; a network result such as
   SQ_TIMEOUT when the base URL stayed unrated); SQ_URL_INVALID or SQ_URL_TOO_LONG for a
   text that is no usable URL (nothing written); SQ_ERROR at once for an invalid handle, a
   handle that serves connection sharing, or a null URL, categories or attributes. */
int SQ_RateUrl(sq_handle *handle, const char *url, uint32_t flags, const sq_url_rating_input *input,
               sq_categories *categories, sq_attributes *attributes, int *out_pattern_matched) DREL_NOTHROW;

DREL_END_DECLS

#endif
