/* Threads with a caller-chosen stack size and an exit code. */
#ifndef PTX_REPUTATION_SDK_DREL_THREAD_H
#define PTX_REPUTATION_SDK_DREL_THREAD_H

#include <stdint.h>

#include "reputation/sdk/base/drel_api.h"

DREL_BEGIN_DECLS

/* A thread slot; null while no thread is attached. */
typedef struct Drel_ThreadRecord *Drel_Thread;

/* The start function's result becomes the thread's exit code. */
typedef unsigned int (*Drel_ThreadFunc)(void *user_data);

#define DREL_THREAD_DETACHED 0x1u
/* Smallest stack a thread is given, in bytes. */
#define DREL_THREAD_MIN_STACK 20480u

/* Starts a thread with a stack of stack_kb x 1,024 bytes (at least DREL_THREAD_MIN_STACK,
   and at least what the system needs). With DREL_THREAD_DETACHED the slot stays null.
   1; 0 and a null slot when the thread cannot be started. */
int Drel_ThreadCreate(Drel_Thread *out_thread, uint32_t flags, uint32_t stack_kb, Drel_ThreadFunc start,
                      void *user_data) DREL_NOTHROW;
int Drel_ThreadCreateDetached(Drel_Thread *out_thread, uint32_t stack_kb, Drel_ThreadFunc start,
                              void *user_data) DREL_NOTHROW;
/* Empties the slot; 1, or 0 for a null slot. */
int Drel_ThreadInit(Drel_Thread *slot) DREL_NOTHROW;
/* Waits without limit for the slot's thread, fetches its exit code when asked and empties
   the slot. 1; 0 for a null or empty slot or a failed wait. */
int Drel_ThreadJoin(Drel_Thread *slot, unsigned int *exit_code) DREL_NOTHROW;
/* Ends the calling thread (which must have been started by Drel_ThreadCreate). The thread's
   stack is unwound on the way out, so no function between its start function and this call
   may be declared noexcept. */
void Drel_ThreadExit(unsigned int code);
/* The calling thread's system id. */
unsigned long Drel_ThreadSelfId(void) DREL_NOTHROW;
unsigned long Drel_ThreadSelf(void) DREL_NOTHROW;

/* The stack size in bytes that a request of stack_kb gets. */
uint32_t Drel_ThreadStackBytes(uint32_t stack_kb) DREL_NOTHROW;

DREL_END_DECLS

#endif
