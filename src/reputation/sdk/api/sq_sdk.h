/* The reputation SDK: process start and clean-up, handles and their trace log. */
#ifndef PTX_REPUTATION_SDK_SQ_SDK_H
#define PTX_REPUTATION_SDK_SQ_SDK_H

#include <stdint.h>

#include "reputation/sdk/base/drel_api.h"

DREL_BEGIN_DECLS

/* Result codes of every SDK operation. */
#define SQ_OK 0
#define SQ_ERROR 1
#define SQ_NOMEM 10
#define SQ_BUFFER_TOO_SMALL 11
#define SQ_NO_DATABASE 31
#define SQ_PENDING 50
#define SQ_TIMEOUT 51
#define SQ_THROTTLED 55

/* Trace levels. */
#define SQ_LOG_ERROR 3
#define SQ_LOG_WARNING 4
#define SQ_LOG_INFO 15
#define SQ_LOG_FUNCTION 16
#define SQ_LOG_ALL 17
/* Every trace area. */
#define SQ_LOG_AREAS_ALL 0x3FFFFu

typedef struct sq_handle sq_handle;

/* Receives one trace record: its level, its area and its text. It runs with the process-wide
   trace lock held and must not trace itself. */
typedef void (*sq_log_function)(uint32_t level, uint32_t area, const char *text);

/* Process-wide start: SQ_OK (also when already started); SQ_ERROR when a step failed (the
   earlier steps are then undone). Not safe to call from two threads at once. */
int SQ_Init(void) DREL_NOTHROW;
/* Undoes SQ_Init; always SQ_OK. */
int SQ_Cleanup(void) DREL_NOTHROW;

/* Creates a handle. A null client id is generated from the machine; the other texts may be
   null (the field stays empty). SQ_OK; SQ_ERROR for a null out pointer or a failed step;
   SQ_NOMEM when memory is short. The caller never receives a half-built handle. */
int SQ_HandleCreate(sq_handle **out_handle, const char *serial, const char *client_id, const char *product_name,
                    const char *product_version) DREL_NOTHROW;
/* Destroys the handle and nulls the caller's pointer: SQ_OK; SQ_ERROR (nothing changed) for
   a null pointer or a pointer that is not a live handle. */
int SQ_HandleDestroy(sq_handle **handle) DREL_NOTHROW;

/* Sets `level` (1 to 17) for every combination of the given areas. */
int SQ_LogLevelSet(sq_handle *handle, int level, uint32_t areas) DREL_NOTHROW;
/* Installs the log function; null restores printing each record and a newline to standard
   output. */
int SQ_LogFunctionSet(sq_handle *handle, sq_log_function function) DREL_NOTHROW;

/* Facts about the handle by info type into `buffer` (`size` bytes): SQ_OK; SQ_NO_DATABASE
   when the type needs a loaded database; SQ_ERROR for a bad argument or a buffer too small.
   Info type 10003 sets instead the days after its creation at which the database expires. */
int SQ_HandleInfoGet(sq_handle *handle, int info_type, void *buffer, uint32_t size) DREL_NOTHROW;

DREL_END_DECLS

#endif
