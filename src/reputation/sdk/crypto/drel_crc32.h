/* CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, preset 0xFFFFFFFF, final
   complement), whole or in parts. */
#ifndef PTX_REPUTATION_SDK_DREL_CRC32_H
#define PTX_REPUTATION_SDK_DREL_CRC32_H

#include <stdint.h>

#include "reputation/sdk/base/drel_api.h"

DREL_BEGIN_DECLS

uint32_t Drel_Crc32(const void *bytes, uint64_t length) DREL_NOTHROW;
/* The register preset. */
uint32_t Drel_Crc32Begin(void) DREL_NOTHROW;
/* The register after the bytes, not complemented. */
uint32_t Drel_Crc32Update(const void *bytes, uint64_t length, uint32_t crc_register) DREL_NOTHROW;
/* The final CRC: the complement of the register. */
uint32_t Drel_Crc32End(uint32_t crc_register) DREL_NOTHROW;

DREL_END_DECLS

#endif
