/* The pipe server under the connection-sharing service: it owns the pipe instances of the
   sharing pipe, runs one worker thread that does all their I/O, masks and unmasks the byte
   stream, and reports everything that happens to its owner through one callback. It knows
   nothing of packets.

   A context is made idle, started with a configuration (running), stopped (idle again) and
   destroyed. The worker reports, for each client in this order: connected (1), any number
   of reads (4) and finished writes (6), disconnected (2), disposable (3); the owner answers
   a disposable client with sq_ipc_transport_destroy_client. The callback runs on the worker
   with no lock of the transport held; returning anything but 0 stops the transport, and the
   stopped event (5) reports that value. While the transport stops, every event but 5 comes
   with status 11.

   Each client process (the system's record of the pipe's client) holds a share of the
   instances (sq_connsharing_limits.h): a connection past it is disconnected as it comes,
   before the owner hears of it. */
#ifndef PTX_REPUTATION_SDK_SQ_IPC_TRANSPORT_H
#define PTX_REPUTATION_SDK_SQ_IPC_TRANSPORT_H

#include <stdint.h>

#include "reputation/sdk/base/drel_api.h"
#include "reputation/sdk/sharing/sq_ipc_pipename.h"

DREL_BEGIN_DECLS

/* Results of the operations and statuses of the events. */
#define SQ_IPC_TRANSPORT_OK 0u
#define SQ_IPC_TRANSPORT_FAILED 11u           /* lock, memory, a system call */
#define SQ_IPC_TRANSPORT_ACCESS_DENIED 12u    /* system error 5 */
#define SQ_IPC_TRANSPORT_INVALID_ARGUMENT 13u /* or system error 87 */
#define SQ_IPC_TRANSPORT_WRONG_STATE 15u      /* for a write: the client's destruction is announced */
#define SQ_IPC_TRANSPORT_DISCONNECTED 16u     /* the client is disconnected */
#define SQ_IPC_TRANSPORT_BUSY 17u             /* every pipe instance is busy (system error 231) */

#define SQ_IPC_TRANSPORT_CHECK_SUCCESS(result) ((result) == SQ_IPC_TRANSPORT_OK)

/* The most pipe instances, and the size of the pipe buffers and of every read. */
#define SQ_IPC_TRANSPORT_MAX_INSTANCES 31u
#define SQ_IPC_TRANSPORT_BUFFER_SIZE 4096u
/* A client with more than this many bytes waiting to be written to it (it does not read)
   is disconnected, and so is one that has not taken a write within the deadline (ms). */
#define SQ_IPC_TRANSPORT_MAX_QUEUED_WRITES (1024u * 1024u)
#define SQ_IPC_TRANSPORT_WRITE_DEADLINE_MS 30000u

/* Events. */
#define SQ_IPC_TRANSPORT_EVENT_CLIENT_CONNECTED 1u
#define SQ_IPC_TRANSPORT_EVENT_CLIENT_DISCONNECTED 2u
#define SQ_IPC_TRANSPORT_EVENT_CLIENT_DISPOSABLE 3u
#define SQ_IPC_TRANSPORT_EVENT_READ 4u
#define SQ_IPC_TRANSPORT_EVENT_STOPPED 5u
#define SQ_IPC_TRANSPORT_EVENT_WRITE 6u

/* Why a client was disconnected. */
#define SQ_IPC_TRANSPORT_REASON_BROKEN 1u   /* the pipe broke or an I/O failed */
#define SQ_IPC_TRANSPORT_REASON_STOPPING 3u /* the transport is stopping */

/* States of a context. */
#define SQ_IPC_TRANSPORT_STATE_IDLE 0u
#define SQ_IPC_TRANSPORT_STATE_RUNNING 1u
#define SQ_IPC_TRANSPORT_STATE_STOPPING 2u
#define SQ_IPC_TRANSPORT_STATE_FAILED 3u

typedef struct sq_ipc_transport_context sq_ipc_transport_context;
typedef struct sq_ipc_transport_client sq_ipc_transport_client;

/* The data record of each event. */
typedef struct sq_ipc_transport_callback_datatype_client_connected {
  sq_ipc_transport_client *client;
} sq_ipc_transport_callback_datatype_client_connected;

typedef struct sq_ipc_transport_callback_datatype_client_disconnected {
  sq_ipc_transport_client *client;
  uint32_t reason;
} sq_ipc_transport_callback_datatype_client_disconnected;

typedef struct sq_ipc_transport_callback_datatype_client_disposable {
  sq_ipc_transport_client *client;
} sq_ipc_transport_callback_datatype_client_disposable;

/* The bytes read, unmasked; valid only during the call. */
typedef struct sq_ipc_transport_callback_datatype_read {
  sq_ipc_transport_client *client;
  const unsigned char *bytes;
  uint32_t length;
} sq_ipc_transport_callback_datatype_read;

typedef struct sq_ipc_transport_callback_datatype_stopped {
  uint32_t stop_value;
} sq_ipc_transport_callback_datatype_stopped;

