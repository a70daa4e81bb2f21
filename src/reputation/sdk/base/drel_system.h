/* Facts of the system the SDK runs on. */
#ifndef PTX_REPUTATION_SDK_DREL_SYSTEM_H
#define PTX_REPUTATION_SDK_DREL_SYSTEM_H

#include <stddef.h>
#include <stdint.h>

#include "reputation/sdk/base/drel_api.h"

DREL_BEGIN_DECLS

/* Writes the Windows version name ("Windows Unknown" when it is not known), cut to
   size - 1 characters and terminated. Always 1. */
int Drel_GetOSVersionName(char *text, size_t size) DREL_NOTHROW;

/* The virtual-memory allocation granularity in bytes: mapped views start at multiples of
   it. */
uint32_t Drel_GetAllocationGranularity(void) DREL_NOTHROW;

DREL_END_DECLS

#endif
