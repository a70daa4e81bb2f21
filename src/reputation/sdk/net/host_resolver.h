// The host's resolver headers. Their compatibility names include NOERROR and DELETE, which the
// platform's Windows headers define too: whichever a unit includes first, each keeps its own
// meaning and neither header sees the other's.
#pragma once

#pragma push_macro("NOERROR")
#pragma push_macro("DELETE")
#undef NOERROR
#undef DELETE
#include <arpa/nameser.h>
#include <netdb.h>
#include <resolv.h>
#undef NOERROR
#undef DELETE
#pragma pop_macro("DELETE")
#pragma pop_macro("NOERROR")
