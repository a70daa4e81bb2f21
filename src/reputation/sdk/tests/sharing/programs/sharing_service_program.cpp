// The sharing service in a process of its own, for the tests that rate through it from
// another process: a handle in mode 2 towards the cloud double on loopback.
//
//   sharing_service_program <cloud port> <CA certificate file>
//
// It says "own rating: <code>" (ratings on a serving handle are refused) and "serving
// <pipe path>" once its pipe is published, traces the transport area's calls to standard
// output, and ends by itself after ten minutes at most (the tests kill it long before).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "reputation/sdk/api/sq_attributes.h"
#include "reputation/sdk/api/sq_sdk.h"
#include "reputation/sdk/api/sq_trace.h"
#include "reputation/sdk/net/drel_addr.h"
#include "reputation/sdk/rating/sq_rate.h"
#include "reputation/sdk/sharing/sq_ipc_pipename.h"
#include "reputation/sdk/transport/sq_netlookup.h"

namespace {

// Every trace record on a line of its own, at once: the test reads the output while the
// program runs.
void PrintRecord(uint32_t, uint32_t, const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
}

int Fail(const char* what) {
  std::printf("failed: %s\n", what);
  std::fflush(stdout);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Fail("usage: sharing_service_program <cloud port> <CA certificate file>");
  std::ifstream file(argv[2]);
  const std::string ca((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (ca.empty()) return Fail("no CA certificate");
  if (SQ_Init() != SQ_OK) return Fail("SQ_Init");
  sq_handle* handle = nullptr;
  if (SQ_HandleCreate(&handle, "serial", "service", "p", "v") != SQ_OK) return Fail("SQ_HandleCreate");
  SQ_LogFunctionSet(handle, PrintRecord);
  SQ_LogLevelSet(handle, SQ_LOG_FUNCTION, sqsdk::kAreaTransport);
  if (SQ_NetLookupConfigureInternal(handle, "device", "127.0.0.1", std::atoi(argv[1]), nullptr, 0, nullptr, 0,
                                    ca.c_str(), static_cast<std::uint32_t>(ca.size())) != 1)
    return Fail("SQ_NetLookupConfigureInternal");
  SQ_NetLookupSettings settings{};
  settings.size = sizeof settings;
  settings.flags = SQ_NETLOOKUP_MODE;
  settings.mode = SQ_NETLOOKUP_MODE_SERVICE;
  if (SQ_NetLookupConfigureSettingsExtended(handle, &settings) != 1) return Fail("mode 2");

  sq_attributes* attributes = nullptr;
  SQ_AttributesCreate(handle, &attributes);
  Drel_Addr from{}, to{};
  Drel_AddrFromString(DREL_AF_INET, "192.0.2.200", &from);
  Drel_AddrFromString(DREL_AF_INET, "198.51.100.1", &to);
  std::printf("own rating: %d\n", SQ_RateConnection(handle, &from, 1000, &to, 443, 6, SQ_RATE_SKIP_CACHE, attributes));
  std::fflush(stdout);
  SQ_AttributesDestroy(handle, &attributes);

  char path[SQ_IPC_PIPE_PATH_SIZE] = {};
  if (sq_ipc_pipename_lookup(path, sizeof path, nullptr, nullptr) != 1) return Fail("no pipe name published");
  std::printf("serving %s\n", path);
  std::fflush(stdout);
  for (int i = 0; i < 600; ++i) sleep(1);
  SQ_HandleDestroy(&handle);
  SQ_Cleanup();
  return 0;
}
