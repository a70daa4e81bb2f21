/* The connection-sharing service: an SDK handle in mode 2 serves the cloud requests of the
   other SDK users of the machine over the sharing pipe. It accepts their pipe clients
   (sq_ipc_transport), parses the packets each one sends (sq_connsharing_ipc), relays every
   request to the cloud through the handle's own network manager and writes the response
   back to the client that asked, under the request's packet id.

   Each handle has a sharing record from creation to destruction. The service runs from a
   successful sq_connsharing_servinteg_start to sq_connsharing_servinteg_stop, both on the
   network manager's thread; a settings change into mode 2 asks the manager for the start
   through a start request and waits for its event.

   Functions answer 1 for success and 0 for failure unless stated, and trace in the
   transport area of the handle. */
#ifndef PTX_REPUTATION_SDK_SQ_CONNSHARING_SERVINTEG_H
#define PTX_REPUTATION_SDK_SQ_CONNSHARING_SERVINTEG_H

#include <stdint.h>

#include "reputation/sdk/api/sq_sdk.h"
#include "reputation/sdk/packet/rpl_packet.h"
#include "reputation/sdk/sharing/sq_connsharing_ipc_packet.h"
#include "reputation/sdk/sharing/sq_ipc_transport.h"

DREL_BEGIN_DECLS

typedef struct sq_connsharing_servinteg_instancedata sq_connsharing_servinteg_instancedata;
typedef struct sq_connsharing_servinteg_client sq_connsharing_servinteg_client;

/* A start request's event when there is none (INVALID_HANDLE_VALUE). */
#define SQ_CONNSHARING_SERVINTEG_NO_EVENT ((void *)(intptr_t)-1)

/* A client's stream state: corrupt streams are no longer read. */
#define SQ_CONNSHARING_SERVINTEG_CS_OK 0u
#define SQ_CONNSHARING_SERVINTEG_CS_ERROR 1u

/* The largest packet a client may announce: an RPL packet of 65,536 bytes with the header,
   the request's fields and a CRC. A longer one ends the client's stream. */
#define SQ_CONNSHARING_SERVINTEG_MAX_PACKET 65600u

/* Makes the handle's sharing record (client ids from 1, no start request, not failed). */
int sq_connsharing_servinteg_on_handle_create(sq_handle *handle) DREL_NOTHROW;
/* Stops a service that still runs, frees the record and clears the handle's pointer; 0
   when the handle has none. */
int sq_connsharing_servinteg_on_handle_destroy(sq_handle *handle) DREL_NOTHROW;
/* Records a start request with its event (a manual-reset event, not
   SQ_CONNSHARING_SERVINTEG_NO_EVENT). */
int sq_connsharing_servinteg_set_start_request(sq_handle *handle, void *event) DREL_NOTHROW;
/* Copies out the recorded event and flag; a recorded request is taken: afterwards the flag
   reads 0 and the event SQ_CONNSHARING_SERVINTEG_NO_EVENT. */
int sq_connsharing_servinteg_get_start_request(sq_handle *handle, void **out_event, uint32_t *out_flag) DREL_NOTHROW;
/* Whether the last start failed (also for a bad handle or one without a record). */
int sq_connsharing_servinteg_has_failed(sq_handle *handle) DREL_NOTHROW;
/* Starts the service: the relay ids, the client tree, the transport with the handle's pipe
   location, pipe security and ipc value. A running service is left as it is. */
int sq_connsharing_servinteg_start(sq_handle *handle) DREL_NOTHROW;
/* Stops the service; 1 also when none runs. */
int sq_connsharing_servinteg_stop(sq_handle *handle) DREL_NOTHROW;
/* Stops the transport and frees the service's parts, every step tried; the flag is only
   traced. */
int sq_connsharing_servinteg_stop_faulttolerant(sq_handle *handle, int flag) DREL_NOTHROW;

/* The transport's callback: 0 when the event was handled, 11 otherwise. */
uint32_t sq_connsharing_servinteg_ipc_transport_callback(sq_ipc_transport_context *context, uint32_t event,
                                                         uint32_t value, sq_ipc_transport_callback_data *data,
                                                         void *record) DREL_NOTHROW;
int sq_connsharing_servinteg_connect(sq_connsharing_servinteg_instancedata *record,
                                     sq_ipc_transport_client *client) DREL_NOTHROW;
int sq_connsharing_servinteg_disconnect(sq_connsharing_servinteg_instancedata *record,
                                        sq_ipc_transport_client *client) DREL_NOTHROW;
/* One chunk of bytes read from a client: appended to what it sent before, every whole
   packet in it handled. */
int sq_connsharing_servinteg_read(sq_connsharing_servinteg_instancedata *record,
                                  const sq_ipc_transport_callback_datatype_read *read) DREL_NOTHROW;
int sq_connsharing_servinteg_process_ipc_packet(sq_connsharing_servinteg_instancedata *record,
                                                sq_connsharing_servinteg_client *element,
                                                sq_connsharing_ipc_ipcpacket *packet) DREL_NOTHROW;
/* The network manager's completion of a relayed request. */
void sq_connsharing_servinteg_sq_callback(sq_handle *handle, uint16_t relay_id, uint32_t sequence, void *relay,
                                          int32_t status, RPL_Packet *request, RPL_Packet *response) DREL_NOTHROW;

DREL_END_DECLS

#endif
