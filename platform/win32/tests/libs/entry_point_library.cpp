// A shared library with an entry point for the loader tests. Each call of its "DllMain" is
// appended to the environment variable PTX_ENTRY_POINT_CALLS as "<reason>@<instance>;", so
// that the test sees the calls even after the library is gone; the attach answers FALSE
// while PTX_ENTRY_POINT_REFUSE is set. It calls nothing of the platform, so it loads into
// any test program.
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" __attribute__((visibility("default"))) int DllMain(void* instance, unsigned reason, void*) {
  const char* before = std::getenv("PTX_ENTRY_POINT_CALLS");
  char call[64];
  std::snprintf(call, sizeof call, "%u@%p;", reason, instance);
  setenv("PTX_ENTRY_POINT_CALLS", (std::string(before != nullptr ? before : "") + call).c_str(), 1);
  return reason == 1 && std::getenv("PTX_ENTRY_POINT_REFUSE") != nullptr ? 0 : 1;
}
