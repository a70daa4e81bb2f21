/*
 * Supplies the SDK's random numbers through one replaceable RandomSource. GetRandomSource returns
 * whatever SetRandomSource last installed, or the built-in SystemRandom when nothing is installed.
 * The pointer is atomic, so readers on other threads see a newly set source whole.
 */
#include "reputation/sdk/base/drel_random.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace drel {
namespace {

class SystemRandom final : public RandomSource {
 public:
  bool Bits32(std::uint32_t& out) override {
    for (;;) {
      const ssize_t got = getrandom(&out, sizeof out, 0);
      if (got == static_cast<ssize_t>(sizeof out)) return true;
      // Retries only on EINTR; a short read or any other error gives false.
      if (got >= 0 || errno != EINTR) return false;
    }
  }
  // The C library's generator, cut to the 15 bits a RAND_MAX of 32,767 gives.
  std::uint32_t Bits15() override { return static_cast<std::uint32_t>(std::rand()) & 0x7FFFu; }
};

SystemRandom systemRandom;
std::atomic<RandomSource*> installedRandomSource{nullptr};

}  // namespace

RandomSource& GetRandomSource() {
  RandomSource* source = installedRandomSource.load(std::memory_order_acquire);
  return source != nullptr ? *source : systemRandom;
}

void SetRandomSource(RandomSource* source) { installedRandomSource.store(source, std::memory_order_release); }

}  // namespace drel
