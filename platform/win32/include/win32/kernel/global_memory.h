// The global heap: fixed blocks (the handle is the address) and movable blocks (the
// handle names the block; GlobalLock gives its address and counts the locks).
#pragma once

#include <win32/base/types.h>

#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_NOCOMPACT 0x0010
#define GMEM_NODISCARD 0x0020
#define GMEM_ZEROINIT 0x0040
#define GMEM_MODIFY 0x0080
#define GMEM_DISCARDABLE 0x0100
#define GMEM_SHARE 0x2000
#define GMEM_DDESHARE GMEM_SHARE
#define GMEM_INVALID_HANDLE 0x8000
#define GMEM_LOCKCOUNT 0x00FF
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

// Null with ERROR_NOT_ENOUGH_MEMORY when the block cannot be had. A movable block of 0
// bytes is allowed (GlobalLock then gives null).
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// A new size (GMEM_ZEROINIT zeroes what grows); a fixed block may move only with
// GMEM_MOVEABLE. Null with the last error on failure, the block then unchanged.
HGLOBAL GlobalReAlloc(HGLOBAL memory, SIZE_T bytes, UINT flags);
// Null on success; the handle with ERROR_INVALID_HANDLE for an unknown one.
HGLOBAL GlobalFree(HGLOBAL memory);
LPVOID GlobalLock(HGLOBAL memory);
// TRUE while locks remain; FALSE with NO_ERROR when the last one went, with
// ERROR_NOT_LOCKED when there was none.
BOOL GlobalUnlock(HGLOBAL memory);
// 0 for an unknown handle (ERROR_INVALID_HANDLE).
SIZE_T GlobalSize(HGLOBAL memory);
// The handle of the block at an address GlobalLock gave (or of a fixed block).
HGLOBAL GlobalHandle(LPCVOID address);
// The lock count in the low byte; GMEM_INVALID_HANDLE for an unknown handle.
UINT GlobalFlags(HGLOBAL memory);
