// The header that begins every buffer the event-tracing calls hand to a provider or a
// controller.
#pragma once

#include <win32/base/guid.h>
#include <win32/base/types.h>

struct WNODE_HEADER {
  ULONG BufferSize;
  ULONG ProviderId;
  union {
    ULONG64 HistoricalContext;  // the enabling session's logger handle
    struct {
      ULONG Version;
      ULONG Linkage;
    };
  };
  union {
    ULONG CountLost;
    HANDLE KernelHandle;
    LARGE_INTEGER TimeStamp;
  };
  GUID Guid;
  ULONG ClientContext;
  ULONG Flags;
};
using PWNODE_HEADER = WNODE_HEADER*;
static_assert(sizeof(WNODE_HEADER) == 48);

#define WNODE_FLAG_TRACED_GUID 0x00020000
#define WNODE_FLAG_USE_GUID_PTR 0x00080000
#define WNODE_FLAG_USE_MOF_PTR 0x00100000
