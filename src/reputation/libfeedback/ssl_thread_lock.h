// Thread support for the TLS library: as many locks as it asks for, a locking callback that
// enters or leaves lock n, a thread-id callback and dynamic locks. The TLS library in use
// (OpenSSL 3) locks for itself and never calls them; they are installed all the same.
#pragma once

namespace feedback::ssl_thread_lock {

// Makes the locks and installs the callbacks; false when that fails.
bool Install();
// Removes the callbacks and deletes the locks.
void Remove();

// The number of locks made (0 when none are installed).
int LockCount();

// The callbacks.
void LockingCallback(int mode, int n, const char* file, int line);
unsigned long ThreadIdCallback();
struct DynamicLock;
DynamicLock* DynamicLockCreate(const char* file, int line);
void DynamicLockLock(int mode, DynamicLock* lock, const char* file, int line);
void DynamicLockDestroy(DynamicLock* lock, const char* file, int line);

// Whether another thread could take lock n now (for tests).
bool LockIsFree(int n);
bool DynamicLockIsFree(DynamicLock* lock);

}  // namespace feedback::ssl_thread_lock
