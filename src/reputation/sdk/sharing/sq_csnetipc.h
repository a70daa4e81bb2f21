/* The pipe connection of a handle that shares another process's cloud connection: the
   network manager's connection of the ipc kind. It sends each request as one request packet
   (type 6) under the manager's request number and reads the sharing service's responses
   (type 7) and error answers (type 1) back.

   The connection is used by the network manager's thread only. Every function takes the
   handle first and fails without a message for a null or invalid handle; messages go to the
   handle's trace in the transport area under the function's name. */
#ifndef PTX_REPUTATION_SDK_SQ_CSNETIPC_H
#define PTX_REPUTATION_SDK_SQ_CSNETIPC_H

#include <stdint.h>

#include "reputation/sdk/api/sq_sdk.h"

DREL_BEGIN_DECLS

typedef struct sq_csnetipc_connection sq_csnetipc_connection;
typedef struct sq_net_waitset sq_net_waitset;

/* Connection states: they only move towards failure. */
#define SQ_CSNETIPC_STATE_NEW 0
#define SQ_CSNETIPC_STATE_ESTABLISHED 2
#define SQ_CSNETIPC_STATE_WRITE_FAILED 3 /* reading still allowed */
#define SQ_CSNETIPC_STATE_FAILED 4

/* Kinds of a receive's result record. */
#define SQ_CSNETIPC_RESULT_NONE 0
#define SQ_CSNETIPC_RESULT_STATUS 1 /* a status-only answer for the packet id */
#define SQ_CSNETIPC_RESULT_ERROR 2  /* the connection failed for the reason */

/* Reasons of a failed receive. */
#define SQ_CSNETIPC_REASON_GENERAL 3
#define SQ_CSNETIPC_REASON_PACKET 7

/* The most bytes a service may announce for one packet: an RPL packet of 65,536 bytes with
   the packet's header, the request's fields and a CRC. */
#define SQ_CSNETIPC_MAX_PACKET 65600u
/* The size of every pipe read. */
#define SQ_CSNETIPC_READ_CHUNK 2048u

typedef struct sq_csnetipc_result {
  uint32_t kind;
  uint32_t reason;
  uint32_t packet_id;
  uint32_t result_code; /* 0 success, 1 the service failed the request */
} sq_csnetipc_result;

/* Opens the pipe the sharing service published at the handle's pipe location and starts
   reading; 1 with the connection (state 2), or -1. */
int sq_csnetipc_networkfunction_connect(sq_handle *handle, uint32_t connection_id,
                                        sq_csnetipc_connection **out_connection) DREL_NOTHROW;
/* The length when the request packet was written or its write started; -2 while a previous
   write is in flight (nothing sent); -1 on error (state 3). */
int sq_csnetipc_networkfunction_send(sq_handle *handle, uint32_t connection_id, uint32_t packet_id,
                                     const unsigned char *rpl, int32_t length,
                                     sq_csnetipc_connection *connection) DREL_NOTHROW;
/* A positive length: an RPL response was copied to the buffer (1 with a result of kind 1 is
   a status-only answer instead: also an error packet that names a request, which fails that
   request alone with result code 1); 0: nothing to deliver (the result's packet id names the
   request the service timed out, if any); -2: no whole packet yet; -1: the connection failed
   (state 4, result kind 2 with the reason). */
int sq_csnetipc_networkfunction_receive(sq_handle *handle, uint32_t connection_id, unsigned char *buffer,
                                        uint32_t size, uint32_t *out_length, sq_csnetipc_connection *connection,
                                        sq_csnetipc_result *result) DREL_NOTHROW;
/* Closes and frees the connection; 1, or -1. */
int sq_csnetipc_networkfunction_close(sq_handle *handle, uint32_t connection_id,
                                      sq_csnetipc_connection *connection) DREL_NOTHROW;
/* 1 when the connection may be read (state 2 or 3, pipe open); else -1, logged when `log`. */
int sq_csnetipc_connection_can_read_operationalstate(sq_handle *handle, uint32_t connection_id,
                                                     sq_csnetipc_connection *connection, int log) DREL_NOTHROW;
/* Adds the connection's events to the manager's wait set; 1, or 0. `out_poll` is set to 0:
   the connection never asks for polling. */
int sq_csnetipc_connection_preparewait(sq_handle *handle, uint32_t connection_id, sq_csnetipc_connection *connection,
                                       sq_net_waitset *set, int *out_poll) DREL_NOTHROW;
/* Turns the connection's signalled events into work: a read-ready event for the manager, a
   finished write; 1, or 0. */
int sq_csnetipc_connection_processwaitresult(sq_handle *handle, uint32_t connection_id,
                                             sq_csnetipc_connection *connection, int wait_result) DREL_NOTHROW;
/* 1 with the state, or 0. */
int sq_csnetipc_connection_get_state(sq_handle *handle, sq_csnetipc_connection *connection,
                                     int32_t *out_state) DREL_NOTHROW;
/* Finishes a completed read and, with `start_reads`, reads on until a read is left
   pending; 1, or -1. */
int sq_csnetipc_private_processpendingread(sq_handle *handle, sq_csnetipc_connection *connection,
                                           int start_reads) DREL_NOTHROW;
/* Cancels what is in flight, closes the events and the pipe, frees the record; 1, or -1. */
int sq_csnetipc_private_conn_cleanup(sq_handle *handle, uint32_t connection_id,
                                     sq_csnetipc_connection *connection) DREL_NOTHROW;

DREL_END_DECLS

#endif
