// The reputation service's calls the client makes to start, configure, stop and rate, as
// one table: the client uses the service's own, and tests may put a few of their own in
// (to point it at a local server, or to see what it was given).
#pragma once

#include "reputation/sdk/api/sq_attributes.h"
#include "reputation/sdk/transport/sq_netlookup.h"
#include "reputation/sdk/rating/sq_rate.h"
#include "reputation/sdk/api/sq_sdk.h"

struct SolviqueSdkCalls {
  int (*init)() = SQ_Init;
  int (*cleanup)() = SQ_Cleanup;
  int (*handleCreate)(sq_handle**, const char*, const char*, const char*, const char*) = SQ_HandleCreate;
  int (*handleDestroy)(sq_handle**) = SQ_HandleDestroy;
  int (*logLevelSet)(sq_handle*, int, uint32_t) = SQ_LogLevelSet;
  int (*logFunctionSet)(sq_handle*, sq_log_function) = SQ_LogFunctionSet;
  int (*configureProxy)(sq_handle*, const char*, uint16_t, const char*, const char*) =
      SQ_NetLookupConfigureHTTPProxy;
  int (*configureInternal)(sq_handle*, const char*, const char*, int32_t, const char*, uint32_t, const char*,
                           uint32_t, const char*, uint32_t) = SQ_NetLookupConfigureInternal;
  int (*configureSettings)(sq_handle*, int32_t, int64_t, int32_t) = SQ_NetLookupConfigureSettings;
  int (*rateConnection)(sq_handle*, const Drel_Addr*, uint16_t, const Drel_Addr*, uint16_t, uint8_t, uint32_t,
                        sq_attributes*) = SQ_RateConnection;
};
