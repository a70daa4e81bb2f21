/* Files over low-level descriptors: the caller owns an int slot that holds the descriptor.
   1 for success, 0 for failure unless a function says otherwise. */
#ifndef PTX_REPUTATION_SDK_DREL_FILE_H
#define PTX_REPUTATION_SDK_DREL_FILE_H

#include <stddef.h>
#include <stdint.h>

#include "reputation/sdk/base/drel_api.h"

DREL_BEGIN_DECLS

/* Open flags as the SDK's callers give them. Binary and text mode mean the same here. */
#define DREL_O_RDONLY 0x0000
#define DREL_O_WRONLY 0x0001
#define DREL_O_RDWR 0x0002
#define DREL_O_APPEND 0x0008
#define DREL_O_RANDOM 0x0010
#define DREL_O_SEQUENTIAL 0x0020
#define DREL_O_NOINHERIT 0x0080
#define DREL_O_CREAT 0x0100
#define DREL_O_TRUNC 0x0200
#define DREL_O_EXCL 0x0400
#define DREL_O_TEXT 0x4000
#define DREL_O_BINARY 0x8000

/* Permission bits for a created file: read and write for the owner (0600). */
#define DREL_S_IREAD 0x0100
#define DREL_S_IWRITE 0x0080

/* Opens the path with the flags above; the mode (permission bits) is used only with
   DREL_O_CREAT. Stores the descriptor; 0 (slot untouched) when the file cannot be opened or
   a flag is not one of the above. Descriptors are not inherited by started programs. */
int Drel_FileOpen(int *out_descriptor, const char *path, int flags, int mode) DREL_NOTHROW;
/* One write of size bytes; 1 unless the write fails (a short write counts as success). */
int Drel_FileWrite(const int *descriptor, const void *data, size_t size) DREL_NOTHROW;
/* Reads until size bytes arrived or the file ends, at most 1 GiB a read. The count is set to
   0 first and holds the bytes read on success; a failed read gives 0 and leaves it at 0. */
int Drel_FileRead(const int *descriptor, void *buffer, size_t size, size_t *out_count) DREL_NOTHROW;
/* Origin 0 start, 1 current, 2 end (any other gives 0 and leaves the position untouched).
   Stores the new position (-1 when the seek failed) and returns whether it is not -1. */
int Drel_FileSeek(const int *descriptor, int32_t offset, int origin, int64_t *out_position) DREL_NOTHROW;
int Drel_FileLength(const int *descriptor, int64_t *out_length) DREL_NOTHROW;
/* 0 when closed, -1 on failure (a bad or missing descriptor). The slot is left as it is. */
int Drel_FileClose(const int *descriptor) DREL_NOTHROW;

DREL_END_DECLS

#endif
