// Streams: IStream over global memory (CreateStreamOnHGlobal).
#pragma once

#include <com/unknown.h>
#include <win32/threads/filetime.h>
#include <win32/kernel/global_memory.h>

// Access bits sit in the two lowest bits and share modes in separate bits, so one of each combines
// with OR: STGM_READWRITE | STGM_SHARE_EXCLUSIVE is 0x12. STGM_READ being zero makes reading the
// access when no access bit is set.
#define STGM_READ 0x00000000L
#define STGM_WRITE 0x00000001L
#define STGM_READWRITE 0x00000002L
#define STGM_SHARE_EXCLUSIVE 0x00000010L
#define STGM_SHARE_DENY_WRITE 0x00000020L
#define STGM_SHARE_DENY_NONE 0x00000040L
#define STGM_CREATE 0x00001000L

#define STGC_DEFAULT 0
#define STATFLAG_DEFAULT 0
// Flags for Stat: STATFLAG_NONAME asks for the statistics without pwcsName.
#define STATFLAG_NONAME 1

// Origins for Seek's `origin` parameter.
enum STREAM_SEEK { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };
enum STGTY { STGTY_STORAGE = 1, STGTY_STREAM = 2, STGTY_LOCKBYTES = 3, STGTY_PROPERTY = 4 };

// What Stat reports: `type` holds an STGTY value, and cbSize is the stream's size in bytes.
struct STATSTG {
  LPOLESTR pwcsName;
  DWORD type;
  ULARGE_INTEGER cbSize;
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  DWORD grfStateBits;
  DWORD reserved;
};

// The methods stand in the home vtable order after IUnknown's three, so callers built against the
// home layout reach the same slots.
struct ISequentialStream : IUnknown {
  STDMETHOD(Read)(void* buffer, ULONG size, ULONG* read) PURE;
  STDMETHOD(Write)(const void* buffer, ULONG size, ULONG* written) PURE;
};
DECLARE_INTERFACE_IID(ISequentialStream, "0C733A30-2A1C-11CE-ADE5-00AA0044773D")

struct IStream : ISequentialStream {
  // `move` is signed and taken relative to `origin`; `position` receives the new offset from the
  // start. For example, moving -4 from STREAM_SEEK_END on a 10-byte stream gives 6.
  STDMETHOD(Seek)(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) PURE;
  STDMETHOD(SetSize)(ULARGE_INTEGER size) PURE;
  STDMETHOD(CopyTo)(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read, ULARGE_INTEGER* written) PURE;
  STDMETHOD(Commit)(DWORD flags) PURE;
  STDMETHOD(Revert)() PURE;
  STDMETHOD(LockRegion)(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD type) PURE;
  STDMETHOD(UnlockRegion)(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD type) PURE;
  STDMETHOD(Stat)(STATSTG* stat, DWORD flags) PURE;
  STDMETHOD(Clone)(IStream** clone) PURE;
};
DECLARE_INTERFACE_IID(IStream, "0000000C-0000-0000-C000-000000000046")
using LPSTREAM = IStream*;

struct IPersist : IUnknown {
  STDMETHOD(GetClassID)(CLSID* clsid) PURE;
};
DECLARE_INTERFACE_IID(IPersist, "0000010C-0000-0000-C000-000000000046")

struct IPersistStream : IPersist {
  STDMETHOD(IsDirty)() PURE;
  STDMETHOD(Load)(IStream* stream) PURE;
  STDMETHOD(Save)(IStream* stream, BOOL clearDirty) PURE;
  STDMETHOD(GetSizeMax)(ULARGE_INTEGER* size) PURE;
};
DECLARE_INTERFACE_IID(IPersistStream, "00000109-0000-0000-C000-000000000046")

// A stream over `memory` (a movable block; null allocates a new empty one). The
// stream's size starts as the block's size; writes beyond it grow the block. With
// `deleteOnRelease` the last release of the stream frees the block.
HRESULT CreateStreamOnHGlobal(HGLOBAL memory, BOOL deleteOnRelease, LPSTREAM* stream);
// The block behind a stream made by CreateStreamOnHGlobal.
HRESULT GetHGlobalFromStream(LPSTREAM stream, HGLOBAL* memory);
