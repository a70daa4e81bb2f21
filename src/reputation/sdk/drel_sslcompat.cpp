#include "reputation/sdk/drel_sslcompat.h"

#include <mutex>

namespace {

constexpr int kFipsNeverChosen = -1;

struct Layer {
  std::mutex lock;
  bool started = false;
  int fipsMode = kFipsNeverChosen;
};

Layer& State() {
  static Layer layer;
  return layer;
}

}  // namespace

extern "C" {

// Sockets and OpenSSL need no start of their own here. FIPS mode would need the system's
// FIPS policy, which this platform does not offer, so only the plain mode can be had.
int Drel_SSLCOMPAT_Init(int fips) noexcept {
  auto& s = State();
  std::lock_guard guard(s.lock);
  const int wanted = fips != 0 ? 1 : 0;
  if (s.fipsMode != kFipsNeverChosen && s.fipsMode != wanted) return 0;  // cannot change FIPS mode once set
  if (wanted == 1) return 0;
  s.fipsMode = wanted;
  s.started = true;
  return 1;
}

void Drel_SSLCOMPAT_Cleanup(void) noexcept {
  auto& s = State();
  std::lock_guard guard(s.lock);
  s.started = false;
}

}  // extern "C"
