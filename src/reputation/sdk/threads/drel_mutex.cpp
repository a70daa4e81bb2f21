#include "reputation/sdk/threads/drel_mutex.h"

#include <cstdint>

extern "C" {

int Drel_MutexCreate(Drel_Mutex* mutex) noexcept {
  pthread_mutexattr_t attributes;
  if (pthread_mutexattr_init(&attributes) != 0) return 0;
  const bool ok = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
                  pthread_mutex_init(&mutex->native, &attributes) == 0;
  pthread_mutexattr_destroy(&attributes);
  return ok ? 1 : 0;
}

int Drel_MutexLock(Drel_Mutex* mutex) noexcept {
  pthread_mutex_lock(&mutex->native);
  return 1;
}

int Drel_MutexUnlock(Drel_Mutex* mutex) noexcept {
  pthread_mutex_unlock(&mutex->native);
  return 1;
}

void Drel_MutexDestroy(Drel_Mutex* mutex) noexcept { pthread_mutex_destroy(&mutex->native); }

int Drel_CondCreate(Drel_Cond* cond) noexcept {
  if (pthread_mutex_init(&cond->lock, nullptr) != 0) return 0;
  if (pthread_cond_init(&cond->changed, nullptr) != 0) {
    pthread_mutex_destroy(&cond->lock);
    return 0;
  }
  cond->waiters = 0;
  cond->signals = 0;
  cond->broadcasts = 0;
  return 1;
}

// A signal is kept for one waiter that has not been woken yet, so two signals given to two
// waiters wake both of them.
int Drel_CondSignal(Drel_Cond* cond) noexcept {
  pthread_mutex_lock(&cond->lock);
  if (cond->waiters > cond->signals) {
    ++cond->signals;
    pthread_cond_broadcast(&cond->changed);
  }
  pthread_mutex_unlock(&cond->lock);
  return 1;
}

int Drel_CondBroadcast(Drel_Cond* cond) noexcept {
  pthread_mutex_lock(&cond->lock);
  if (cond->waiters > 0) {
    ++cond->broadcasts;
    cond->signals = 0;
    pthread_cond_broadcast(&cond->changed);
  }
  pthread_mutex_unlock(&cond->lock);
  return 1;
}

int Drel_CondWait(Drel_Cond* cond, Drel_Mutex* mutex) noexcept {
  pthread_mutex_lock(&cond->lock);
  ++cond->waiters;
  const std::uint32_t generation = cond->broadcasts;
  // The condition's own lock is held while the caller's is released, so a signal given
  // right after the release already counts this thread as a waiter.
  Drel_MutexUnlock(mutex);
  int byBroadcast = 0;
  for (;;) {
    if (cond->broadcasts != generation) {
      byBroadcast = 1;
      break;
    }
    if (cond->signals > 0) {
      --cond->signals;
      break;
    }
    pthread_cond_wait(&cond->changed, &cond->lock);
  }
  --cond->waiters;
  // Signals meant for the waiters that a broadcast released lapse with them.
  if (cond->signals > cond->waiters) cond->signals = cond->waiters;
  pthread_mutex_unlock(&cond->lock);
  Drel_MutexLock(mutex);
  return byBroadcast;
}

int Drel_CondDestroy(Drel_Cond* cond) noexcept {
  cond->waiters = 0;
  const bool condOk = pthread_cond_destroy(&cond->changed) == 0;
  const bool lockOk = pthread_mutex_destroy(&cond->lock) == 0;
  return condOk && lockOk ? 1 : 0;
}

}  // extern "C"
