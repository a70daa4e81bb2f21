/* Host names to address records through DNS queries for A and AAAA records (both families at
   once on two threads), and addresses to names. */
#ifndef PTX_REPUTATION_SDK_DREL_RESOLVE_H
#define PTX_REPUTATION_SDK_DREL_RESOLVE_H

#include <stddef.h>
#include <stdint.h>

#include "reputation/sdk/net/drel_addr.h"
#include "reputation/sdk/base/drel_api.h"

DREL_BEGIN_DECLS

/* Results of Drel_Resolve. */
#define DREL_RESOLVE_FAILED 0
#define DREL_RESOLVE_FOUND 1
#define DREL_RESOLVE_NO_ADDRESS 2

/* Results of the reverse lookups. */
#define DREL_REVERSE_FAILED 0
#define DREL_REVERSE_FOUND 1
#define DREL_REVERSE_NO_NAME 2

/* One query of one family (2 or 23) into the caller's records: the count and error are out. */
typedef struct Drel_DnsQueryRecord {
  const char *host;
  int32_t family;
  Drel_Addr *records;
  uint16_t capacity;
  uint16_t count;
  int32_t error; /* 0, 11001 (no address of the family) or the DNS query's status */
} Drel_DnsQueryRecord;

/* Fills up to `capacity` records (family and address; port 0) for the host in family 2, 23 or 0
   (both: the IPv4 records first). An address text is parsed, no query made. DREL_RESOLVE_FOUND
   with the count; DREL_RESOLVE_NO_ADDRESS (error 11001, or 0) when the name exists in no form
   asked for; DREL_RESOLVE_FAILED with the DNS error (or 0 for bad arguments and addresses of
   the other family). Family 0 without any address is a failure with error 11001. The count and
   error are stored when given; the error is required. */
int Drel_Resolve(const char *host, int family, Drel_Addr *records, uint16_t capacity, uint16_t *out_count,
                 int32_t *out_error) DREL_NOTHROW;
/* Drel_Resolve with a 32-bit count; capacities above 65,535 are used as 65,535. */
int Drel_ResolveHost(const char *host, Drel_Addr *records, int family, uint32_t *out_count, uint32_t capacity,
                     int32_t *out_error) DREL_NOTHROW;
/* Runs one query (the argument is a Drel_DnsQueryRecord; a thread entry): 1 when the query
   was answered, also without records; 0 for a bad record or a failed query. */
unsigned int Drel_DnsQueryThread(void *query) DREL_NOTHROW;

/* The name of an IPv4 or IPv6 address text: DREL_REVERSE_FOUND with the name, _NO_NAME when
   the address has none, _FAILED otherwise. The lookup's error number is left as the thread's
   last socket error. */
int Drel_ResolveReverseIPv4(const char *address, char *name, size_t size) DREL_NOTHROW;
int Drel_ResolveReverseIPv6(const char *address, char *name, size_t size) DREL_NOTHROW;

DREL_END_DECLS

#endif
