/* The registrable two-label suffixes (second-level label, '.', top-level label) under which
   names are registered, such as "co.uk" or "uk.com": lower case, sorted by byte value. */
#ifndef PTX_REPUTATION_SDK_SQ_REGISTRABLE_SUFFIXES_H
#define PTX_REPUTATION_SDK_SQ_REGISTRABLE_SUFFIXES_H

#include "reputation/sdk/base/drel_api.h"

#define SQ_REGISTRABLE_SUFFIX_COUNT 1083

DREL_BEGIN_DECLS

extern const char *const sq_registrable_suffixes[SQ_REGISTRABLE_SUFFIX_COUNT];

DREL_END_DECLS

#endif