/* The bytes written (unmasked again) and how many went out; valid only during the call. */
typedef struct sq_ipc_transport_callback_datatype_write {
  sq_ipc_transport_client *client;
  const unsigned char *bytes;
  uint32_t length;
} sq_ipc_transport_callback_datatype_write;

typedef struct sq_ipc_transport_callback_data {
  uint32_t type;          /* the event */
  void *data;             /* the event's data record */
  uint32_t error_recorded; /* 1 when a callback already returned a value that stops the transport */
  uint32_t state;          /* 1 or 2 */
} sq_ipc_transport_callback_data;

typedef uint32_t (*sq_ipc_transport_callback)(sq_ipc_transport_context *context, uint32_t event, uint32_t status,
                                              sq_ipc_transport_callback_data *data, void *user_data);

/* Owned by the caller; it must stay valid while the transport runs. */
typedef struct sq_ipc_transport_config {
  const sq_ipc_registry_location *registry_location; /* where the pipe name is published; null: the default */
  uint32_t max_instances;                            /* 0 means 31; more than 31 is refused */
  const void *pipe_security;                         /* SECURITY_ATTRIBUTES for every instance, or null */
  sq_ipc_transport_callback callback;                /* required */
  void *user_data;                                   /* handed to the callback */
} sq_ipc_transport_config;

/* Makes the transport usable in the process (unchanged when already); 1. */
int sq_ipc_transport_global_init(void) DREL_NOTHROW;
/* 1. */
int sq_ipc_transport_global_cleanup(void) DREL_NOTHROW;
/* Null and 0 throughout; 1, or 0 before the global init or for a null pointer. */
int sq_ipc_transport_config_set_defaults(sq_ipc_transport_config *config) DREL_NOTHROW;
/* A new idle context; 1, or 0 before the global init, for a null pointer or when a part
   cannot be made (nothing left allocated). */
int sq_ipc_transport_context_create(sq_ipc_transport_context **out_context) DREL_NOTHROW;
/* An idle or failed context, or one whose worker stops by itself (a callback's value): waits
   for a worker that is still ending, frees the context with every client it still has and
   nulls the pointer; 1, or 0 (nothing freed) while it runs, from the worker itself or for a
   pointer that is none. */
int sq_ipc_transport_context_destroy(sq_ipc_transport_context **context) DREL_NOTHROW;
/* 0 once the worker runs with its first pipe instance; 13 for a null argument, no callback
   or more than 31 instances (an idle context is then failed); 15 when the context is not
   idle (nothing changes); 11 otherwise (a worker that started must still be stopped). */
uint32_t sq_ipc_transport_process_start(sq_ipc_transport_context *context,
                                        const sq_ipc_transport_config *config) DREL_NOTHROW;
/* 0 when the worker ended cleanly (the context is idle again); 13 null context; 15 not
   running; 11 otherwise, and when called from a callback. */
uint32_t sq_ipc_transport_process_stop(sq_ipc_transport_context *context, uint32_t stop_value) DREL_NOTHROW;
/* Copies the bytes and queues them for the client; 0; 13 for null arguments, length 0 or a
   client the context does not have; 15 when not running or the client's destruction is
   announced; 16 when the client is disconnected; 11 on failure. */
uint32_t sq_ipc_transport_write(sq_ipc_transport_context *context, sq_ipc_transport_client *client,
                                const void *bytes, uint32_t length) DREL_NOTHROW;
/* Disconnects a connected client as a broken pipe would (reason 1: its disconnected and
   disposable events follow), for an owner that gives the client up. 0; 13 for null arguments
   or a client the context does not have; 15 when not running or the client is not connected;
   16 when it is disconnected already. */
uint32_t sq_ipc_transport_disconnect_client(sq_ipc_transport_context *context,
                                            sq_ipc_transport_client *client) DREL_NOTHROW;
/* Gives a connected client a deadline `milliseconds` from now (platform time; 0: none, which
   ends any earlier one): when it passes the client is disconnected (reason 1). With `idle`
   the deadline counts only while the pipe runs short of instances (fewer than a quarter of
   them free): an idle client then makes room for others. Results as
   sq_ipc_transport_disconnect_client. */
uint32_t sq_ipc_transport_set_client_deadline(sq_ipc_transport_context *context, sq_ipc_transport_client *client,
                                              uint32_t milliseconds, int idle) DREL_NOTHROW;
/* Frees a client whose disposable event was reported; from inside a callback it is freed
   when the callback returns. 1, or 0 (nothing done) for another client. */
int sq_ipc_transport_destroy_client(sq_ipc_transport_context *context, sq_ipc_transport_client *client) DREL_NOTHROW;
/* System error to result: 5 gives 12, 87 gives 13, 231 gives 17, anything else 11. */
uint32_t sq_ipc_transport_map_error(uint32_t system_error) DREL_NOTHROW;

DREL_END_DECLS

#endif
