/* Recursive mutexes and condition variables that tell a broadcast from a signal. */
#ifndef PTX_REPUTATION_SDK_DREL_MUTEX_H
#define PTX_REPUTATION_SDK_DREL_MUTEX_H

#include <pthread.h>
#include <stdint.h>

#include "reputation/sdk/base/drel_api.h"

DREL_BEGIN_DECLS

/* Recursive: the owning thread may lock it again (and unlocks it as often). */
typedef struct Drel_Mutex {
  pthread_mutex_t native;
} Drel_Mutex;

/* 1; 0 when the system refuses the mutex. */
int Drel_MutexCreate(Drel_Mutex *mutex) DREL_NOTHROW;
/* Waits without limit; 1. */
int Drel_MutexLock(Drel_Mutex *mutex) DREL_NOTHROW;
int Drel_MutexUnlock(Drel_Mutex *mutex) DREL_NOTHROW;
void Drel_MutexDestroy(Drel_Mutex *mutex) DREL_NOTHROW;

typedef struct Drel_Cond {
  pthread_mutex_t lock;
  pthread_cond_t changed;
  int32_t waiters;         /* threads inside Drel_CondWait */
  int32_t signals;         /* signals not yet taken by a waiter */
  uint32_t broadcasts;     /* broadcast generation */
} Drel_Cond;

/* 1, or 0 (nothing left allocated). */
int Drel_CondCreate(Drel_Cond *cond) DREL_NOTHROW;
/* Wakes one waiter; nothing happens when nobody waits. 1. */
int Drel_CondSignal(Drel_Cond *cond) DREL_NOTHROW;
/* Wakes every thread waiting at this moment; nothing happens when nobody waits. 1. */
int Drel_CondBroadcast(Drel_Cond *cond) DREL_NOTHROW;
/* Called with `mutex` locked once by the caller: releases it, waits without limit and locks
   it again. 1 when woken by a broadcast, 0 when woken by a signal. */
int Drel_CondWait(Drel_Cond *cond, Drel_Mutex *mutex) DREL_NOTHROW;
/* 1, or 0 when a part could not be released. */
int Drel_CondDestroy(Drel_Cond *cond) DREL_NOTHROW;

DREL_END_DECLS

#endif
