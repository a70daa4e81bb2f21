#include <atomic>

#include "reputation/sdk/tls/drel_sslcompat.h"

namespace {

// OpenSSL 3 initialises itself on first use, so the check only records that it ran.
std::atomic<int> libraryInitialised{0};

}  // namespace

extern "C" int Drel_SSLCOMPAT_LibraryInit(void) noexcept {
  int expected = 0;
  libraryInitialised.compare_exchange_strong(expected, 1);
  return 1;
}
