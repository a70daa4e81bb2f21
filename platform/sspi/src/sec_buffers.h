// Access to the buffers a caller describes with a SecBufferDesc.
#pragma once

#include <sspi.h>

namespace sspi {

// The buffer at `index`, or null when the description holds none there.
inline SecBuffer* BufferAt(PSecBufferDesc description, ULONG index) {
  return description != nullptr && description->pBuffers != nullptr && index < description->cBuffers
             ? &description->pBuffers[index]
             : nullptr;
}

}  // namespace sspi
