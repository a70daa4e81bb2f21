/* The connection-sharing pipe's name: nobody configures it. The sharing service draws a
   random name the first time it starts and publishes it in the registry value "pipename"
   (REG_SZ, the bare name with its terminator); the service's pipe instances and every client
   read it back from there.

   Every call takes the registry location of the value; null, or one without a root key or
   subkey, means HKEY_LOCAL_MACHINE "SOFTWARE\Halvex\Nrx" without key security. Calls report
   failure by their result alone and close every handle they open. */
#ifndef PTX_REPUTATION_SDK_SQ_IPC_PIPENAME_H
#define PTX_REPUTATION_SDK_SQ_IPC_PIPENAME_H

#include <stdint.h>

#include "reputation/sdk/base/drel_api.h"

DREL_BEGIN_DECLS

typedef struct sq_ipc_registry_location {
  void *root_key;           /* HKEY */
  const char *subkey;       /* the key holding the value, below the root */
  const void *key_security; /* SECURITY_ATTRIBUTES for a key that has to be created, or null */
} sq_ipc_registry_location;

#define SQ_IPC_PIPENAME_VALUE "pipename"
#define SQ_IPC_PIPENAME_DEFAULT_SUBKEY "SOFTWARE\\Halvex\\Nrx"
/* The pipe namespace that a name is put in. */
#define SQ_IPC_PIPE_PREFIX "\\\\.\\pipe\\"
/* The longest name, and the largest path it makes with the terminator. */
#define SQ_IPC_PIPENAME_MAX_LENGTH 246
#define SQ_IPC_PIPE_PATH_SIZE 256
/* The size the transport draws names with: 31 characters and a terminator. */
#define SQ_IPC_PIPENAME_GENERATED_SIZE 32

/* 1 when a valid name is published and its pipe path fits the buffer: the path is written
   (when a buffer is given) and its length with the terminator stored (when asked for). A
   valid name has 1 to 246 characters, all 7-bit, and was stored as REG_SZ with exactly one
   terminator. 0 otherwise, and when both outs are null. */
int sq_ipc_pipename_lookup(char *out_path, uint32_t size, uint32_t *out_length,
                           const sq_ipc_registry_location *location) DREL_NOTHROW;
/* Creates the key when needed (non-volatile, with the location's key security) and sets the
   value; 1, or 0 (an empty or null name touches nothing). */
int sq_ipc_pipename_publish(const sq_ipc_registry_location *location, const char *name) DREL_NOTHROW;
/* Withdraws the name: deletes the value, then the key when nothing else is left in it (a key
   holding other values or keys stays). 1 when the value was there and is gone and the key
   went if it was left empty; 0 otherwise. */
int sq_ipc_pipename_unpublish(const sq_ipc_registry_location *location) DREL_NOTHROW;
/* Writes size - 1 characters of base64 text of random bytes from the system's cryptographic
   source, and a terminator; 1, or 0 for a null buffer, a size below 2 or no random bytes. */
int sq_ipc_pipename_generate(char *out_name, uint32_t size) DREL_NOTHROW;
/* The pipe path of a name of 1 to 246 characters: 1 with the path written (unless the buffer
   is null) and its length with the terminator stored (when asked for); 0 when the buffer is
   too small (the length needed is stored), and 0 with a length of 0 for a name that is null,
   empty or too long. */
int sq_ipc_pipename_make_path(char *out_path, uint32_t size, uint32_t *out_length, const char *name) DREL_NOTHROW;

DREL_END_DECLS

#endif
